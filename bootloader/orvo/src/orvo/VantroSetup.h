// What the bus-bridge adapter is to be set up for, and the parsing of the -b value
// into it, apart from the adapter's protocol: the transport record carries it, and
// every user of the byte interface would otherwise compile against the whole adapter.
#ifndef ORVO_VANTROSETUP_H
#define ORVO_VANTROSETUP_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
// Vantro derives from this, so the names read Vantro::VantroConfigData,
// Vantro::kVantroFunction_Spi and so on wherever the adapter is in view.
struct VantroSetup
{
    // What the transport is asked to set up; the first four are also the transfer modes.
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

    // Fixed underlying types: the -b fields are read as plain numbers and stored as
    // they are; only bit 0 of each reaches the adapter.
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
        kSpiShiftDirection_MsbFirst = 0,
        kSpiShiftDirection_LsbFirst = 1,
    };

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
              spiPhase(kSpiClockPhase_SecondEdge), spiDirection(kSpiShiftDirection_MsbFirst), i2cAddress(0x10),
              i2cSpeedKHz(100), canSpeed(4), canTxid(0x321), canRxid(0x123), gpioPort(0), gpioPinNum(0),
              gpioLevel(0), gpioMux(0), fpgaClockMhz(0)
        {
        }
    };


    // True when `word` is one of the bus functions -b accepts as its first field,
    // compared whole and case-sensitively. The driver's check and parse share one table.
    static bool isFunctionName(const std::string &word);

    // Fills `config` from the comma-separated fields of -b; false when the list is rejected.
    static bool parse(const std::vector<std::string> &params, VantroConfigData &config);
};

// The function names for code that names them without the class, the transport record among it.
typedef VantroSetup::vantro_function_t vantro_function_t;
constexpr vantro_function_t kVantroFunction_None = VantroSetup::kVantroFunction_None;
constexpr vantro_function_t kVantroFunction_Spi = VantroSetup::kVantroFunction_Spi;
constexpr vantro_function_t kVantroFunction_I2c = VantroSetup::kVantroFunction_I2c;
constexpr vantro_function_t kVantroFunction_Can = VantroSetup::kVantroFunction_Can;
constexpr vantro_function_t kVantroFunction_GpioConfig = VantroSetup::kVantroFunction_GpioConfig;
constexpr vantro_function_t kVantroFunction_GpioSet = VantroSetup::kVantroFunction_GpioSet;
constexpr vantro_function_t kVantroFunction_FpgaClock = VantroSetup::kVantroFunction_FpgaClock;
} // namespace orvo

#endif
