// The bus-bridge adapter's side of its serial command protocol: bit-bang mode,
// the SPI, I2C and CAN relay modes with their parameter commands, the GPIO and
// FPGA-clock commands, and the transfers that carry the framing bytes between
// the host and the target. It only moves bytes between buffers; BridgeLink
// connects it to a real line.
#ifndef SIMTARGET_BRIDGE_ADAPTER_H
#define SIMTARGET_BRIDGE_ADAPTER_H

#include "AdapterSettings.h"
#include "EventLog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace simtarget
{
class BridgeAdapter
{
public:
    using Reply = std::vector<uint8_t>;

    static constexpr size_t kMaxTransfer = 4096;
    static constexpr size_t kTransferHeaderSize = 5;
    static constexpr uint8_t kStatusOk = 0x01;
    static constexpr uint8_t kStatusFailed = 0x00;
    // What SPI and I2C reads carry when the target has nothing to say; not a start byte.
    static constexpr uint8_t kFiller = 0x00;

    BridgeAdapter(EventLog &log, const AdapterSettings &settings);

    // Bytes from the host's line, kept until they make whole commands.
    void receive(const uint8_t *bytes, size_t count);
    // Carries out the buffered commands, appending their replies to `reply`. Stops at
    // a command that is not complete yet, and while the target has bytes it has not
    // read, so that it answers what it was sent before the host's next read is served.
    void process(Reply &reply);

    bool hasBytesForTarget() const { return !m_toTarget.empty(); }
    size_t takeForTarget(uint8_t *buffer, size_t maxCount);
    // What the target sends; it waits here for the host's reads.
    void fromTarget(const uint8_t *bytes, size_t count);

    AdapterMode mode() const { return m_mode; }
    size_t queuedFromTarget() const { return m_fromTarget.size(); }

private:
    using Handler = void (BridgeAdapter::*)(const uint8_t *command, Reply &reply);
    struct CommandSpec
    {
        bool anyMode;
        AdapterMode mode;
        uint8_t opcode;
        uint8_t mask;     // the bits of the first byte that name the command
        uint8_t length;   // with the command byte; a transfer adds its write count
        bool transfer;
        Handler handler;
    };

    static const CommandSpec *find(AdapterMode mode, uint8_t firstByte);
    size_t commandLength(const CommandSpec *spec) const;
    void execute(const CommandSpec *spec, const uint8_t *command, Reply &reply);
    bool silenced();

    void reset(const uint8_t *command, Reply &reply);
    void hardwareReset(const uint8_t *command, Reply &reply);
    void enterSpi(const uint8_t *command, Reply &reply);
    void enterI2c(const uint8_t *command, Reply &reply);
    void enterCan(const uint8_t *command, Reply &reply);
    void configurePin(const uint8_t *command, Reply &reply);
    void setPin(const uint8_t *command, Reply &reply);
    void setFpgaClock(const uint8_t *command, Reply &reply);
    void setSpiSpeed(const uint8_t *command, Reply &reply);
    void setSpiConfig(const uint8_t *command, Reply &reply);
    void setI2cAddress(const uint8_t *command, Reply &reply);
    void setI2cSpeed(const uint8_t *command, Reply &reply);
    void setCanSpeed(const uint8_t *command, Reply &reply);
    void setCanTxid(const uint8_t *command, Reply &reply);
    void setCanRxid(const uint8_t *command, Reply &reply);
    void transfer(const uint8_t *command, Reply &reply);

    void enterMode(AdapterMode mode, const char *rightReply, Reply &reply);
    void answerStatus(uint8_t commandByte, Reply &reply);
    uint8_t statusFor(uint8_t commandByte);
    void relayToTarget(const uint8_t *bytes, size_t count);
    void readFromTarget(size_t count, Reply &reply);

    EventLog &m_log;
    const AdapterSettings &m_settings;
    AdapterMode m_mode = AdapterMode::BitBang;
    std::vector<uint8_t> m_input;
    std::deque<uint8_t> m_toTarget;
    std::deque<uint8_t> m_fromTarget;
    uint32_t m_exchanges = 0;
    uint32_t m_dataReads = 0;
};
} // namespace simtarget

#endif
