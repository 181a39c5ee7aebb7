// Follows the framing of one direction's byte stream as its sender wrote it, so
// that every byte the proxy changes can be named: a start byte, a packet type,
// the length, CRC or payload of a command or data frame, or a byte of a sync
// packet or of the ping exchange.
#ifndef FAULTPROXY_FRAME_TRACKER_H
#define FAULTPROXY_FRAME_TRACKER_H

#include <cstdint>

namespace faultproxy
{
constexpr uint8_t kStartByte = 0x5A;
constexpr uint8_t kTypeAck = 0xA1;
constexpr uint8_t kTypeNak = 0xA2;
constexpr uint8_t kTypeAckAbort = 0xA3;
constexpr uint8_t kTypeCommand = 0xA4;
constexpr uint8_t kTypeData = 0xA5;
constexpr uint8_t kTypePing = 0xA6;
constexpr uint8_t kTypePingResponse = 0xA7;

enum class FrameKind
{
    Unknown, // not known yet (a start byte), or a packet type no peer sends
    Sync,    // Ack, Nak or AckAbort
    Ping,
    PingResponse,
    Command,
    Data,
};

enum class ByteRole
{
    Between, // outside any frame
    Start,
    Type,
    Length,
    Crc,
    Payload, // of a command or data frame
    Body,    // version, options and CRC of a ping response
};

struct BytePlace
{
    ByteRole role = ByteRole::Between;
    FrameKind frame = FrameKind::Unknown;
    bool endsFrame = false;
};

const char *frameKindName(FrameKind kind);
const char *byteRoleName(ByteRole role);
// Whether damage to a byte there fails the frame's CRC check at the receiver.
bool isCheckedByCrc(const BytePlace &place);
bool isPingExchange(FrameKind kind);

class FrameTracker
{
public:
    // The place of the next byte of the stream.
    BytePlace next(uint8_t byte);

private:
    enum class State
    {
        Hunt,
        Type,
        Header,
        Payload,
        PingBody,
    };

    BytePlace afterType(uint8_t type);
    BytePlace inHeader(uint8_t byte);
    BytePlace inside(ByteRole role);

    State m_state = State::Hunt;
    FrameKind m_frame = FrameKind::Unknown;
    uint8_t m_header[4] = {};
    uint32_t m_headerCount = 0;
    uint32_t m_left = 0;
};
} // namespace faultproxy

#endif
