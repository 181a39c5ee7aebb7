// The serial-attached bus-bridge adapter: what it is to be set up for, and the
// parsing of the -b option value into that record.
#ifndef ORVO_VANTRO_H
#define ORVO_VANTRO_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
enum vantro_function_t
{
    kVantroFunction_None = 0,
    kVantroFunction_Spi = 1,
    kVantroFunction_I2c = 2,
    kVantroFunction_Can = 3,
    kVantroFunction_GpioConfig = 4,
    kVantroFunction_GpioSet = 5,
    kVantroFunction_FpgaClock = 6,
};

// Fixed underlying types: the -b fields are read as plain numbers and stored as they are.
enum spi_clock_polarity_t : int
{
    kSpiClockPolarity_ActiveHigh = 0,
    kSpiClockPolarity_ActiveLow = 1,
};

enum spi_clock_phase_t : int
{
    kSpiClockPhase_FirstEdge = 0,
    kSpiClockPhase_SecondEdge = 1,
};

enum spi_shift_direction_t : int
{
    kSpiMsbFirst = 0,
    kSpiLsbFirst = 1,
};

class Vantro
{
public:
    struct VantroConfigData
    {
        vantro_function_t function;
        uint32_t spiSpeedKHz;
        spi_clock_polarity_t spiPolarity;
        spi_clock_phase_t spiPhase;
        spi_shift_direction_t spiDirection;
        uint8_t i2cAddress;
        uint32_t i2cSpeedKHz;
        uint32_t canSpeed;
        uint32_t canTxid;
        uint32_t canRxid;
        char gpioPort;
        uint8_t gpioPinNum;
        uint8_t gpioLevel;
        uint8_t gpioMux;
        uint32_t fpgaClockMhz;

        explicit VantroConfigData(vantro_function_t fn = kVantroFunction_None)
            : function(fn), spiSpeedKHz(100), spiPolarity(kSpiClockPolarity_ActiveLow),
              spiPhase(kSpiClockPhase_SecondEdge), spiDirection(kSpiMsbFirst), i2cAddress(0x10), i2cSpeedKHz(100),
              canSpeed(4), canTxid(0x321), canRxid(0x123), gpioPort(0), gpioPinNum(0), gpioLevel(0), gpioMux(0),
              fpgaClockMhz(0)
        {
        }
    };

    // True when `word` is one of the bus functions -b accepts as its first field,
    // compared whole and case-sensitively. The driver's check and parse share one table.
    static bool isFunctionName(const std::string &word);

    // Fills `config` from the comma-separated fields of -b; false when the list is rejected.
    static bool parse(const std::vector<std::string> &params, VantroConfigData &config);
};
} // namespace orvo

#endif
