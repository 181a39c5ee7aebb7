#include "orvo/UartTransport.h"

#include <climits>

#include "orvo/UartPeripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Every -p name that no other transport claims is a serial device: a COM name or
// a path such as /dev/ttyUSB0.
bool claimsPort(const std::string &port)
{
    (void)port;
    return true;
}

std::string parseOptions(const std::vector<std::string> &fields, Transport::Config &config)
{
    config.comPortName = fields.at(0);
    if (fields.size() == 2)
    {
        const int speed = utils::positive_decimal(fields[1], INT_MAX);
        if (speed == 0)
        {
            return kBadSpeedMessage;
        }
        config.comPortSpeed = speed;
    }
    return std::string();
}

// The serial port and its speed.
void takeFields(const Transport::Config &options, Transport::Config &config)
{
    config.comPortName = options.comPortName;
    config.comPortSpeed = options.comPortSpeed;
}

std::unique_ptr<Peripheral> open(const Transport::Config &config, Clock &clock)
{
    (void)clock;
    return std::unique_ptr<Peripheral>(
        new UartPeripheral(config.comPortName.c_str(), static_cast<long>(config.comPortSpeed)));
}

// The wait after the ping reply follows the rate the driver really took.
PingPlan pingPlan(const Transport::Config &config, const Peripheral &opened)
{
    const UartPeripheral *uart = dynamic_cast<const UartPeripheral *>(&opened);
    const long speed = uart ? uart->getSpeed() : static_cast<long>(config.comPortSpeed);
    return PingPlan{ true, 0, 0, static_cast<int>(speed), "Error: Initial ping failure: %s" };
}
} // namespace

const char kBadSpeedMessage[] = "Error: You must specify a valid baud rate with the -p/--port option.\n";
const Transport kUartTransport = { Peripheral::kPeripheralType_Uart, claimsPort, parseOptions, takeFields, open, pingPlan, framingPacketizer };
} // namespace orvo
