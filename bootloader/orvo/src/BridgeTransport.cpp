#include "orvo/BridgeTransport.h"

#include "orvo/Vantro.h"
#include "orvo/VantroPeripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// The -b fields; the serial port under the adapter comes from -p as for the UART.
std::string parseOptions(const std::vector<std::string> &fields, Transport::Config &config)
{
    if (!Vantro::parse(fields, config.vantroConfig))
    {
        return format_string("Error: %s is not valid for option -b/--vantro.\n", fields.at(0).c_str());
    }
    return std::string();
}

// The serial port under the adapter and its speed; the -b fields are parsed into
// the run's record itself.
void takeFields(const Transport::Config &options, Transport::Config &config)
{
    config.comPortName = options.comPortName;
    config.comPortSpeed = options.comPortSpeed;
}

std::unique_ptr<Peripheral> open(const Transport::Config &config, Clock &clock)
{
    (void)clock;
    return std::unique_ptr<Peripheral>(new VantroUartPeripheral(
        config.comPortName.c_str(), static_cast<long>(config.comPortSpeed), config.vantroConfig));
}

// The GPIO and clock set-ups leave the adapter in bit-bang mode with no link to a
// target: opening the transport is the whole run.
PingPlan pingPlan(const Transport::Config &config, const Peripheral &opened)
{
    (void)opened;
    const vantro_function_t function = config.vantroConfig.function;
    const bool reachesATarget = function != kVantroFunction_GpioConfig && function != kVantroFunction_GpioSet &&
                                function != kVantroFunction_FpgaClock;
    return PingPlan{ reachesATarget, 3, 0, 0, "Error: Initial ping failure: %s" };
}
} // namespace

const Transport kBridgeTransport = { Peripheral::kPeripheralType_VantroUart, nullptr, parseOptions, takeFields, open,
                                   pingPlan, framingPacketizer };
} // namespace orvo
