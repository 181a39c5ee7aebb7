#include "orvo/Vantro.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "orvo/ByteTrace.h"
#include "orvo/LittleEndian.h"
#include "orvo/Logging.h"
#include "orvo/serial.h"

namespace orvo
{
namespace
{
// The adapter's one-byte answer to a command or transfer that went well.
const uint8_t kStatusOk = 0x01;

// The values 0x20, 0x40 and 0x80 each appear twice in this list, so a first byte seen in a trace
// does not by itself tell which command was sent.
const uint8_t kCommand_Reset = 0x00;
const uint8_t kCommand_EnterSpi = 0x01;
const uint8_t kCommand_EnterI2c = 0x02;
const uint8_t kCommand_EnterCan = 0x07;
const uint8_t kCommand_ResetHardware = 0x0F;
const uint8_t kCommand_SetFpgaClock = 0x20;
const uint8_t kCommand_ConfigurePins = 0x40;
const uint8_t kCommand_SetPins = 0x80;
const uint8_t kCommand_SetSpeed = 0x60; // SPI or I2C, by mode
const uint8_t kCommand_SpiConfig = 0x80;
const uint8_t kCommand_SetI2cAddress = 0x70;
const uint8_t kCommand_SetCanSpeed = 0x40;
const uint8_t kCommand_SetCanTxid = 0x30;
const uint8_t kCommand_SetCanRxid = 0x20;

const char kResetReply[] = "BBIO1";
// Counts the text without its terminating zero, and must change together with kResetReply because
// reset uses it both to read and to compare.
const int kResetReplyLength = 5;
// One command byte, then two 16-bit counts: 1 + 2 + 2.
const int kHeaderLength = 5;
// flushRX reads this many bytes into m_responseBuffer, so it must not exceed that buffer's size.
const int kFlushChunk = 100;

const char kWriteCommandFailed[] = "Error: Vantro write command failed\n";

// A poll that fails at once (a device error) is spaced out to one empty serial wait,
// so a broken line neither spins the processor nor keeps the poll bound from passing.
const Clock::duration kMinPollLength = std::chrono::milliseconds(100);

// True for the success status; otherwise logs `failureFormat` with the status byte.
bool isStatusOk(uint8_t status, const char *failureFormat)
{
    if (status == kStatusOk)
    {
        return true;
    }
    Log::error(failureFormat, status);
    return false;
}
} // namespace

// Initialised by position, so the entries must stay in the order of the structure's fields. The
// closing 0 is the poll limit for the write status; zero makes awaitReply stop by elapsed time
// instead of by count.
const Vantro::Transfer Vantro::kSpiTransfer = {
    0x04,
    "Error: Vantro spi write command failed\n",
    "Error: bad response to spi write, response byte = 0x%x\n",
    "Error: Vantro read spi command failed\n",
    "Error: bad response to spi read, response byte 0 = 0x%x\n",
    0,
};

const Vantro::Transfer Vantro::kI2cTransfer = {
    0x08,
    "Error: Vantro i2c write command failed\n",
    "Error: bad response to i2c write, response byte = 0x%x\n",
    "Error: Vantro i2c read command failed\n",
    "Error: bad response to i2c read, response byte 0 = 0x%x\n",
    0,
};

// The closing 2 ends the wait for a write status after two failed polls, and makes writeTransfer
// treat silence as a plain failure without logging a bad status.
const Vantro::Transfer Vantro::kCanTransfer = {
    0x03,
    "Error: Vantro can write command failed\n",
    "Error: bad response to can write, response byte = 0x%x\n",
    "Error: Vantro read can command failed\n",
    "Error: bad response to can read, response byte 0 = 0x%x\n",
    2,
};

int Vantro::DescriptorLine::read(uint8_t *buffer, int count)
{
    return serial_read(m_fd, buffer, count);
}

int Vantro::DescriptorLine::write(const uint8_t *buffer, int count)
{
    return serial_write(m_fd, buffer, count);
}

Vantro::Vantro(int fd, Clock &clock)
    : m_descriptorLine(fd), m_line(m_descriptorLine), m_clock(clock), m_responseBuffer(),
      m_mode(kVantroFunction_None), m_canFirstReadDelay(kCanFirstReadDelay)
{
}

Vantro::Vantro(VantroSerialLine &line, Clock &clock)
    : m_descriptorLine(-1), m_line(line), m_clock(clock), m_responseBuffer(), m_mode(kVantroFunction_None),
      m_canFirstReadDelay(kCanFirstReadDelay)
{
}

Vantro::~Vantro() {}

// --- serial primitives and replies

int Vantro::vantro_serial_write(const uint8_t *buffer, int count, bool isCommand)
{
    assert(buffer);
    trace_bytes(isCommand ? "-" : "[", buffer, static_cast<size_t>(std::max(count, 0)), isCommand ? "-\n" : "]\n");
    return m_line.write(buffer, count);
}

int Vantro::vantro_serial_read(uint8_t *buffer, int count, bool isCommand)
{
    assert(buffer);
    int got = m_line.read(buffer, count);
    if (got == 0)
    {
        got = m_line.read(buffer, count);
    }
    trace_bytes(isCommand ? "+" : "<", buffer, static_cast<size_t>(std::max(got, 0)), isCommand ? "+\n" : ">\n");
    return got;
}

// Collects a reply that arrives in pieces: for 5 bytes arriving as 2 and 3, the second read asks
// for 3 at offset 2. An empty or failed read ends it with false, and the caller learns nothing of
// how much had come. A count of zero succeeds without reading.
bool Vantro::readAll(uint8_t *buffer, int count, bool isCommand)
{
    int received = 0;
    while (received < count)
    {
        const int got = vantro_serial_read(buffer + received, count - received, isCommand);
        if (got <= 0)
        {
            return false;
        }
        received += got;
    }
    return true;
}

// The pointer returned is m_responseBuffer itself, so the caller must use the bytes before the
// next exchange overwrites them. A request above kMaxExchangeBytes is cut to that limit, and a
// null result means the full count did not arrive.
const uint8_t *Vantro::response(uint32_t byteCount)
{
    const int wanted = static_cast<int>(std::min(byteCount, kMaxExchangeBytes));
    return readAll(m_responseBuffer, wanted, true) ? m_responseBuffer : nullptr;
}

// Polls until a complete reply arrives or the limit is reached, then returns null. A positive
// maxFailedPolls limits the number of failures; otherwise kReplyPollBound limits the time since
// entry. The limit is checked only after a poll fails, so at least one poll is made.
const uint8_t *Vantro::awaitReply(uint32_t byteCount, int maxFailedPolls)
{
    const Clock::duration start = m_clock.now();
    for (int failedPolls = 1;; ++failedPolls)
    {
        const Clock::duration pollStart = m_clock.now();
        const uint8_t *reply = response(byteCount);
        if (reply)
        {
            return reply;
        }
        const Clock::duration now = m_clock.now();
        const bool givingUp =
            maxFailedPolls > 0 ? failedPolls >= maxFailedPolls : now - start >= kReplyPollBound;
        if (givingUp)
        {
            return nullptr;
        }
        // Only the rest of the interval is slept: a poll that failed after 30 ms is followed by 70
        // ms, and one that took 100 ms or more by no sleep. The last failure returns before
        // reaching this.
        if (now - pollStart < kMinPollLength)
        {
            m_clock.sleep(kMinPollLength - (now - pollStart));
        }
    }
}

// Silence comes back as 0, which differs from kStatusOk, so callers that test for success treat a
// missing answer as a refusal.
uint8_t Vantro::awaitStatus(int maxFailedPolls)
{
    const uint8_t *reply = awaitReply(1, maxFailedPolls);
    return reply ? reply[0] : 0;
}

// Reads and discards until vantro_serial_read reports nothing or an error. It overwrites
// m_responseBuffer, so an earlier reply pointer is no longer valid afterwards.
void Vantro::flushRX()
{
    Log::info("Flushing data...\n");
    int got;
    while ((got = vantro_serial_read(m_responseBuffer, kFlushChunk, false)) > 0)
    {
        Log::info("Flushed %d bytes\n", got);
    }
    Log::info("Done flushing.\n");
}

// --- command exchanges

bool Vantro::writeCommand(uint8_t command, const char *expectedReply)
{
    assert(expectedReply);
    if (vantro_serial_write(&command, 1, true) != 1)
    {
        Log::error(kWriteCommandFailed);
        return false;
    }
    const size_t length = strlen(expectedReply);
    const uint8_t *reply = awaitReply(static_cast<uint32_t>(length));
    return reply != nullptr && memcmp(reply, expectedReply, length) == 0;
}

uint8_t Vantro::writeCommand(uint8_t command)
{
    return writeCommand(&command, 1);
}

// Returns the raw status byte for the caller to judge. A short write gives 0 at once, without
// waiting for an answer to a command that did not go out whole.
uint8_t Vantro::writeCommand(const uint8_t *command, uint32_t count)
{
    assert(command);
    if (vantro_serial_write(command, static_cast<int>(count), true) != static_cast<int>(count))
    {
        Log::error(kWriteCommandFailed);
        return 0;
    }
    return awaitStatus();
}

bool Vantro::sendParameter(const uint8_t *command, uint32_t count, const char *failureFormat)
{
    return isStatusOk(writeCommand(command, count), failureFormat);
}

bool Vantro::sendParameter(uint8_t command, uint32_t value, const char *failureFormat)
{
    uint8_t bytes[5] = { command };
    writeLittleEndian32(bytes + 1, value);
    return sendParameter(bytes, sizeof(bytes), failureFormat);
}

// --- bit-bang mode, pins and clock

bool Vantro::reset()
{
    const uint8_t command = kCommand_Reset;
    if (vantro_serial_write(&command, 1, true) != 1)
    {
        return false;
    }
    return vantro_serial_read(m_responseBuffer, kResetReplyLength, true) == kResetReplyLength &&
           memcmp(m_responseBuffer, kResetReply, kResetReplyLength) == 0;
}

bool Vantro::resetHardware()
{
    return isStatusOk(writeCommand(kCommand_ResetHardware), "Error: bad response from hard reset\n");
}

bool Vantro::enterBitBangMode()
{
    Log::info("Entering bit bang mode...\n");
    if (reset())
    {
        Log::info("Entered BB mode\n");
        return true;
    }
    Log::error("Error: enter bit bang mode failed\n");
    Log::error("Dumping any remaining data...\n");
    // Bytes left from the failed attempt would otherwise be read as the start of the next reply.
    dumpRemainingData();
    return false;
}

// Stops at the first read that yields nothing or fails, so it lasts as long as bytes keep coming.
void Vantro::dumpRemainingData()
{
    uint8_t discarded;
    while (vantro_serial_read(&discarded, 1, false) > 0)
    {
    }
}

bool Vantro::rawConfigurePins(uint8_t port, uint8_t pin, uint8_t mux)
{
    const uint8_t command[4] = { kCommand_ConfigurePins, port, pin, mux };
    return sendParameter(command, sizeof(command), "Error: bad response to Gpio Set, response byte = 0x%x\n");
}

bool Vantro::rawSetPins(uint8_t port, uint8_t pin, uint8_t level)
{
    const uint8_t command[4] = { kCommand_SetPins, port, pin, level };
    return sendParameter(command, sizeof(command), "Error: bad response to Gpio Set, response byte = 0x%x\n");
}

bool Vantro::configurePins(uint8_t config)
{
    (void)config;
    return true;
}

uint8_t Vantro::readPins()
{
    return 0;
}

bool Vantro::setFPGAClock(uint32_t clock)
{
    return sendParameter(kCommand_SetFpgaClock, clock, "Error: bad response to FPGA Set Clock, response byte = 0x%x\n");
}

// --- transfer modes and their parameters

bool Vantro::enterMode(uint8_t command, const char *expectedReply, vantro_function_t mode)
{
    if (!writeCommand(command, expectedReply))
    {
        return false;
    }
    m_mode = mode;
    return true;
}

bool Vantro::enterSpiMode()
{
    return enterMode(kCommand_EnterSpi, "SPI1", kVantroFunction_Spi);
}

bool Vantro::enterCanMode()
{
    return enterMode(kCommand_EnterCan, "CAN1", kVantroFunction_Can);
}

bool Vantro::enterI2cMode()
{
    return enterMode(kCommand_EnterI2c, "I2C1", kVantroFunction_I2c);
}

bool Vantro::enterUartMode()
{
    return false;
}

bool Vantro::enter1WireMode()
{
    return false;
}

bool Vantro::enterRawWireMode()
{
    return false;
}

bool Vantro::setSpiSpeed(uint32_t speedKHz)
{
    return sendParameter(kCommand_SetSpeed, speedKHz, "Error: bad response to Spi Set Speed, response byte = 0x%x\n");
}

// Packs the three settings into the command byte itself: polarity in bit 2, phase in bit 1,
// direction in bit 0. Values 1, 0 and 1 give 0x80 | 0x04 | 0x01 = 0x85. The masks keep an odd
// value from spilling into the neighbouring bits.
bool Vantro::setSpiConfig(spi_clock_polarity_t polarity, spi_clock_phase_t phase, spi_shift_direction_t direction)
{
    const uint8_t command =
        static_cast<uint8_t>(kCommand_SpiConfig | (polarity & 1) << 2 | (phase & 1) << 1 | (direction & 1));
    return isStatusOk(writeCommand(command), "Error: bad response from Set Spi Config\n");
}

bool Vantro::setI2cAddress(uint8_t address)
{
    const uint8_t command[2] = { kCommand_SetI2cAddress, address };
    return sendParameter(command, sizeof(command), "Error: bad response to Set I2c Address, response byte = 0x%x\n");
}

bool Vantro::setI2cSpeed(uint32_t speedKHz)
{
    return sendParameter(kCommand_SetSpeed, speedKHz, "Error: bad response to I2c Set Speed, response byte = 0x%x\n");
}

bool Vantro::setCanSpeed(uint32_t speedIndex)
{
    return sendParameter(kCommand_SetCanSpeed, speedIndex,
                         "Error: bad response to Can Set Speed, response byte = 0x%x\n");
}

bool Vantro::setCanTxid(uint32_t id)
{
    return sendParameter(kCommand_SetCanTxid, id, "Error: bad response to Can Set Txid, response byte = 0x%x\n");
}

bool Vantro::setCanRxid(uint32_t id)
{
    return sendParameter(kCommand_SetCanRxid, id, "Error: bad response to Can Set Rxid, response byte = 0x%x\n");
}

// --- data exchanges

bool Vantro::write(const uint8_t *data, uint32_t size)
{
    assert(data);
    switch (m_mode)
    {
        case kVantroFunction_Spi:
            return writeSpi(data, size);
        case kVantroFunction_I2c:
            return writeI2c(data, size);
        case kVantroFunction_Can:
            return writeCan(data, size);
        default:
            return false;
    }
}

// Returns the number of bytes read, where 0 also stands for a failure or for no mode entered.
// There are no partial results, because readTransfer reports either the full count or 0.
int Vantro::read(uint8_t *buffer, uint32_t size)
{
    assert(buffer);
    switch (m_mode)
    {
        case kVantroFunction_Spi:
            return readSpi(buffer, size);
        case kVantroFunction_Can:
            return readCan(buffer, size);
        case kVantroFunction_I2c:
        {
            // Without this check an empty request, whose result is also 0, would look like a
            // failed read and be sent twice.
            if (size == 0)
            {
                return 0;
            }
            const int got = readI2c(buffer, size);
            if (got != 0)
            {
                return got;
            }
            Log::info("Initial read on I2C failed, trying again...\n");
            // The second result is final: one failed I2C read is repeated once, with a complete
            // new header and status exchange.
            return readI2c(buffer, size);
        }
        default:
            return 0;
    }
}

bool Vantro::writeSpi(const uint8_t *data, uint32_t size)
{
    return writeTransfer(kSpiTransfer, data, size);
}

bool Vantro::writeI2c(const uint8_t *data, uint32_t size)
{
    return writeTransfer(kI2cTransfer, data, size);
}

bool Vantro::writeCan(const uint8_t *data, uint32_t size)
{
    return writeTransfer(kCanTransfer, data, size);
}

int Vantro::readSpi(uint8_t *buffer, uint32_t size)
{
    return readSpiActual(buffer, size);
}

int Vantro::readSpiActual(uint8_t *buffer, uint32_t size)
{
    return readTransfer(kSpiTransfer, buffer, size);
}

int Vantro::readCan(uint8_t *buffer, uint32_t size)
{
    // Only the first CAN read of this object waits. The delay is cleared after the sleep, so later
    // reads go straight to the transfer.
    if (m_canFirstReadDelay != Clock::duration::zero())
    {
        m_clock.sleep(m_canFirstReadDelay);
        m_canFirstReadDelay = Clock::duration::zero();
    }
    return readTransfer(kCanTransfer, buffer, size);
}

int Vantro::readI2c(uint8_t *buffer, uint32_t size)
{
    return readTransfer(kI2cTransfer, buffer, size);
}

bool Vantro::sendHeader(uint8_t command, uint32_t writeCount, uint32_t readCount)
{
    uint8_t header[kHeaderLength] = { command };
    writeLittleEndian16(header + 1, static_cast<uint16_t>(writeCount));
    writeLittleEndian16(header + 3, static_cast<uint16_t>(readCount));
    return vantro_serial_write(header, kHeaderLength, true) == kHeaderLength;
}

// Header and payload carry the same count: a longer request is cut to what one
// exchange can hold rather than sent with a header that understates it.
bool Vantro::writeTransfer(const Transfer &transfer, const uint8_t *data, uint32_t size)
{
    assert(data);
    const int count = static_cast<int>(std::min(size, kMaxExchangeBytes));
    // The payload follows the header directly, with no status read between them; the || skips the
    // payload if the header was not written whole.
    if (!sendHeader(transfer.command, static_cast<uint32_t>(count), 0) ||
        vantro_serial_write(data, count, false) != count)
    {
        Log::error("%s", transfer.writeFailed);
        return false;
    }
    const uint8_t *reply = awaitReply(1, transfer.writeStatusPolls);
    // With a poll limit set, silence returns false without a message. With the time limit, silence
    // falls through as status 0 and is logged as a bad response.
    if (reply == nullptr && transfer.writeStatusPolls > 0)
    {
        return false;
    }
    return isStatusOk(reply ? reply[0] : 0, transfer.writeBadStatus);
}

int Vantro::readTransfer(const Transfer &transfer, uint8_t *buffer, uint32_t size)
{
    assert(buffer);
    const int count = static_cast<int>(std::min(size, kMaxExchangeBytes));
    if (!sendHeader(transfer.command, 0, static_cast<uint32_t>(count)))
    {
        Log::error("%s", transfer.readFailed);
        return 0;
    }
    if (!isStatusOk(awaitStatus(), transfer.readBadStatus))
    {
        return 0;
    }
    return readAll(buffer, count, false) ? count : 0;
}
} // namespace orvo
