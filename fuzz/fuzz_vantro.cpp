// The -b value parser on arbitrary text (up to the first NUL, as an argument word
// ends there), split into comma-separated fields as the driver splits it. What it
// accepts must be a record the adapter can be set up with.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "orvo/Vantro.h"
#include "orvo/utils.h"

namespace
{
void checkAccepted(const orvo::Vantro::VantroConfigData &config)
{
    switch (config.function)
    {
        case orvo::kVantroFunction_Spi:
            // A bus clock of 0 would stall every transfer.
            if (config.spiSpeedKHz == 0)
            {
                std::abort();
            }
            break;
        case orvo::kVantroFunction_GpioConfig:
        case orvo::kVantroFunction_GpioSet:
        case orvo::kVantroFunction_FpgaClock:
            break;
        case orvo::kVantroFunction_I2c:
            // Only 7-bit addresses reach the adapter.
            if (config.i2cAddress > 0x7F || config.i2cSpeedKHz == 0)
            {
                std::abort();
            }
            break;
        case orvo::kVantroFunction_Can:
            // Five bit rates, and 11-bit identifiers.
            if (config.canSpeed > 4 || config.canTxid > 0x7FF || config.canRxid > 0x7FF)
            {
                std::abort();
            }
            break;
        default:
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::discardLog(Logger::kDebug2);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> fields = utils::string_split(text.c_str(), ',');

    const bool named = !fields.empty() && orvo::Vantro::isFunctionName(fields[0]);
    orvo::Vantro::VantroConfigData config;
    const bool accepted = orvo::Vantro::parse(fields, config);
    if (accepted)
    {
        checkAccepted(config);
    }
    // Every whole function name is one the parser knows, whatever follows it.
    if (named && config.function == orvo::kVantroFunction_None && fields[0] != "gpio" && fields[0] != "clock")
    {
        std::abort();
    }
    return 0;
}
