// The layouts of command and response packets as they travel in a frame's
// payload, shared by the commands that build and read them and the data phases
// that send them.
#ifndef ORVO_PACKETS_H
#define ORVO_PACKETS_H

#include <cstdint>
#include <cstring>

namespace orvo
{
// All multi-byte fields are 32-bit little-endian words; a packet holds the
// 4-byte header and at most 7 parameters.
struct CommandPacketHeader
{
    uint8_t tag;
    uint8_t flags;
    uint8_t reserved;
    uint8_t parameterCount;
};

struct GenericResponsePacket
{
    CommandPacketHeader commandPacket;
    uint32_t status;
    uint32_t commandTag;
};

struct ReadMemoryResponsePacket
{
    CommandPacketHeader commandPacket;
    uint32_t status;
    uint32_t dataByteCount;
};

struct GetPropertyResponsePacket
{
    CommandPacketHeader commandPacket;
    uint32_t status;
    uint32_t propertyValues[6];
};

struct FlashReadOnceResponsePacket
{
    CommandPacketHeader commandPacket;
    uint32_t status;
    uint32_t byteCount;
    uint32_t data[5];
};

struct FlashReadResourceResponsePacket
{
    CommandPacketHeader commandPacket;
    uint32_t status;
    uint32_t dataByteCount;
};

// Response packets are read in place from the packetizer's buffer. These copy a
// layout out of raw bytes so that no alignment is assumed of that buffer.
template <typename T>
inline T readPacketAs(const uint8_t *packet)
{
    T value;
    std::memcpy(&value, packet, sizeof(T));
    return value;
}
} // namespace orvo

#endif
