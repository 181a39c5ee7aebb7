/*
 * Pins down how the helpers for numbers, text and sizes treat odd input such as empty text,
 * trailing characters and values out of range. Each test calls its helper directly, mostly over a
 * table of cases, and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "orvo/utils.h"

namespace
{
// The prefix selects the base, so "0x1F" is read as hexadecimal and "017" as octal, giving 15. A
// caller has to check the result, not the value: "12abc" returns false but stores 12, while "" and
// "-1" store nothing.
TEST(UtilsStringtoui, AcceptsAndRefuses)
{
    struct Case
    {
        const char *text;
        bool ok;
        uint32_t value; // what is stored, also on failure
    };
    // A pattern that no row produces by conversion, so an output left alone can be told from a
    // stored 0.
    const uint32_t untouched = 0xDEADBEEF;
    const Case cases[] = {
        {"0x1F", true, 31},
        {"017", true, 15},
        {"42", true, 42},
        {"+7", true, 7},
        {"0xFFFFFFFF", true, 4294967295u},
        // No overflow check: the low 32 bits are kept.
        {"4294967296", true, 0},
        {"99999999999999999999999", true, 0xFFFFFFFFu},
        // The minus test looks at the first character only.
        {" -1", true, 4294967295u},
        {"", false, untouched},
        {"-1", false, untouched},
        // Trailing characters fail the conversion but the numeric start is kept.
        {"12abc", false, 12},
        {"0x", false, 0},
        {"1.5", false, 1},
    };
    for (const Case &c : cases)
    {
        // Set anew for each row, or the result of the row before would hide a missing write.
        uint32_t value = untouched;
        EXPECT_EQ(c.ok, utils::stringtoui(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST(UtilsStringtoi, TakesNegativeNumbers)
{
    int32_t value = 0;
    EXPECT_TRUE(utils::stringtoi("-5", value));
    EXPECT_EQ(-5, value);
    EXPECT_TRUE(utils::stringtoi("0x10", value));
    EXPECT_EQ(16, value);
    EXPECT_FALSE(utils::stringtoi("", value));
    EXPECT_FALSE(utils::stringtoi("5x", value));
}

// There is no success flag, so a 0 may mean the number zero or text without a number.
TEST(UtilsLenient, LongestNumericStartCounts)
{
    struct Case
    {
        const char *text;
        uint32_t value;
    };
    const Case cases[] = {
        {"0x1000x", 0x1000}, {"abc", 0},   {"", 0},       {"010", 8},
        {"-1", 0xFFFFFFFF},  {"12abc", 12}, {"0x1ffffffff", 0xFFFFFFFF},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.value, utils::lenient_stoui(c.text)) << c.text;
    }
}

// Zero can signal refusal because the valid range starts at 1. A leading 0 does not mean octal
// here: "010" gives 10, where lenient_stoui gives 8. The value 4294967297 is 2^32 + 1 and would
// become 1 if it were cut to 32 bits before the range check.
TEST(UtilsPositiveDecimal, ReadsLikeAtoiButOnlyWithinOneToMax)
{
    struct Case
    {
        const char *text;
        long max;
        int value; // 0: refused
    };
    const Case cases[] = {
        {"115200", 2147483647, 115200}, {" +5", 65535, 5}, {"12abc", 65535, 12}, {"010", 65535, 10},
        {"65535", 65535, 65535},        {"65536", 65535, 0}, {"0", 65535, 0},   {"-3", 65535, 0},
        {"abc", 65535, 0},              {"", 65535, 0},
        // Too large for a long: refused, never wrapped into a small valid number.
        {"99999999999999999999", 2147483647, 0}, {"4294967297", 2147483647, 0},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.value, utils::positive_decimal(c.text, c.max)) << c.text;
    }
}

TEST(UtilsHexSlice, ReadsUpToEightHexCharacters)
{
    // The arguments are the start position and the number of characters, so the same text gives
    // two 32-bit halves.
    EXPECT_EQ(0xA5C3E1F7u, utils::hex_slice("A5C3E1F7B9D2846E", 0, 8));
    EXPECT_EQ(0xB9D2846Eu, utils::hex_slice("A5C3E1F7B9D2846E", 8, 8));
    // Stops at the first non-hex character.
    EXPECT_EQ(0xA5Cu, utils::hex_slice("A5CxE1F7", 0, 8));
    // Starting right at the end of the text is allowed and gives 0.
    EXPECT_EQ(0u, utils::hex_slice("12345678", 8, 8));
    // A leading "0x" is skipped and does not stop the reading at the x.
    EXPECT_EQ(0x12u, utils::hex_slice("0x12", 0, 8));
}

// A separator ends a field instead of starting a new one, so "a," has one field and "," has a
// single empty one. Empty fields at the start or in the middle are kept.
TEST(UtilsSplit, FieldsLikeALineReader)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "", "c"}), utils::string_split("a,,c", ','));
    EXPECT_EQ((V{"a"}), utils::string_split("a,", ','));
    EXPECT_EQ((V{""}), utils::string_split(",", ','));
    EXPECT_EQ((V{}), utils::string_split("", ','));
    EXPECT_EQ((V{"", "b"}), utils::string_split(",b", ','));

    // This form appends to the vector it is given, so a caller who wants only the new fields must
    // clear it first.
    V existing{"x"};
    utils::split("y,z", ',', existing);
    EXPECT_EQ((V{"x", "y", "z"}), existing);
}

TEST(UtilsStartsWith, ComparesThePrefixExactly)
{
    struct Case
    {
        const char *text;
        const char *prefix;
        bool expected;
    };
    const Case cases[] = {
        {"can0", "can", true},     {"can", "can", true},         {"ca", "can", false},
        {"CAN1", "can", false},    {"vcan0", "can", false},      {"configure", "config", true},
        {"conf", "config", false}, {"", "", true},               {"spi", "", true},
        {"", "s", false},          {"i2c,0x10", "i2c", true},    {"gpio", "gpio,", false},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(utils::starts_with(c.text, c.prefix), c.expected) << '"' << c.text << "\" \"" << c.prefix << '"';
    }
}

TEST(UtilsStringHex, KeepsOnlyHexDigits)
{
    EXPECT_EQ("11223344", utils::string_hex("{{11 22 33 44}}"));
    // Only the x and the G are dropped; the 0 of the prefix is a hex digit and stays.
    EXPECT_EQ("01", utils::string_hex("0x1G"));
    EXPECT_EQ("", utils::string_hex("{{}}"));
}

// Exact multiples are printed without decimals, others with three. 1048577 is one byte over 1 MB,
// so it shows as "1.000 MB" and not as "1 MB".
TEST(UtilsScaleBytes, ReadableUnits)
{
    struct Case
    {
        uint64_t size;
        const char *text;
    };
    const Case cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},   {1024, "1 KB"},
        {1536, "1.500 KB"},      {2048, "2 KB"},         {1048576, "1 MB"},
        {1048577, "1.000 MB"},   {1073741824, "1 GB"},   {1073741825, "1.000 GB"},
        {4294967296ULL, "4 GB"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.text, utils::scale_bytes(c.size)) << c.size;
    }
}

TEST(FormatString, FormatsIntoAString)
{
    EXPECT_EQ("Read 16 of 64 bytes.", format_string("Read %d of %d bytes.", 16, 64));
    // A long result must arrive uncut. The temporary string behind c_str lives until the end of
    // the whole statement, so the pointer is valid during the call.
    EXPECT_EQ(std::string(3000, 'y'), format_string("%s", std::string(3000, 'y').c_str()));
}
} // namespace
