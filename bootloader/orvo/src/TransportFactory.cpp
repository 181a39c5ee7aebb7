/*
 * Hands out heap-allocated transport objects through a factory interface: each open call builds a
 * new peripheral from its arguments and passes ownership to the caller, while the factory and the
 * clock are shared and returned by reference.
 */
#include "orvo/TransportFactory.h"

#include "orvo/CANPeripheral.h"
#include "orvo/UartPeripheral.h"
#include "orvo/VantroPeripheral.h"

namespace orvo
{
namespace
{
class SystemTransportFactory : public TransportFactory
{
public:
    std::unique_ptr<UartPeripheral> openUart(const char *port, long speed) override
    {
        return std::unique_ptr<UartPeripheral>(new UartPeripheral(port, speed));
    }

    std::unique_ptr<CANPeripheral> openCan(const char *device, uint32_t readTimeoutMs, int nodeId) override
    {
        return std::unique_ptr<CANPeripheral>(new CANPeripheral(device, readTimeoutMs, nodeId));
    }

    std::unique_ptr<Peripheral> openVantroUart(const char *port, long speed,
                                               const Vantro::VantroConfigData &config) override
    {
        return std::unique_ptr<Peripheral>(new VantroUartPeripheral(port, speed, config));
    }

    Clock &clock() override { return Clock::system(); }
};
} // namespace

TransportFactory &TransportFactory::system()
{
    // Built on the first call and reused by later ones, so the returned reference must not be
    // deleted.
    static SystemTransportFactory factory;
    return factory;
}
} // namespace orvo
