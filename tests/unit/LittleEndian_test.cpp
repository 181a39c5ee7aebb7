#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvo/LittleEndian.h"

using namespace orvo;

namespace
{
TEST(LittleEndian, LowByteFirstBothWaysAndNothingBeyondTheField)
{
    const struct
    {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { 0x00000000, { 0x00, 0x00, 0x00, 0x00 } },
        { 0x50010203, { 0x03, 0x02, 0x01, 0x50 } },
        { 0x80000001, { 0x01, 0x00, 0x00, 0x80 } },
        { 0xFFFFFFFF, { 0xFF, 0xFF, 0xFF, 0xFF } },
    };
    for (const auto &c : cases)
    {
        // A guard byte on each side shows a write that strays out of its field.
        std::vector<uint8_t> buffer(6, 0xEE);
        writeLittleEndian32(&buffer[1], c.value);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 5), c.bytes) << std::hex << c.value;
        EXPECT_EQ(buffer.front(), 0xEE);
        EXPECT_EQ(buffer.back(), 0xEE);
        EXPECT_EQ(readLittleEndian32(c.bytes.data()), c.value);

        std::vector<uint8_t> half(4, 0xEE);
        writeLittleEndian16(&half[1], static_cast<uint16_t>(c.value));
        EXPECT_EQ(std::vector<uint8_t>({ 0xEE, c.bytes[0], c.bytes[1], 0xEE }), half) << std::hex << c.value;
        EXPECT_EQ(readLittleEndian16(c.bytes.data()), static_cast<uint16_t>(c.value));
    }
}
} // namespace
