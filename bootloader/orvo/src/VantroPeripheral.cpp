/*
 * Puts a Vantro adapter behind the UartPeripheral read and write calls. Both constructors hand
 * over to start(), which enters bit-bang mode and then lets configure() pick one setup helper from
 * config.function. Setup failures surface as exceptions, so a constructed object has had its whole
 * configuration accepted. After that, read() and write() only pass bytes to the same adapter
 * object and report trouble through status codes instead.
 */
#include "orvo/VantroPeripheral.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#include "orvo/Logging.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Marked noreturn because the callers have no return path of their own after a refused step; the
// throw is what stops the remaining setup steps.
[[noreturn]] void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// Any value other than ActiveHigh is named ActiveLow, so an out-of-range setting gets a plausible
// name. The SPI error message therefore prints the number beside it; the phase and direction names
// work the same way.
const char *polarityName(Vantro::spi_clock_polarity_t polarity)
{
    return polarity == Vantro::kSpiClockPolarity_ActiveHigh ? "ActiveHigh" : "ActiveLow";
}

const char *phaseName(Vantro::spi_clock_phase_t phase)
{
    return phase == Vantro::kSpiClockPhase_FirstEdge ? "FirstEdge" : "SecondEdge";
}

const char *directionName(Vantro::spi_shift_direction_t direction)
{
    return direction == Vantro::kSpiShiftDirection_LsbFirst ? "LsbFirst" : "MsbFirst";
}

// Steps run in order and the first refusal throws, so a rejected speed means polarity, phase and
// direction are never sent.
void configureSpi(Vantro &vantro, const Vantro::VantroConfigData &config)
{
    if (!vantro.enterSpiMode())
    {
        fail("Error: VantroUartPeripheral() cannot enter SPI Mode.");
    }
    if (!vantro.setSpiSpeed(config.spiSpeedKHz))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set SPI speed(%d kHz).",
                           static_cast<int>(config.spiSpeedKHz)));
    }
    if (!vantro.setSpiConfig(config.spiPolarity, config.spiPhase, config.spiDirection))
    {
        fail(format_string(
            "Error: VantroUartPeripheral() cannot set SPI polarity(%s(%d)), phase(%s(%d)), and direction(%s(%d)).",
            polarityName(config.spiPolarity), static_cast<int>(config.spiPolarity), phaseName(config.spiPhase),
            static_cast<int>(config.spiPhase), directionName(config.spiDirection),
            static_cast<int>(config.spiDirection)));
    }
}

void configureI2c(Vantro &vantro, const Vantro::VantroConfigData &config)
{
    if (!vantro.enterI2cMode())
    {
        fail("Error: VantroUartPeripheral() cannot enter I2C Mode.");
    }
    if (!vantro.setI2cAddress(config.i2cAddress))
    {
        // The address is printed in hex without a prefix: 16 appears as 10. The speed message
        // below is decimal.
        fail(format_string("Error: VantroUartPeripheral() cannot set I2C address %02X.", config.i2cAddress));
    }
    if (!vantro.setI2cSpeed(config.i2cSpeedKHz))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set I2C speed(%d KHz).",
                           static_cast<int>(config.i2cSpeedKHz)));
    }
}

void configureCan(Vantro &vantro, const Vantro::VantroConfigData &config)
{
    if (!vantro.enterCanMode())
    {
        fail("Error: VantroUartPeripheral() cannot enter CAN Mode.");
    }
    if (!vantro.setCanSpeed(config.canSpeed))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set CAN speed(%d).", static_cast<int>(config.canSpeed)));
    }
    if (!vantro.setCanTxid(config.canTxid))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set CAN txid(0x%x).", config.canTxid));
    }
    if (!vantro.setCanRxid(config.canRxid))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set CAN rxid(0x%x).", config.canRxid));
    }
}

// The pin and clock commands are bit-bang mode commands, whatever the adapter was doing.
void enterBitBangFor(Vantro &vantro, const char *what)
{
    // On the way through start() the adapter was asked for this mode a moment earlier; the request
    // is simply repeated. The text in what serves only the error message.
    if (!vantro.enterBitBangMode())
    {
        fail(format_string("Error: VantroUartPeripheral() cannot enter Bitbang mode for %s setting.", what));
    }
}

void configureGpio(Vantro &vantro, const Vantro::VantroConfigData &config)
{
    enterBitBangFor(vantro, "GPIO");
    // The port is a character, as the %c in the messages shows, and its character code is what
    // gets passed on: 'B' goes out as 0x42.
    const uint8_t port = static_cast<uint8_t>(config.gpioPort);
    // configure() sends just two functions here, so the else branch means GpioSet. Configuring
    // uses gpioMux, while setting uses gpioLevel.
    if (config.function == Vantro::kVantroFunction_GpioConfig)
    {
        if (!vantro.rawConfigurePins(port, config.gpioPinNum, config.gpioMux))
        {
            fail(format_string("Error: VantroUartPeripheral() cannot configure GPIO %c,%02X,%02X", config.gpioPort,
                               config.gpioPinNum, config.gpioMux));
        }
    }
    else if (!vantro.rawSetPins(port, config.gpioPinNum, config.gpioLevel))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set GPIO %c,%02X,%02X", config.gpioPort,
                           config.gpioPinNum, config.gpioLevel));
    }
}

void configureFpgaClock(Vantro &vantro, const Vantro::VantroConfigData &config)
{
    enterBitBangFor(vantro, "FPGA clock");
    if (!vantro.setFPGAClock(config.fpgaClockMhz))
    {
        fail(format_string("Error: VantroUartPeripheral() cannot set FPGA clock to %2d MHz",
                           static_cast<int>(config.fpgaClockMhz)));
    }
}
} // namespace

// The base class is constructed before m_vantro, so m_fileDescriptor is already set when the
// adapter object receives it.
VantroUartPeripheral::VantroUartPeripheral(const char *port, long speed, const Vantro::VantroConfigData &config)
    : UartPeripheral(port, speed), m_vantro(new Vantro(m_fileDescriptor))
{
    start(config);
}

// Takes ownership of a ready-made adapter and opens no port by name. The pointer must not be null,
// since start() dereferences it at once.
VantroUartPeripheral::VantroUartPeripheral(std::unique_ptr<Vantro> vantro, const Vantro::VantroConfigData &config)
    : UartPeripheral(), m_vantro(std::move(vantro))
{
    assert(m_vantro);
    start(config);
}

// The adapter goes first; the UartPeripheral part then closes the port.
VantroUartPeripheral::~VantroUartPeripheral() {}

void VantroUartPeripheral::start(const Vantro::VantroConfigData &config)
{
    // On any failure below, unwinding deletes the adapter object and closes the port.
    if (!m_vantro->enterBitBangMode())
    {
        fail("Error: VantroUartPeripheral() cannot enter BitBang Mode.");
    }
    configure(config);
}

void VantroUartPeripheral::configure(const Vantro::VantroConfigData &config)
{
    switch (config.function)
    {
        case Vantro::kVantroFunction_Spi:
            configureSpi(*m_vantro, config);
            break;
        case Vantro::kVantroFunction_I2c:
            configureI2c(*m_vantro, config);
            break;
        case Vantro::kVantroFunction_Can:
            configureCan(*m_vantro, config);
            break;
        case Vantro::kVantroFunction_GpioConfig:
        case Vantro::kVantroFunction_GpioSet:
            configureGpio(*m_vantro, config);
            break;
        case Vantro::kVantroFunction_FpgaClock:
            configureFpgaClock(*m_vantro, config);
            break;
        default:
            // Reached for a function value with no case above, after start() has already switched
            // the adapter to bit-bang mode.
            fail("Unsupported Vantro function type");
    }
}

// The whole request goes to the adapter in one call, unlike write(), which splits it. timeoutMs is
// ignored, so the length of the wait is up to the adapter.
status_t VantroUartPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes,
                                    uint32_t timeoutMs)
{
    (void)timeoutMs;
    // Checked before the length, so a null buffer is refused even for a request of zero bytes.
    assert(buffer);
    // Nothing wanted needs no exchange with the adapter.
    const int got = requestedBytes == 0 ? 0 : m_vantro->read(buffer, requestedBytes);
    // Optional output, filled before the shortfall check so that a caller also learns the count
    // when the read times out.
    if (actualBytes)
    {
        *actualBytes = static_cast<uint32_t>(got);
    }
    // A partial read counts as a timeout: with 8 bytes requested and 5 received, *actualBytes is 5
    // and the result is kStatus_Timeout.
    if (static_cast<uint32_t>(got) < requestedBytes)
    {
        Log::error("Error: Vantro read returned 0\n");
        return kStatus_Timeout;
    }
    return kStatus_Success;
}

status_t VantroUartPeripheral::write(const uint8_t *buffer, uint32_t byteCount)
{
    assert(buffer);
    uint32_t offset = 0;
    // With byteCount 0 the loop is skipped and the result is success without touching the adapter.
    while (offset < byteCount)
    {
        // The subtraction cannot wrap because offset is below byteCount here. If the limit were
        // 16, a 40-byte buffer would go out as 16, 16 and 8.
        const uint32_t piece = std::min(byteCount - offset, Vantro::kMaxExchangeBytes);
        if (!m_vantro->write(buffer + offset, piece))
        {
            // Pieces before the failing one have already been handed over, and the caller is not
            // told how many.
            return kStatus_Fail;
        }
        offset += piece;
    }
    return kStatus_Success;
}
} // namespace orvo
