/*
 * Turns the byte stream of a link into checked host frames and wraps outgoing packets in the same
 * format. Input passes through one shared buffer: hunt finds a start byte, receive sorts by the
 * type after it, and readFrameBody collects the rest. Outgoing bytes leave through writePacket,
 * where silence and latency take effect. sendFrame reads the host's answer from that same buffer,
 * and nothing here locks, so both directions must be driven from one thread at a time. Running
 * counts of frames and pings decide when a numbered fault strikes.
 */
#include "FramingEngine.h"

#include "crc16.h"

#include <chrono>
#include <thread>

namespace simtarget
{
namespace
{
void putLe16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t le16(const uint8_t *bytes)
{
    // Low byte first: 0x34 0x12 gives 0x1234.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The frame CRC covers start, type and length, then the payload.
uint16_t frameCrc(const uint8_t *header, const uint8_t *payload, uint32_t length)
{
    crc16_data_t state;
    uint16_t crc;
    crc16_init(&state);
    // Only four header bytes go in: the CRC field that follows them cannot cover itself.
    crc16_update(&state, header, 4);
    crc16_update(&state, payload, length);
    crc16_finalize(&state, &crc);
    return crc;
}
} // namespace

std::vector<uint8_t> pingResponseBytes(uint32_t version, uint16_t options)
{
    std::vector<uint8_t> bytes{kFramingStart, kFramingPingResponse};
    for (int shift = 0; shift < 32; shift += 8)
    {
        bytes.push_back(static_cast<uint8_t>(version >> shift));
    }
    putLe16(bytes, options);
    // The CRC goes over the eight bytes gathered so far (start, type, four of version, two of
    // options) and brings the response to ten.
    putLe16(bytes, crc16_compute(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

FramingEngine::FramingEngine(ByteLink &link, EventLog &log, const FaultSettings &faults, uint32_t pingVersion,
                             uint16_t pingOptions)
    : m_link(link), m_log(log), m_faults(faults), m_pingVersion(pingVersion), m_pingOptions(pingOptions)
{
}

// Returns -1 when the link delivers nothing in time. The time-out matters only once the buffer is
// empty; one read may bring in several frames, and the surplus stays in m_input for later calls.
int FramingEngine::nextByte(int timeoutMs)
{
    if (m_input.empty())
    {
        uint8_t chunk[256];
        size_t count = m_link.read(chunk, sizeof(chunk), timeoutMs);
        m_input.insert(m_input.end(), chunk, chunk + count);
        if (count == 0)
        {
            return -1;
        }
    }
    uint8_t byte = m_input.front();
    m_input.pop_front();
    return byte;
}

// The gap is allowed before each byte, not for the whole run. On failure the bytes already taken
// are gone from the buffer.
bool FramingEngine::readBytes(uint8_t *out, size_t count, int gapMs)
{
    for (size_t i = 0; i < count; ++i)
    {
        int byte = nextByte(gapMs);
        if (byte < 0)
        {
            return false;
        }
        out[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

void FramingEngine::unread(uint8_t start, uint8_t type)
{
    // Pushed in reverse, so that the start byte comes out first again.
    m_input.push_front(type);
    m_input.push_front(start);
}

// Drops everything up to the next start byte. With `startDamaged`, a skipped byte
// followed at once by a command or data type and a byte that can be a frame's length
// is taken for a frame whose start byte was damaged: the hunt stops there and says so.
bool FramingEngine::hunt(int timeoutMs, bool *startDamaged)
{
    bool afterSkipped = false;
    for (;;)
    {
        int byte = nextByte(timeoutMs);
        const bool frameType = byte == kFramingCommand || byte == kFramingData;
        if (startDamaged && afterSkipped && frameType)
        {
            ++m_skipped;
            // The byte after the type would be the low half of a length. If it is too large for
            // one, it is judged below like any other: a start byte ends the hunt, a time-out fails
            // it, anything else is skipped.
            byte = nextByte(kFrameGapMs);
            if (byte >= 0 && byte <= static_cast<int>(kMaxPacketSize))
            {
                m_input.push_front(static_cast<uint8_t>(byte));
                *startDamaged = true;
            }
        }
        if (byte == kFramingStart || byte < 0 || (startDamaged && *startDamaged))
        {
            if (m_skipped != 0)
            {
                m_log.event("bytes-skipped count=%zu", m_skipped);
                m_skipped = 0;
            }
            // False means either a time-out or a damaged start; the caller tells them apart by
            // startDamaged.
            return byte == kFramingStart;
        }
        afterSkipped = true;
        ++m_skipped;
    }
}

void FramingEngine::drain()
{
    size_t dropped = m_input.size();
    m_input.clear();
    const auto start = std::chrono::steady_clock::now();
    // The limit is checked only between reads, so the last read can run past it by its quiet time.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kMaxDrainMs))
    {
        uint8_t chunk[256];
        const size_t count = m_link.read(chunk, sizeof(chunk), kDrainQuietMs);
        if (count == 0)
        {
            break;
        }
        dropped += count;
    }
    if (dropped != 0)
    {
        m_log.event("drained count=%zu", dropped);
    }
}

void FramingEngine::rejectFrame(const char *event)
{
    // Draining has to come first: after the Nak the host sends the frame again, and a later drain
    // would throw that copy away.
    drain();
    sendSync(kFramingNak, event);
}

// A good frame is returned without an Ack; the caller gives it through sendAck or sendAckAbort.
// Nothing covers a time-out as well as a frame already refused here, and the contents of `frame`
// count only when Frame is returned.
FramingEngine::Incoming FramingEngine::receive(HostFrame &frame, int timeoutMs)
{
    bool startDamaged = false;
    if (!hunt(timeoutMs, &startDamaged))
    {
        if (startDamaged)
        {
            m_log.event("frame-start-damaged");
            rejectFrame("nak-sent");
        }
        return Incoming::Nothing;
    }
    int type = nextByte(kByteTimeoutMs);
    switch (type)
    {
        case kFramingPing:
            m_log.event("ping");
            answerPing();
            return Incoming::Ping;
        case kFramingCommand:
        case kFramingData:
        {
            bool crcGood = false;
            if (!readFrameBody(static_cast<uint8_t>(type), frame, crcGood))
            {
                return Incoming::Nothing;
            }
            // Counts each frame whose body came in whole, resends and bad CRCs included. With
            // nakFrame 3 the third is refused, and its resend passes as number 4.
            ++m_framesReceived;
            if (!crcGood)
            {
                m_log.event("frame-crc-bad type=0x%x len=%zu", type, frame.payload.size());
                rejectFrame("nak-sent");
                return Incoming::Nothing;
            }
            if (m_faults.nakAlways || m_framesReceived == m_faults.nakFrame)
            {
                m_log.event("fault nak-frame n=%u", m_framesReceived);
                // The frame was read to its end, so there is no remainder to drain before this
                // Nak.
                sendSync(kFramingNak, "nak-sent");
                return Incoming::Nothing;
            }
            return Incoming::Frame;
        }
        case -1:
            m_log.event("frame-incomplete");
            return Incoming::Nothing;
        case kFramingAck:
        case kFramingNak:
        case kFramingAckAbort:
        case kFramingPingResponse:
            m_log.event("unexpected-type type=0x%x", type);
            return Incoming::Nothing;
        default:
            // No framing type: the type byte of a frame the host now waits to have
            // acknowledged was damaged. A Nak brings the frame again.
            m_log.event("frame-type-damaged type=0x%x", type);
            rejectFrame("nak-sent");
            return Incoming::Nothing;
    }
}

bool FramingEngine::readFrameBody(uint8_t type, HostFrame &frame, bool &crcGood)
{
    uint8_t header[kFrameHeaderSize] = {kFramingStart, type};
    if (!readBytes(header + 2, 4, kFrameGapMs))
    {
        m_log.event("frame-incomplete type=0x%x", type);
        // No drain needed: readBytes fails only when the buffer is empty and the line has been
        // quiet for the whole gap.
        sendSync(kFramingNak, "nak-sent");
        return false;
    }
    uint16_t length = le16(header + 2);
    if (length > kMaxPacketSize)
    {
        // No host sends more; the rest of such a frame is drained before the Nak.
        m_log.event("frame-too-long type=0x%x len=%u", type, length);
        rejectFrame("nak-sent");
        return false;
    }
    frame.type = type;
    frame.payload.assign(length, 0);
    if (!readBytes(frame.payload.data(), length, kFrameGapMs))
    {
        m_log.event("frame-incomplete type=0x%x len=%u", type, length);
        sendSync(kFramingNak, "nak-sent");
        return false;
    }
    // A bad CRC still returns true, so that receive counts the frame before refusing it.
    crcGood = frameCrc(header, frame.payload.data(), length) == le16(header + 4);
    return true;
}

void FramingEngine::answerPing()
{
    std::vector<uint8_t> response = pingResponseBytes(m_pingVersion, m_pingOptions);
    if (++m_pingsAnswered == m_faults.corruptPing)
    {
        m_log.event("fault corrupt-ping n=%u", m_pingsAnswered);
        // Byte 8 is the low byte of the CRC, after two bytes of start and type, four of version
        // and two of options. Inverting it makes the check fail while the fields stay intact.
        response[8] ^= 0xFF;
    }
    writePacket(response.data(), response.size());
}

void FramingEngine::sendAck()
{
    sendSync(kFramingAck, "ack-sent");
}

void FramingEngine::sendAckAbort()
{
    sendSync(kFramingAckAbort, "ack-abort-sent");
}

void FramingEngine::sendSync(uint8_t type, const char *event)
{
    // Logged before writing, so the event appears even when a silent target sends nothing.
    m_log.event("%s", event);
    const uint8_t sync[2] = {kFramingStart, type};
    writePacket(sync, sizeof(sync));
}

bool FramingEngine::isSilent()
{
    if (m_faults.silent)
    {
        return true;
    }
    // receive counts a frame before it is acknowledged: with silentAfter 3, three frames get their
    // answers and the fourth already gets no Ack. Zero turns this off.
    if (m_faults.silentAfter == 0 || m_framesReceived <= m_faults.silentAfter)
    {
        return false;
    }
    if (!m_fellSilent)
    {
        m_fellSilent = true;
        m_log.event("fault silent-after n=%u", m_faults.silentAfter);
    }
    return true;
}

void FramingEngine::writePacket(const uint8_t *bytes, size_t count)
{
    if (isSilent())
    {
        return;
    }
    if (m_faults.latencyMs != 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.latencyMs));
    }
    if (!m_link.write(bytes, count))
    {
        // A failed write is only logged; sendFrame notices it by the missing answer.
        m_log.event("write-failed count=%zu", count);
    }
}

std::vector<uint8_t> FramingEngine::buildFrame(uint8_t type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> frame{kFramingStart, type};
    putLe16(frame, static_cast<uint16_t>(payload.size()));
    uint16_t crc = frameCrc(frame.data(), payload.data(), static_cast<uint32_t>(payload.size()));
    // The increment stands first so that it runs whatever corruptAlways says. Resends are built
    // anew and counted too: with corruptCrc 2 the second frame is damaged, and its resend goes out
    // intact as number 3.
    if (++m_framesSent == m_faults.corruptCrc || m_faults.corruptAlways)
    {
        m_log.event("fault corrupt-crc n=%u", m_framesSent);
        crc ^= 0xFFFF;
    }
    putLe16(frame, crc);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

FramingEngine::SendResult FramingEngine::sendFrame(uint8_t type, const std::vector<uint8_t> &payload)
{
    if (isSilent())
    {
        // Returns at once instead of waiting for an answer to a frame that was never sent.
        return SendResult::NoAnswer;
    }
    // One first sending plus kMaxResends repeats, 65 in all; only a Nak leads to the next round.
    for (uint32_t attempt = 0; attempt <= kMaxResends; ++attempt)
    {
        std::vector<uint8_t> frame = buildFrame(type, payload);
        writePacket(frame.data(), frame.size());
        // Stray bytes and unexpected types keep the wait going without a resend. The time-out
        // starts afresh with each byte, so a chattering line can stretch it.
        for (;;)
        {
            if (!hunt(kAckTimeoutMs))
            {
                m_log.event("ack-timeout");
                return SendResult::NoAnswer;
            }
            int answer = nextByte(kByteTimeoutMs);
            if (answer == kFramingAck)
            {
                m_log.event("ack-received");
                return SendResult::Acked;
            }
            if (answer == kFramingAckAbort)
            {
                m_log.event("ack-abort-received");
                return SendResult::AckAbort;
            }
            if (answer == kFramingNak)
            {
                m_log.event("nak-received");
                break;
            }
            if (answer == kFramingPing)
            {
                m_log.event("ping");
                answerPing();
                // The ping is answered here, but the frame is given up; the caller learns that the
                // host turned to something else.
                return SendResult::Ping;
            }
            if (answer == kFramingCommand || answer == kFramingData)
            {
                m_log.event("frame-while-waiting type=0x%x", answer);
                // Put back whole, so that the next receive finds this frame from its start byte.
                unread(kFramingStart, static_cast<uint8_t>(answer));
                return SendResult::Interrupted;
            }
            if (answer < 0)
            {
                m_log.event("frame-incomplete");
                continue;
            }
            m_log.event("unexpected-type type=0x%x", static_cast<unsigned int>(answer));
        }
    }
    m_log.event("resend-limit");
    return SendResult::NoAnswer;
}

bool FramingEngine::pingHost()
{
    m_log.event("host-ping-sent");
    const uint8_t ping[2] = {kFramingStart, kFramingPing};
    writePacket(ping, sizeof(ping));
    uint8_t response[kPingResponseSize] = {kFramingStart};
    // hunt has consumed the start byte, which is why it is preset in the array and reading resumes
    // at index 1.
    if (!hunt(kAckTimeoutMs) || !readBytes(response + 1, kPingResponseSize - 1) ||
        response[1] != kFramingPingResponse)
    {
        m_log.event("host-ping-timeout");
        return false;
    }
    uint32_t version = uint32_t(response[2]) | uint32_t(response[3]) << 8 | uint32_t(response[4]) << 16 |
                       uint32_t(response[5]) << 24;
    // The CRC result is only logged: a response with a bad one still counts as an answer.
    bool crcGood = crc16_compute(response, 8) == le16(response + 8);
    m_log.event("host-ping-response version=0x%x options=0x%x crc=%s", version, le16(response + 6),
                crcGood ? "ok" : "bad");
    return true;
}
} // namespace simtarget
