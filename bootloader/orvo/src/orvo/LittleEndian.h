// Little-endian fields in byte buffers: the framing's length, CRC and ping words,
// and the bus-bridge adapter's counts and parameters, whatever the host's order.
#ifndef ORVO_LITTLEENDIAN_H
#define ORVO_LITTLEENDIAN_H

#include <cstdint>

namespace orvo
{
inline uint16_t readLittleEndian16(const uint8_t *bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t readLittleEndian32(const uint8_t *bytes)
{
    return static_cast<uint32_t>(readLittleEndian16(bytes)) |
           (static_cast<uint32_t>(readLittleEndian16(bytes + 2)) << 16);
}

inline void writeLittleEndian16(uint8_t *bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeLittleEndian32(uint8_t *bytes, uint32_t value)
{
    writeLittleEndian16(bytes, static_cast<uint16_t>(value));
    writeLittleEndian16(bytes + 2, static_cast<uint16_t>(value >> 16));
}
} // namespace orvo

#endif
