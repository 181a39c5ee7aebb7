// Small byte helpers shared by the command and data-phase tests.
#ifndef NAVRIX_TESTS_TESTBYTES_H
#define NAVRIX_TESTS_TESTBYTES_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
