// Small byte helpers shared by the tests: counted and seeded random bytes,
// response packets, framed packets, file contents.
#ifndef NAVRIX_TESTS_TESTBYTES_H
#define NAVRIX_TESTS_TESTBYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crc16.h"

namespace testsupport
{
// `size` bytes counting up from `first`, wrapping after 0xFF.
inline std::vector<uint8_t> counting(size_t size, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// `count` bytes of a seeded generator, the same for the same seed on every run.
inline std::vector<uint8_t> randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes)
    {
        b = static_cast<uint8_t>(generator());
    }
    return bytes;
}

// The same bytes as a string, as file contents are written by the process helpers.
inline std::string randomText(size_t count, unsigned seed)
{
    const std::vector<uint8_t> bytes = randomBytes(count, seed);
    return std::string(bytes.begin(), bytes.end());
}

// A command or data frame as a host or target puts it on the line: start byte, type,
// length and CRC-16 little-endian, then the payload. The tests' own framing, checked
// against fixed wire bytes in the packetizer's tests.
inline std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> bytes = { 0x5A, type, static_cast<uint8_t>(payload.size()),
                                   static_cast<uint8_t>(payload.size() >> 8) };
    std::vector<uint8_t> covered = bytes;
    covered.insert(covered.end(), payload.begin(), payload.end());
    const uint16_t crc = crc16_compute(covered.data(), static_cast<uint32_t>(covered.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The CRC of the frame flash-security-disable sends for a key of 16 hex digits (the
// command packet, tag 6 with two parameters, the key's words little-endian), spelled
// as a byte trace shows its two bytes in wire order: "lo hi". A trace that showed it
// would give 16 bits of the key away.
inline std::string securityDisableCrcAsTraced(const std::string &key)
{
    std::vector<uint8_t> payload = { 0x06, 0x00, 0x00, 0x02 };
    for (size_t word = 0; word < 16; word += 8)
    {
        const uint32_t value = static_cast<uint32_t>(std::stoul(key.substr(word, 8), nullptr, 16));
        for (int shift = 0; shift < 32; shift += 8)
        {
            payload.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    const std::vector<uint8_t> bytes = frame(0xA4, payload);
    char text[6];
    std::snprintf(text, sizeof(text), "%02x %02x", bytes[4], bytes[5]);
    return text;
}

// A packet whose four header bytes are given as they are, so that flags and a parameter
// count that lies can be set too, followed by the words little-endian.
inline std::vector<uint8_t> rawResponse(uint8_t tag, uint8_t flags, uint8_t parameterCount,
                                        const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes{ tag, flags, 0, parameterCount };
    for (uint32_t word : words)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// The whole contents of a file, empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace testsupport

#endif
