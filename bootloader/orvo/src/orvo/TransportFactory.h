// Where the connection gets its byte transport, and the clock the packetizer over
// it waits on. The system factory opens the real devices through the transport
// table; tests hand in fakes that open their own doubles.
#ifndef ORVO_TRANSPORTFACTORY_H
#define ORVO_TRANSPORTFACTORY_H

#include <memory>
#include <string>

#include "orvo/Clock.h"
#include "orvo/Peripheral.h"
#include "orvo/Transport.h"

namespace orvo
{
class TransportFactory
{
public:
    virtual ~TransportFactory() {}

    // Opens the transport the record's peripheralType selects, one the table has, or
    // throws std::runtime_error with the transport's own message.
    virtual std::unique_ptr<Peripheral> open(const Peripheral::PeripheralConfigData &config) = 0;

    // The clock for the packetizer over these transports; it must outlive the connection.
    virtual Clock &clock() = 0;

    // The real transports and the system clock.
    static TransportFactory &system();

    // The table's row for a record's peripheralType, or null when none serves it.
    static const Transport *find(int peripheralType);
    // The row a -p value naming `port` selects: the first that claims it.
    static const Transport *forPort(const std::string &port);
};
} // namespace orvo

#endif
