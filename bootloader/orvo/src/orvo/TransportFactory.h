// Where the connection gets its byte transports, and the clock the packetizer over
// them waits on. The system factory opens the real devices; tests hand in fakes.
#ifndef ORVO_TRANSPORTFACTORY_H
#define ORVO_TRANSPORTFACTORY_H

#include <cstdint>
#include <memory>

#include "orvo/Clock.h"
#include "orvo/Peripheral.h"
#include "orvo/Vantro.h"

namespace orvo
{
class UartPeripheral;
class CANPeripheral;

class TransportFactory
{
public:
    virtual ~TransportFactory() {}

    // Each opens its transport or throws std::runtime_error with the transport's own message.
    virtual std::unique_ptr<UartPeripheral> openUart(const char *port, long speed) = 0;
    virtual std::unique_ptr<CANPeripheral> openCan(const char *device, uint32_t readTimeoutMs, int nodeId) = 0;
    // The bus-bridge adapter on a serial port, set up for `config`'s function.
    virtual std::unique_ptr<Peripheral> openVantroUart(const char *port, long speed,
                                                       const Vantro::VantroConfigData &config) = 0;

    // The clock for the packetizer over these transports; it must outlive the connection.
    virtual Clock &clock() = 0;

    // The real transports and the system clock.
    static TransportFactory &system();
};
} // namespace orvo

#endif
