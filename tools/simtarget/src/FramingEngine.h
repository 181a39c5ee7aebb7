// The target's side of the framing protocol over a byte link: finds start bytes,
// checks each frame's CRC-16 and Naks damaged ones, answers pings, sends command
// and data frames and waits for the host's Ack, Nak or AckAbort, sending again on
// a Nak. The framing-level faults (Nak, corrupt CRC, silence, latency) live here.
#ifndef SIMTARGET_FRAMING_ENGINE_H
#define SIMTARGET_FRAMING_ENGINE_H

#include "ByteLink.h"
#include "EventLog.h"
#include "PacketChannel.h"
#include "Settings.h"
#include "TargetProtocol.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace simtarget
{
class FramingEngine : public PacketChannel
{
public:

    static constexpr int kByteTimeoutMs = 1000;  // between the bytes of one frame
    // Inside a host's command or data frame: a host writes a frame in one go, so a
    // gap this long means bytes were lost, and the target asks for the frame again
    // (well before a host's one-second packet time-out runs out).
    static constexpr int kFrameGapMs = 500;
    static constexpr int kAckTimeoutMs = 5000;   // for the host's answer to a frame
    // What is left of a damaged host frame is dropped before the Nak, until the line
    // has been quiet this long (bounded while bytes keep coming): read later, a start
    // byte in it would open a frame that never was, and its Nak would make the host
    // send a frame the target already has.
    static constexpr int kDrainQuietMs = 20;
    static constexpr int kMaxDrainMs = 500;
    static constexpr uint32_t kMaxResends = 64;

    FramingEngine(ByteLink &link, EventLog &log, const FaultSettings &faults, uint32_t pingVersion,
                  uint16_t pingOptions);

    Incoming receive(HostFrame &frame, int timeoutMs) override;
    void sendAck() override;
    void sendAckAbort() override;
    SendResult sendFrame(uint8_t type, const std::vector<uint8_t> &payload) override;
    bool pingHost() override;
    // Bytes already read from the link and not yet consumed.
    bool hasBufferedInput() const { return !m_input.empty(); }

private:
    int nextByte(int timeoutMs);
    bool readBytes(uint8_t *out, size_t count, int gapMs = kByteTimeoutMs);
    void unread(uint8_t start, uint8_t type);
    bool hunt(int timeoutMs, bool *startDamaged = nullptr);
    void drain();
    void rejectFrame(const char *event);
    bool readFrameBody(uint8_t type, HostFrame &frame, bool &crcGood);
    void answerPing();
    void sendSync(uint8_t type, const char *event);
    void writePacket(const uint8_t *bytes, size_t count);
    // --silent, or --silent-after once its frames have come in.
    bool isSilent();
    std::vector<uint8_t> buildFrame(uint8_t type, const std::vector<uint8_t> &payload);

    ByteLink &m_link;
    EventLog &m_log;
    const FaultSettings &m_faults;
    uint32_t m_pingVersion;
    uint16_t m_pingOptions;
    std::deque<uint8_t> m_input;
    uint32_t m_framesReceived = 0;
    uint32_t m_framesSent = 0;
    uint32_t m_pingsAnswered = 0;
    size_t m_skipped = 0;
    bool m_fellSilent = false;
};

std::vector<uint8_t> pingResponseBytes(uint32_t version, uint16_t options);
} // namespace simtarget

#endif
