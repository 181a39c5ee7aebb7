/*
 * Names each byte of a one-way stream by running a small state machine over it, one byte per call.
 * A start byte moves it from hunting to the type. The type then closes the frame at once, opens a
 * fixed-size body, or opens a four-byte header whose length tells how many payload bytes follow.
 * State carries over between calls, so each byte has to be passed exactly once and in order. The
 * free functions turn places into text and into the groups that the damage classes rest on.
 */
#include "FrameTracker.h"

namespace faultproxy
{
namespace
{
// A ping response is the start byte, the type and eight more bytes.
constexpr uint32_t kPingBodySize = 8;
constexpr uint32_t kHeaderFieldSize = 4;
} // namespace

const char *frameKindName(FrameKind kind)
{
    switch (kind)
    {
        case FrameKind::Sync:
            return "sync";
        case FrameKind::Ping:
            return "ping";
        case FrameKind::PingResponse:
            return "ping-response";
        case FrameKind::Command:
            return "command";
        case FrameKind::Data:
            return "data";
        case FrameKind::Unknown:
            break;
    }
    return "unknown";
}

const char *byteRoleName(ByteRole role)
{
    switch (role)
    {
        case ByteRole::Start:
            return "start";
        case ByteRole::Type:
            return "type";
        case ByteRole::Length:
            return "length";
        case ByteRole::Crc:
            return "crc";
        case ByteRole::Payload:
            return "payload";
        case ByteRole::Body:
            return "body";
        case ByteRole::Between:
            break;
    }
    return "between";
}

// Start and type bytes give false even in a command or data frame, and so does the body of a ping
// response, although that body holds a CRC of its own.
bool isCheckedByCrc(const BytePlace &place)
{
    const bool framed = place.frame == FrameKind::Command || place.frame == FrameKind::Data;
    const bool checked =
        place.role == ByteRole::Length || place.role == ByteRole::Crc || place.role == ByteRole::Payload;
    return framed && checked;
}

bool isPingExchange(FrameKind kind)
{
    return kind == FrameKind::Ping || kind == FrameKind::PingResponse;
}

BytePlace FrameTracker::next(uint8_t byte)
{
    switch (m_state)
    {
        case State::Hunt:
            if (byte != kStartByte)
            {
                return BytePlace{};
            }
            m_state = State::Type;
            return BytePlace{ByteRole::Start, FrameKind::Unknown, false};
        case State::Type:
            return afterType(byte);
        case State::Header:
            return inHeader(byte);
        case State::Payload:
            return inside(ByteRole::Payload);
        case State::PingBody:
            return inside(ByteRole::Body);
    }
    return BytePlace{};
}

BytePlace FrameTracker::afterType(uint8_t type)
{
    switch (type)
    {
        case kTypeAck:
        case kTypeNak:
        case kTypeAckAbort:
            m_state = State::Hunt;
            return BytePlace{ByteRole::Type, FrameKind::Sync, true};
        case kTypePing:
            m_state = State::Hunt;
            return BytePlace{ByteRole::Type, FrameKind::Ping, true};
        case kTypePingResponse:
            m_state = State::PingBody;
            m_frame = FrameKind::PingResponse;
            m_left = kPingBodySize;
            return BytePlace{ByteRole::Type, m_frame, false};
        case kTypeCommand:
        case kTypeData:
            m_state = State::Header;
            m_frame = type == kTypeCommand ? FrameKind::Command : FrameKind::Data;
            // The counter still stands at 4 after an earlier frame; without the reset inHeader()
            // would write past the end of m_header.
            m_headerCount = 0;
            return BytePlace{ByteRole::Type, m_frame, false};
        // The byte is not looked at again as a possible start: in 5A 5A A4 the second 5A is an
        // Unknown type that ends the frame, and A4 then falls between frames.
        default:
            m_state = State::Hunt;
            return BytePlace{ByteRole::Type, FrameKind::Unknown, true};
    }
}

BytePlace FrameTracker::inHeader(uint8_t byte)
{
    const ByteRole role = m_headerCount < 2 ? ByteRole::Length : ByteRole::Crc;
    m_header[m_headerCount++] = byte;
    if (m_headerCount < kHeaderFieldSize)
    {
        return BytePlace{role, m_frame, false};
    }
    // The length the sender declared is what follows, whatever a receiver makes of it.
    m_left = static_cast<uint32_t>(m_header[0] | (m_header[1] << 8));
    // A frame without payload ends on its last CRC byte. Entering Payload with 0 left would make
    // inside() wrap the counter round to its largest value.
    if (m_left == 0)
    {
        m_state = State::Hunt;
        return BytePlace{role, m_frame, true};
    }
    m_state = State::Payload;
    return BytePlace{role, m_frame, false};
}

BytePlace FrameTracker::inside(ByteRole role)
{
    // At least one byte must be left here; afterType() and inHeader() see to that before they
    // enter a counted state.
    --m_left;
    const bool ends = m_left == 0;
    if (ends)
    {
        m_state = State::Hunt;
    }
    return BytePlace{role, m_frame, ends};
}
} // namespace faultproxy
