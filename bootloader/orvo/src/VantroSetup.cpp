#include "orvo/VantroSetup.h"

#include <cstdlib>
#include <string>

#include "orvo/Logging.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
uint32_t hexNumber(const std::string &text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16));
}

bool parseSpi(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config)
{
    config.function = VantroSetup::kVantroFunction_Spi;
    if (params.size() > 1)
    {
        int speed = atoi(params[1].c_str());
        if (speed <= 0)
        {
            return false;
        }
        config.spiSpeedKHz = static_cast<uint32_t>(speed);
    }
    if (params.size() > 2)
    {
        config.spiPolarity = static_cast<VantroSetup::spi_clock_polarity_t>(atoi(params[2].c_str()));
    }
    if (params.size() > 3)
    {
        config.spiPhase = static_cast<VantroSetup::spi_clock_phase_t>(atoi(params[3].c_str()));
    }
    if (params.size() > 4)
    {
        if (params[4] == "lsb")
        {
            config.spiDirection = VantroSetup::kSpiShiftDirection_LsbFirst;
        }
        else if (params[4] == "msb")
        {
            config.spiDirection = VantroSetup::kSpiShiftDirection_MsbFirst;
        }
    }
    return true;
}

bool parseI2c(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config)
{
    config.function = VantroSetup::kVantroFunction_I2c;
    if (params.size() > 1)
    {
        uint32_t address = hexNumber(params[1]);
        if (address > 0x7F)
        {
            address &= 0x7F;
            Log::info("Only 7-bit i2c address is supported, so the effective value is 0x%x\n", address);
        }
        config.i2cAddress = static_cast<uint8_t>(address);
    }
    if (params.size() > 2)
    {
        int speed = atoi(params[2].c_str());
        if (speed <= 0)
        {
            return false;
        }
        config.i2cSpeedKHz = static_cast<uint32_t>(speed);
    }
    return true;
}

bool parseCan(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config)
{
    config.function = VantroSetup::kVantroFunction_Can;
    if (params.size() > 1)
    {
        // Taken as unsigned, so a negative index is refused with the too-large ones.
        uint32_t speed = static_cast<uint32_t>(atoi(params[1].c_str()));
        if (speed > 4)
        {
            return false;
        }
        config.canSpeed = speed;
    }
    if (params.size() > 2)
    {
        config.canTxid = hexNumber(params[2]) & 0x7FF;
    }
    if (params.size() > 3)
    {
        config.canRxid = hexNumber(params[3]) & 0x7FF;
    }
    return true;
}

bool parseGpio(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config)
{
    if (params.size() != 5)
    {
        return false;
    }
    bool isConfig = utils::starts_with(params[1], "config");
    if (!isConfig && !utils::starts_with(params[1], "set"))
    {
        return false;
    }
    config.function = isConfig ? VantroSetup::kVantroFunction_GpioConfig : VantroSetup::kVantroFunction_GpioSet;
    config.gpioPort = params[2].empty() ? '\0' : params[2][0];
    config.gpioPinNum = static_cast<uint8_t>(atoi(params[3].c_str()));
    uint8_t value = static_cast<uint8_t>(atoi(params[4].c_str()));
    if (isConfig)
    {
        config.gpioMux = value;
    }
    else
    {
        config.gpioLevel = value;
    }
    return true;
}

bool parseClock(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config)
{
    if (params.size() != 2)
    {
        return false;
    }
    config.function = VantroSetup::kVantroFunction_FpgaClock;
    config.fpgaClockMhz = static_cast<uint32_t>(atoi(params[1].c_str()));
    return true;
}

typedef bool (*FunctionParser)(const std::vector<std::string> &params, VantroSetup::VantroConfigData &config);

struct FunctionEntry
{
    const char *name;
    FunctionParser parse;
};

// The first fields of -b, in the order parse tries them.
const FunctionEntry g_functions[] = {
    { "spi", parseSpi }, { "i2c", parseI2c }, { "can", parseCan }, { "gpio", parseGpio }, { "clock", parseClock },
};
} // namespace

bool VantroSetup::isFunctionName(const std::string &word)
{
    for (const FunctionEntry &entry : g_functions)
    {
        if (word == entry.name)
        {
            return true;
        }
    }
    return false;
}

bool VantroSetup::parse(const std::vector<std::string> &params, VantroConfigData &config)
{
    if (params.empty())
    {
        return false;
    }
    // The function is recognised by its leading characters; the driver has already
    // admitted only the whole words.
    for (const FunctionEntry &entry : g_functions)
    {
        if (utils::starts_with(params[0], entry.name))
        {
            return entry.parse(params, config);
        }
    }
    return false;
}
} // namespace orvo
