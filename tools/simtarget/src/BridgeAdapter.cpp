/*
 * Plays a serial bus bridge between a host and a simulated target, working on memory buffers
 * alone. Host bytes collect in one buffer; process cuts whole commands off its front, looks each
 * up by current mode and first byte, and runs the handler, which appends to the caller's reply.
 * Transfers put bytes in a queue the caller must drain with takeForTarget before process goes on,
 * and reads are served from a second queue that fromTarget fills. The settings inject faults at
 * fixed points: silence before dispatch, wrong replies on mode entry, bad status bytes, and short
 * reads.
 */
#include "BridgeAdapter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace simtarget
{
namespace
{
uint16_t le16(const uint8_t *bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t le32(const uint8_t *bytes)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more would not fit a
    // signed int. The bytes 64 00 00 00 give 100.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// A GPIO port is sent as its letter; anything else is shown as a number.
std::string portName(uint8_t port)
{
    // Digits pass this test too: byte 0x31 is shown as 1, while byte 0x01 is shown as 0x1.
    if (std::isalnum(port))
    {
        return std::string(1, static_cast<char>(port));
    }
    char text[8];
    std::snprintf(text, sizeof(text), "0x%x", port);
    return text;
}

constexpr uint8_t kSpiConfigCommand = 0x80;
} // namespace

const char *adapterModeName(AdapterMode mode)
{
    switch (mode)
    {
        case AdapterMode::BitBang:
            return "bitbang";
        case AdapterMode::Spi:
            return "spi";
        case AdapterMode::I2c:
            return "i2c";
        case AdapterMode::Can:
            return "can";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

// Both arguments are kept by reference, so they must outlive the adapter.
BridgeAdapter::BridgeAdapter(EventLog &log, const AdapterSettings &settings) : m_log(log), m_settings(settings)
{
}

const BridgeAdapter::CommandSpec *BridgeAdapter::find(AdapterMode mode, uint8_t firstByte)
{
    using M = AdapterMode;
    // One command byte means different things in different modes (0x20, 0x40, 0x60, 0x80).
    static const CommandSpec kCommands[] = {
        {true, M::BitBang, 0x00, 0xFF, 1, false, &BridgeAdapter::reset},
        {true, M::BitBang, 0x0F, 0xFF, 1, false, &BridgeAdapter::hardwareReset},
        {false, M::BitBang, 0x01, 0xFF, 1, false, &BridgeAdapter::enterSpi},
        {false, M::BitBang, 0x02, 0xFF, 1, false, &BridgeAdapter::enterI2c},
        {false, M::BitBang, 0x07, 0xFF, 1, false, &BridgeAdapter::enterCan},
        {false, M::BitBang, 0x40, 0xFF, 4, false, &BridgeAdapter::configurePin},
        {false, M::BitBang, 0x80, 0xFF, 4, false, &BridgeAdapter::setPin},
        {false, M::BitBang, 0x20, 0xFF, 5, false, &BridgeAdapter::setFpgaClock},
        {false, M::Spi, 0x60, 0xFF, 5, false, &BridgeAdapter::setSpiSpeed},
        // The low three bits carry polarity, phase and bit order.
        {false, M::Spi, kSpiConfigCommand, 0xF8, 1, false, &BridgeAdapter::setSpiConfig},
        {false, M::Spi, 0x04, 0xFF, kTransferHeaderSize, true, &BridgeAdapter::transfer},
        {false, M::I2c, 0x70, 0xFF, 2, false, &BridgeAdapter::setI2cAddress},
        {false, M::I2c, 0x60, 0xFF, 5, false, &BridgeAdapter::setI2cSpeed},
        {false, M::I2c, 0x08, 0xFF, kTransferHeaderSize, true, &BridgeAdapter::transfer},
        {false, M::Can, 0x40, 0xFF, 5, false, &BridgeAdapter::setCanSpeed},
        {false, M::Can, 0x30, 0xFF, 5, false, &BridgeAdapter::setCanTxid},
        {false, M::Can, 0x20, 0xFF, 5, false, &BridgeAdapter::setCanRxid},
        {false, M::Can, 0x03, 0xFF, kTransferHeaderSize, true, &BridgeAdapter::transfer},
    };
    // The first match wins, so within one mode no two rows may match the same first byte. With
    // mask 0xF8, the bytes 0x80 to 0x87 all find the SPI configuration row. The table is static,
    // so the returned pointer stays valid.
    for (const CommandSpec &spec : kCommands)
    {
        if ((spec.anyMode || spec.mode == mode) && (firstByte & spec.mask) == spec.opcode)
        {
            return &spec;
        }
    }
    return nullptr;
}

void BridgeAdapter::receive(const uint8_t *bytes, size_t count)
{
    m_input.insert(m_input.end(), bytes, bytes + count);
}

// Gives the number of bytes the command at the front of the input takes, or 0 while a transfer's
// header is still incomplete. The header is the command byte, a write count and a read count, both
// little-endian 16-bit: 08 03 00 10 00 announces 3 bytes to write, so the length is 5 + 3 = 8.
size_t BridgeAdapter::commandLength(const CommandSpec *spec) const
{
    if (!spec)
    {
        // An unknown byte is consumed alone, so the next byte is tried as a new command.
        return 1;
    }
    if (!spec->transfer)
    {
        return spec->length;
    }
    return m_input.size() < kTransferHeaderSize ? 0 : kTransferHeaderSize + le16(m_input.data() + 1);
}

void BridgeAdapter::process(Reply &reply)
{
    while (!m_input.empty() && m_toTarget.empty())
    {
        // The lookup is repeated for each command because the one before may have changed the
        // mode.
        const CommandSpec *spec = find(m_mode, m_input[0]);
        size_t length = commandLength(spec);
        if (length == 0 || m_input.size() < length)
        {
            return;
        }
        // The handler works on its own copy, since erasing the command from the input moves the
        // bytes behind it.
        std::vector<uint8_t> command(m_input.begin(), m_input.begin() + static_cast<long>(length));
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(length));
        execute(spec, command.data(), reply);
    }
}

void BridgeAdapter::execute(const CommandSpec *spec, const uint8_t *command, Reply &reply)
{
    // This comes before the lookup result is used, so unknown bytes count as exchanges too. A
    // silenced command is already consumed, but it changes no mode and moves no data.
    if (silenced())
    {
        return;
    }
    if (!spec)
    {
        m_log.event("adapter unknown-command mode=%s byte=0x%x", adapterModeName(m_mode), command[0]);
        reply.push_back(kStatusFailed);
        return;
    }
    (this->*spec->handler)(command, reply);
}

// Counts the exchange; true once the adapter has gone silent.
bool BridgeAdapter::silenced()
{
    ++m_exchanges;
    if (m_settings.silentFrom == 0 || m_exchanges < m_settings.silentFrom)
    {
        return false;
    }
    // Only the first silent exchange is logged. With silentFrom at 3, exchanges 1 and 2 are
    // answered, the third logs the fault, and later ones are dropped quietly.
    if (m_exchanges == m_settings.silentFrom)
    {
        m_log.event("adapter fault silent exchange=%u", m_exchanges);
    }
    return true;
}

size_t BridgeAdapter::takeForTarget(uint8_t *buffer, size_t maxCount)
{
    // What does not fit in the caller's buffer stays queued, and process runs no further command
    // until the rest is taken too.
    size_t count = std::min(maxCount, m_toTarget.size());
    std::copy_n(m_toTarget.begin(), count, buffer);
    m_toTarget.erase(m_toTarget.begin(), m_toTarget.begin() + static_cast<long>(count));
    return count;
}

void BridgeAdapter::fromTarget(const uint8_t *bytes, size_t count)
{
    m_fromTarget.insert(m_fromTarget.end(), bytes, bytes + count);
}

void BridgeAdapter::reset(const uint8_t *, Reply &reply)
{
    // What no read of the last host took is stale for the next one.
    if (m_fromTarget.empty())
    {
        m_log.event("adapter reset");
    }
    else
    {
        m_log.event("adapter reset dropped=%zu", m_fromTarget.size());
        m_fromTarget.clear();
    }
    // The queue has been cleared by now even if a wrong reply is configured; in that case only the
    // mode stays as it was.
    auto wrong = m_settings.modeReplies.find(AdapterMode::BitBang);
    if (wrong != m_settings.modeReplies.end())
    {
        m_log.event("adapter fault wrong-mode-reply mode=bitbang");
        reply.insert(reply.end(), wrong->second.begin(), wrong->second.end());
        return;
    }
    m_mode = AdapterMode::BitBang;
    const char kReply[] = "BBIO1";
    // The length comes from strlen, so the terminating zero is not sent.
    reply.insert(reply.end(), kReply, kReply + std::strlen(kReply));
}

void BridgeAdapter::hardwareReset(const uint8_t *command, Reply &reply)
{
    // Only logged and acknowledged: the mode, the queues and the fault counters stay as they are.
    m_log.event("adapter hardware-reset");
    answerStatus(command[0], reply);
}

void BridgeAdapter::enterSpi(const uint8_t *, Reply &reply)
{
    enterMode(AdapterMode::Spi, "SPI1", reply);
}

void BridgeAdapter::enterI2c(const uint8_t *, Reply &reply)
{
    enterMode(AdapterMode::I2c, "I2C1", reply);
}

void BridgeAdapter::enterCan(const uint8_t *, Reply &reply)
{
    enterMode(AdapterMode::Can, "CAN1", reply);
}

// The entry commands are found only in bit-bang mode, so going from one relay mode to another
// takes a reset in between. After a wrong reply the adapter is still in bit-bang mode, and the
// following bytes are looked up there.
void BridgeAdapter::enterMode(AdapterMode mode, const char *rightReply, Reply &reply)
{
    auto wrong = m_settings.modeReplies.find(mode);
    if (wrong != m_settings.modeReplies.end())
    {
        // An adapter that answers wrongly has not switched.
        m_log.event("adapter fault wrong-mode-reply mode=%s", adapterModeName(mode));
        reply.insert(reply.end(), wrong->second.begin(), wrong->second.end());
        return;
    }
    m_mode = mode;
    m_log.event("adapter mode=%s", adapterModeName(mode));
    reply.insert(reply.end(), rightReply, rightReply + std::strlen(rightReply));
}

void BridgeAdapter::configurePin(const uint8_t *command, Reply &reply)
{
    // The setting is logged before the status is chosen, so it shows in the log even when a bad
    // status is answered. The other parameter commands keep this order.
    m_log.event("adapter gpio-config port=%s pin=%u mux=%u", portName(command[1]).c_str(), command[2], command[3]);
    answerStatus(command[0], reply);
}

void BridgeAdapter::setPin(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter gpio-set port=%s pin=%u level=%u", portName(command[1]).c_str(), command[2], command[3]);
    answerStatus(command[0], reply);
}

void BridgeAdapter::setFpgaClock(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter fpga-clock mhz=%u", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::setSpiSpeed(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter spi-speed khz=%u", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::setSpiConfig(const uint8_t *command, Reply &reply)
{
    uint8_t bits = command[0];
    // The settings sit in the command byte itself: 0x85 means polarity 1, phase 0 and lsb.
    m_log.event("adapter spi-config=0x%x polarity=%u phase=%u direction=%s", bits, (bits >> 2) & 1u, (bits >> 1) & 1u,
                (bits & 1u) ? "lsb" : "msb");
    // The fixed base byte is passed instead of the received one, so a bad status set for 0x80
    // applies to all eight variants.
    answerStatus(kSpiConfigCommand, reply);
}

void BridgeAdapter::setI2cAddress(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter i2c-address=0x%x", command[1]);
    answerStatus(command[0], reply);
}

void BridgeAdapter::setI2cSpeed(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter i2c-speed khz=%u", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::setCanSpeed(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter can-speed=%u", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::setCanTxid(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter can-txid=0x%x", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::setCanRxid(const uint8_t *command, Reply &reply)
{
    m_log.event("adapter can-rxid=0x%x", le32(command + 1));
    answerStatus(command[0], reply);
}

void BridgeAdapter::answerStatus(uint8_t commandByte, Reply &reply)
{
    reply.push_back(statusFor(commandByte));
}

uint8_t BridgeAdapter::statusFor(uint8_t commandByte)
{
    // The key is the command byte without the mode, so an entry for 0x60 hits both the SPI and the
    // I2C speed command.
    auto bad = m_settings.badStatus.find(commandByte);
    if (bad == m_settings.badStatus.end())
    {
        return kStatusOk;
    }
    m_log.event("adapter fault bad-status command=0x%x status=0x%x", commandByte, bad->second);
    return bad->second;
}

void BridgeAdapter::transfer(const uint8_t *command, Reply &reply)
{
    size_t writeCount = le16(command + 1);
    size_t readCount = le16(command + 3);
    // The written bytes were already consumed with the command, so a refused transfer leaves none
    // behind to be read as commands. Exactly 4096 is still accepted.
    if (writeCount > kMaxTransfer || readCount > kMaxTransfer)
    {
        m_log.event("adapter transfer-too-long mode=%s write=%zu read=%zu", adapterModeName(m_mode), writeCount,
                    readCount);
        reply.push_back(kStatusFailed);
        return;
    }
    uint8_t status = statusFor(command[0]);
    if (status != kStatusOk)
    {
        // A failed transfer moves nothing in either direction.
        reply.push_back(status);
        return;
    }
    // The bytes are only queued here; the target gets them after process has returned. A read in
    // the same transfer therefore sees only what the target had sent earlier.
    relayToTarget(command + kTransferHeaderSize, writeCount);
    if (readCount == 0)
    {
        reply.push_back(kStatusOk);
        return;
    }
    readFromTarget(readCount, reply);
}

void BridgeAdapter::relayToTarget(const uint8_t *bytes, size_t count)
{
    if (count == 0)
    {
        return;
    }
    m_log.event("adapter write mode=%s len=%zu", adapterModeName(m_mode), count);
    m_toTarget.insert(m_toTarget.end(), bytes, bytes + count);
}

void BridgeAdapter::readFromTarget(size_t count, Reply &reply)
{
    // Counted before the CAN check, so a failed CAN read also advances the count that
    // shortReadFrom is compared with.
    ++m_dataReads;
    const char *mode = adapterModeName(m_mode);
    // A CAN node sends only what it has; SPI and I2C clock out filler after it.
    if (m_mode == AdapterMode::Can && m_fromTarget.size() < count)
    {
        m_log.event("adapter read-failed mode=%s len=%zu queued=%zu", mode, count, m_fromTarget.size());
        // The queued bytes are kept, so the host can ask again later or for fewer.
        reply.push_back(kStatusFailed);
        return;
    }
    bool shortRead = m_settings.shortReadFrom != 0 && m_dataReads >= m_settings.shortReadFrom;
    // The count is at least 1, because transfer handles a read count of 0 itself, so the
    // subtraction cannot wrap.
    size_t sent = shortRead ? count - 1 : count;
    // A read of 4 with 2 bytes queued sends the status, those 2 and 2 fillers. A short read of 4
    // with 10 queued sends 3 and leaves 7 for the next read.
    size_t real = std::min(sent, m_fromTarget.size());
    reply.push_back(kStatusOk);
    reply.insert(reply.end(), m_fromTarget.begin(), m_fromTarget.begin() + static_cast<long>(real));
    reply.insert(reply.end(), sent - real, kFiller);
    m_fromTarget.erase(m_fromTarget.begin(), m_fromTarget.begin() + static_cast<long>(real));
    m_log.event("adapter read mode=%s len=%zu from-target=%zu", mode, count, real);
    if (shortRead)
    {
        m_log.event("adapter fault short-read len=%zu sent=%zu", count, sent);
    }
}
} // namespace simtarget
