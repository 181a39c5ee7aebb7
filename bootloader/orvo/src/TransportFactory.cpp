#include "orvo/TransportFactory.h"

#include <stdexcept>

#include "orvo/BridgeTransport.h"
#include "orvo/CanTransport.h"
#include "orvo/HidTransport.h"
#include "orvo/UartTransport.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Every transport the connection knows. A -p name goes to the first row that
// claims it, so CAN's names and hidraw nodes come before the serial port, which
// claims the rest.
const Transport *const g_transports[] = { &kCanTransport, &kHidTransport, &kUartTransport, &kBridgeTransport };

class SystemTransportFactory : public TransportFactory
{
public:
    std::unique_ptr<Peripheral> open(const Peripheral::PeripheralConfigData &config) override
    {
        const Transport *transport = find(config.peripheralType);
        if (transport == nullptr)
        {
            throw std::runtime_error(
                format_string("Error: Unsupported peripheral type(%d).", config.peripheralType));
        }
        return transport->open(config, clock());
    }

    Clock &clock() override { return Clock::system(); }
};
} // namespace

TransportFactory &TransportFactory::system()
{
    static SystemTransportFactory factory;
    return factory;
}

const Transport *TransportFactory::find(int peripheralType)
{
    for (const Transport *transport : g_transports)
    {
        if (transport->peripheralType == peripheralType)
        {
            return transport;
        }
    }
    return nullptr;
}

const Transport *TransportFactory::forPort(const std::string &port)
{
    for (const Transport *transport : g_transports)
    {
        if (transport->claimsPort && transport->claimsPort(port))
        {
            return transport;
        }
    }
    return nullptr;
}
} // namespace orvo
