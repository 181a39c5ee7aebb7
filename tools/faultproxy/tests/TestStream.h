// A short stream with one frame of every kind the tracker tells apart, and the
// offsets of its bytes, shared by the proxy's tests.
#ifndef FAULTPROXY_TEST_STREAM_H
#define FAULTPROXY_TEST_STREAM_H

#include <cstdint>
#include <vector>

namespace faultproxy
{
// 0-1 ping, 2-11 ping response, 12-21 command frame (4 payload bytes from 18),
// 22-23 Ack, 24-31 data frame (2 payload bytes from 30).
inline std::vector<uint8_t> mixedStream()
{
    return {
        0x5A, 0xA6,                                                 // ping
        0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0x12, 0x34, // ping response
        0x5A, 0xA4, 0x04, 0x00, 0x9C, 0x1E, 0x0B, 0x00, 0x00, 0x01, // command frame
        0x5A, 0xA1,                                                 // Ack
        0x5A, 0xA5, 0x02, 0x00, 0x77, 0x88, 0x5A, 0x42,             // data frame
    };
}

constexpr uint64_t kPingResponseStart = 2;
constexpr uint64_t kCommandStart = 12;
constexpr uint64_t kAckStart = 22;
constexpr uint64_t kLastByte = 31;
} // namespace faultproxy

#endif
