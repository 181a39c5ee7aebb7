#include <gtest/gtest.h>

#include "LogCapture.h"
#include "orvo/Vantro.h"
#include "orvo/utils.h"

using orvo::Vantro;
using testsupport::LogCapture;

namespace
{
Vantro::VantroConfigData parsed(const char *value, bool &ok)
{
    Vantro::VantroConfigData config;
    ok = Vantro::parse(utils::string_split(value, ','), config);
    return config;
}

TEST(VantroParse, RejectedLists)
{
    const char *rejected[] = {"spi,0", "spi,abc", "i2c,10,0", "can,5", "can,-1", "gpio,set,A,16",
                              "gpio", "gpio,toggle,A,1,1", "clock", "clock,48,1", "uart"};
    for (const char *value : rejected)
    {
        bool ok = true;
        parsed(value, ok);
        EXPECT_FALSE(ok) << value;
    }
}

TEST(VantroParse, SpiFields)
{
    struct Case
    {
        const char *value;
        uint32_t speed;
        int polarity;
        int phase;
        int direction;
    };
    const Case cases[] = {
        {"spi", 100, 1, 1, orvo::kSpiMsbFirst},
        {"spi,1000,0,1", 1000, 0, 1, orvo::kSpiMsbFirst},
        {"spi,1000,1,1,lsb", 1000, 1, 1, orvo::kSpiLsbFirst},
        // The direction word is compared exactly.
        {"spi,1000,1,1,LSB", 1000, 1, 1, orvo::kSpiMsbFirst},
        // An empty field stands for 0; with four fields "lsb" is read as the phase.
        {"spi,1000,,lsb", 1000, 0, 0, orvo::kSpiMsbFirst},
    };
    for (const Case &c : cases)
    {
        bool ok = false;
        Vantro::VantroConfigData config = parsed(c.value, ok);
        ASSERT_TRUE(ok) << c.value;
        EXPECT_EQ(orvo::kVantroFunction_Spi, config.function) << c.value;
        EXPECT_EQ(c.speed, config.spiSpeedKHz) << c.value;
        EXPECT_EQ(c.polarity, config.spiPolarity) << c.value;
        EXPECT_EQ(c.phase, config.spiPhase) << c.value;
        EXPECT_EQ(c.direction, config.spiDirection) << c.value;
    }
}

TEST(VantroParse, I2cAddressIsCutToSevenBitsWithANotice)
{
    LogCapture logger(Logger::kInfo);
    bool ok = false;
    Vantro::VantroConfigData config = parsed("i2c,90", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0x10, config.i2cAddress);
    EXPECT_EQ("Only 7-bit i2c address is supported, so the effective value is 0x10\n", logger.text());

    config = parsed("i2c,7f,400", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0x7F, config.i2cAddress);
    EXPECT_EQ(400u, config.i2cSpeedKHz);
}

TEST(VantroParse, CanGpioAndClock)
{
    bool ok = false;
    Vantro::VantroConfigData can = parsed("can,2,7ff,fff", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(orvo::kVantroFunction_Can, can.function);
    EXPECT_EQ(2u, can.canSpeed);
    EXPECT_EQ(0x7FFu, can.canTxid);
    EXPECT_EQ(0x7FFu, can.canRxid);

    Vantro::VantroConfigData gpioConfig = parsed("gpio,config,A,16,3", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(orvo::kVantroFunction_GpioConfig, gpioConfig.function);
    EXPECT_EQ('A', gpioConfig.gpioPort);
    EXPECT_EQ(16, gpioConfig.gpioPinNum);
    EXPECT_EQ(3, gpioConfig.gpioMux);

    Vantro::VantroConfigData gpioSet = parsed("gpio,set,B,4,1", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(orvo::kVantroFunction_GpioSet, gpioSet.function);
    EXPECT_EQ('B', gpioSet.gpioPort);
    EXPECT_EQ(4, gpioSet.gpioPinNum);
    EXPECT_EQ(1, gpioSet.gpioLevel);

    Vantro::VantroConfigData clock = parsed("clock,48", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(orvo::kVantroFunction_FpgaClock, clock.function);
    EXPECT_EQ(48u, clock.fpgaClockMhz);
}
} // namespace
