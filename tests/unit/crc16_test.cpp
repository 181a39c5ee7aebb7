/*
 * Checks a 16-bit CRC with polynomial 0x1021 and a start value of 0 in three ways: against fixed
 * values, against the same bytes fed in pieces, and against a slow bitwise calculation kept here
 * as a reference. The one-shot function and the sequence of init, update and finalize must give
 * the same result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crc16.h"

namespace
{
// A list of characters and not a string literal, so there is no closing zero and sizeof gives the
// 9 bytes wanted.
const uint8_t kCheckInput[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };

std::vector<uint8_t> text(const char *chars)
{
    // The closing zero is left out, as it would change the CRC.
    return std::vector<uint8_t>(chars, chars + std::strlen(chars));
}

std::vector<uint8_t> everyByteValue()
{
    std::vector<uint8_t> bytes;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int value = 0; value < 256; ++value)
    {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The polynomial shifted in bit by bit, as the definition reads.
uint16_t bitByBit(const std::vector<uint8_t> &bytes)
{
    uint32_t crc = 0;
    for (uint8_t byte : bytes)
    {
        // The byte enters at the top of the 16-bit value, since the highest bit is handled first.
        crc ^= static_cast<uint32_t>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
        {
            // For the byte 0x01 the value starts as 0x0100 and seven shifts make it 0x8000. The
            // eighth finds the top bit set, the mask drops the bit shifted out, and 0x1021
            // remains, as in the table of known values.
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
    }
    return static_cast<uint16_t>(crc);
}

uint16_t incremental(const std::vector<std::vector<uint8_t>> &pieces)
{
    crc16_data_t state;
    crc16_init(&state);
    for (const std::vector<uint8_t> &piece : pieces)
    {
        crc16_update(&state, piece.data(), static_cast<uint32_t>(piece.size()));
    }
    // Starts at a value none of the tests expect, so a result that was not written would show.
    uint16_t crc = 0xFFFF;
    crc16_finalize(&state, &crc);
    return crc;
}

TEST(Crc16, KnownValues)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> input;
        uint16_t crc;
    };
    const Case cases[] = {
        { "XMODEM check value", std::vector<uint8_t>(kCheckInput, kCheckInput + sizeof(kCheckInput)), 0x31C3 },
        { "empty input", {}, 0x0000 },
        { "single zero byte", { 0x00 }, 0x0000 },
        { "single byte", { 0x01 }, 0x1021 },
        { "letter A", { 'A' }, 0x58E5 },
        { "abc", { 'a', 'b', 'c' }, 0x9DD6 },
        { "a sentence", text("The quick brown fox jumps over the lazy dog"), 0xF0C8 },
        { "every byte value once", everyByteValue(), 0x7E55 },
        { "a full data packet of erased flash", std::vector<uint8_t>(32, 0xFF), 0x84B4 },
        // A command frame: header, then the payload, with the CRC field left out.
        { "command frame", { 0x5A, 0xA4, 0x08, 0x00, 0x07, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 }, 0xD473 },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // For the empty input data() may be null, so a length of 0 must be accepted with such a
        // pointer.
        EXPECT_EQ(c.crc, crc16_compute(c.input.data(), static_cast<uint32_t>(c.input.size())));
        EXPECT_EQ(c.crc, incremental({ c.input }));
    }
}

TEST(Crc16, InitStartsFromZeroWhateverTheStateHeld)
{
    crc16_data_t state;
    // A leftover value that init must overwrite; a state that happened to be zero would hide a
    // missing reset.
    state.currentCrc = 0xBEEF;
    crc16_init(&state);
    EXPECT_EQ(0, state.currentCrc);
}

TEST(Crc16, IncrementalUpdateEqualsOneShotAtEverySplit)
{
    const std::vector<uint8_t> all(kCheckInput, kCheckInput + sizeof(kCheckInput));
    // Both ends are included, so the first and last rounds pass an empty piece, which must leave
    // the state unchanged.
    for (size_t split = 0; split <= all.size(); ++split)
    {
        SCOPED_TRACE(split);
        const std::vector<uint8_t> head(all.begin(), all.begin() + split);
        const std::vector<uint8_t> tail(all.begin() + split, all.end());
        EXPECT_EQ(0x31C3, incremental({ head, tail }));
    }

    std::vector<std::vector<uint8_t>> bytes;
    for (uint8_t byte : all)
    {
        bytes.push_back({ byte });
    }
    EXPECT_EQ(0x31C3, incremental(bytes));
}
TEST(Crc16, EqualsTheBitByBitDefinitionForEveryByteAfterEveryState)
{
    // Every byte value after every leading byte reaches every table entry from a
    // non-zero state, which a wrong entry or a wrong index would not survive.
    for (int first = 0; first < 256; ++first)
    {
        for (int second = 0; second < 256; ++second)
        {
            const std::vector<uint8_t> bytes = { static_cast<uint8_t>(first), static_cast<uint8_t>(second) };
            // A fatal check stops at the first mismatch, where a wrong table could otherwise print
            // up to 65536 failures.
            ASSERT_EQ(bitByBit(bytes), crc16_compute(bytes.data(), 2)) << first << " " << second;
        }
    }
}
} // namespace
