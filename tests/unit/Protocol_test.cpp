/*
 * Pins down the protocol's lookup tables and the rendering of version words. The parameterized
 * suites look up status messages and properties, and check the result of a miss: a null pointer
 * for a status, the entry with tag 255 for a property. The plain tests check the order that the
 * tables must keep, since ascending codes and positions that equal bit numbers or tags are easily
 * broken by inserting an entry.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "orvo/Protocol.h"

using namespace orvo;

namespace
{
struct StatusCase
{
    status_t code;
    const char *message; // null when the code has no entry
};

class StatusLookupTest : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusLookupTest, FindsTheMessageOrNothing)
{
    const StatusCase &c = GetParam();
    const std::string *message = findStatusMessage(c.code);
    // The row's null pointer selects the opposite check, so hits and misses share one table.
    if (c.message)
    {
        // Must be fatal, because the next line dereferences the pointer.
        ASSERT_NE(message, nullptr) << c.code;
        EXPECT_EQ(*message, c.message);
    }
    else
    {
        EXPECT_EQ(message, nullptr) << c.code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusLookupTest,
    ::testing::Values(StatusCase{ 0, "Success." }, StatusCase{ 1, "Failure." },
                      StatusCase{ 4, "kStatus_InvalidArgument" }, StatusCase{ 106, "kStatus_FlashUnknownProperty" },
                      StatusCase{ 108, "kStatus_FlashRegionExecuteOnly" },
                      StatusCase{ 202, "I2C Arbitration Lost error." }, StatusCase{ 407, "QSPI Command Timeout" },
                      StatusCase{ 503, "OTFAD Invalid KeyBlob." },
                      StatusCase{ 10001, "Command disallowed when security is enabled." },
                      StatusCase{ 10002, "kStatus_AbortDataPhase" },
                      StatusCase{ 10004, "No response packet from target device." },
                      StatusCase{ 10005, "No response packet from target device was expected." },
                      StatusCase{ 10113, "kStatusRomLdrSecureOnly" }, StatusCase{ 10302, "Invalid property value." },
                      StatusCase{ 10404, "kStatus_AppCrcCheckOutOfRange" },
                      StatusCase{ 10503, "No response received for command." },
                      // Not in the table: the gap at 107, the transports' time-out, past a group's end,
                      // negative codes and the terminator's own value.
                      StatusCase{ 107, nullptr }, StatusCase{ 5, nullptr }, StatusCase{ 10006, nullptr },
                      StatusCase{ 10504, nullptr }, StatusCase{ -1, nullptr },
                      StatusCase{ kStatusMessageTableTerminatorValue, nullptr }));

// Index 0 to 66 hold the codes and index 67 the terminator. A new code must go in at its sorted
// place, and the numbers here move with it.
TEST(StatusTable, HoldsSixtySevenAscendingCodesThenTheTerminator)
{
    // Starts at 1 because each round compares an entry with the one before it. The strict
    // comparison also rules out duplicate codes.
    for (size_t i = 1; i < 67; ++i)
    {
        EXPECT_LT(g_statusCodes[i - 1].status, g_statusCodes[i].status) << "entry " << i;
        EXPECT_FALSE(g_statusCodes[i].message.empty()) << "entry " << i;
    }
    EXPECT_EQ(g_statusCodes[66].status, 10503);
    EXPECT_EQ(g_statusCodes[67].status, kStatusMessageTableTerminatorValue);
    EXPECT_TRUE(g_statusCodes[67].message.empty());
}

// The top byte is an ASCII letter and the other three print as decimal numbers: 0x4B020A0F is K,
// 2, 10 and 15.
TEST(StandardVersionTest, RendersNameMajorMinorBugfix)
{
    const StandardVersion version(0x50010200u);
    EXPECT_EQ(version.toString(), "P1.2.0");
    EXPECT_EQ(version.toWord(), 0x50010200u);
    EXPECT_EQ(StandardVersion(0x4B020A0Fu).toString(), "K2.10.15");
}

TEST(StandardVersionTest, ZeroWordRendersAsNulCharacterThenZeros)
{
    // The length is given because a constructor without it would stop at the leading NUL and
    // produce an empty string. The literal is split so that the digit after \0 is not taken into
    // the octal escape. One NUL and the five characters of "0.0.0" make 6.
    const std::string expected("\0" "0.0.0", 6);
    EXPECT_EQ(StandardVersion(0u).toString(), expected);
    EXPECT_EQ(StandardVersion().toString(), expected);
}

struct PropertyByTagCase
{
    uint32_t tag;
    uint8_t expectedTag;
    const char *expectedName;
};

class PropertyByTagTest : public ::testing::TestWithParam<PropertyByTagCase>
{
};

// A miss returns a usable entry whose name can be printed, so callers test for tag 255 and not for
// null.
TEST_P(PropertyByTagTest, FindsEntryOrInvalid)
{
    const property_t property = findPropertyByTag(GetParam().tag);
    EXPECT_EQ(property.tag, GetParam().expectedTag);
    EXPECT_STREQ(property.name, GetParam().expectedName);
}

INSTANTIATE_TEST_SUITE_P(Tags, PropertyByTagTest,
                         ::testing::Values(PropertyByTagCase{ 0, 0, "list-properties" },
                                           PropertyByTagCase{ 9, 9, "reserved" },
                                           PropertyByTagCase{ 23, 23, "qspi/otfad-init-status" },
                                           PropertyByTagCase{ 25, 25, "external-memory-attributes" },
                                           PropertyByTagCase{ 26, 255, "invalid-property" },
                                           PropertyByTagCase{ 255, 255, "invalid-property" },
                                           // Only the low byte would match tag 1; the full value must not.
                                           PropertyByTagCase{ 0x101, 255, "invalid-property" }));

struct PropertyByNameCase
{
    const char *name;
    uint8_t expectedTag;
};

class PropertyByNameTest : public ::testing::TestWithParam<PropertyByNameCase>
{
};

// The comparison takes the whole name with its case: a capital letter, a trailing space or an
// empty name is a miss. "invalid-property" also gives 255, so looking it up cannot be told from a
// miss.
TEST_P(PropertyByNameTest, MatchesExactlyOrGivesInvalid)
{
    const property_t property = findPropertyByName(GetParam().name);
    EXPECT_EQ(property.tag, GetParam().expectedTag) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PropertyByNameTest,
                         ::testing::Values(PropertyByNameCase{ "current-version", 1 },
                                           PropertyByNameCase{ "reserved", 9 },
                                           PropertyByNameCase{ "qspi/otfad-init-status", 23 },
                                           PropertyByNameCase{ "external-memory-attributes", 25 },
                                           PropertyByNameCase{ "invalid-property", 255 },
                                           PropertyByNameCase{ "Current-Version", 255 },
                                           PropertyByNameCase{ "current-version ", 255 },
                                           PropertyByNameCase{ "", 255 }));

// Bit i of a mask must belong to entry i, as a mask is turned into names by position. For commands
// the tag is one more than the bit: bit 6 is mask 0x40 and tag 7. Properties start at tag 0, so
// their index is the tag itself.
TEST(ProtocolTables, BitPositionsIndexTheMaskTables)
{
    for (size_t i = 0; i < kCommands.size(); ++i)
    {
        EXPECT_EQ(kCommands[i].mask, 1u << i) << kCommands[i].name;
        EXPECT_EQ(kCommands[i].tag, i + 1) << kCommands[i].name;
    }
    for (size_t i = 0; i < kPeripherals.size(); ++i)
    {
        EXPECT_EQ(kPeripherals[i].mask, 1u << i) << kPeripherals[i].name;
    }
    for (size_t i = 0; i < kProperties.size(); ++i)
    {
        EXPECT_EQ(kProperties[i].tag, i) << kProperties[i].name;
    }
    // There are 17 commands and 7 peripherals, so these are the first positions past the end.
    // Access through at() throws there, the same exception type that get-property raises for bits
    // 17 and 7.
    EXPECT_THROW(kCommands.at(17), std::out_of_range);
    EXPECT_THROW(kPeripherals.at(7), std::out_of_range);
}
} // namespace
