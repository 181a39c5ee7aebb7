/*
 * Checks how the words of the get-property and set-property commands become packets, and how a
 * target's reply becomes response values, detail text and log lines. A command is built from
 * words, init() accepts or refuses them, and sendTo() then runs the exchange against a scripted
 * packetizer that records what was written and hands back a queued reply. The reply has to be
 * queued before sendTo(), because the exchange is finished when that call returns. Most tests walk
 * a table and take a new packetizer per row, so that written()[0] belongs to that row. The log
 * capture lives as long as the test, so tables that compare log lines clear it first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScriptedPacketizer.h"
#include "TestBytes.h"
#include "orvo/PropertyCommands.h"

using namespace orvo;
using testsupport::LogCapture;
using testsupport::rawResponse;

namespace
{
typedef ScriptedPacketizer::bytes_t bytes_t;

// Puts the command name in front of the arguments, so the name counts as a word: two arguments
// give init() a vector of three.
string_vector_t words(const char *command, const std::vector<std::string> &args)
{
    string_vector_t result{ command };
    result.insert(result.end(), args.begin(), args.end());
    return result;
}

class PropertyCommandTest : public ::testing::Test
{
protected:
    // Answers a get-property for `args` with status 0 and `values`.
    GetProperty runGetProperty(ScriptedPacketizer &packetizer, const std::vector<std::string> &args,
                               const std::vector<uint32_t> &values)
    {
        GetProperty command(words("get-property", args));
        // A non-fatal EXPECT is needed here, because the ASSERT macros return without a value and
        // do not compile in a function that returns a command.
        EXPECT_TRUE(command.init());
        std::vector<uint32_t> responseWords{ kStatus_Success };
        responseWords.insert(responseWords.end(), values.begin(), values.end());
        // The declared parameter count covers the status word as well as the values: one value
        // gives a count of 2. The count is a single byte in the packet, hence the cast.
        packetizer.queueReply(rawResponse(kCommandTag_GetPropertyResponse, 0,
                                          static_cast<uint8_t>(responseWords.size()), responseWords));
        command.sendTo(packetizer);
        return command;
    }

    std::vector<std::string> linesAt(Logger::log_level_t level) const { return m_logger.lines(level); }

    ScriptedPacketizer m_packetizer;
    // Captures from debug level up, because the line that reports a successful response is logged
    // at that level.
    LogCapture m_logger{ Logger::kDebug };
};

// No reply is queued here. The packet is recorded before the missing answer matters, so the test
// looks at the written bytes and ignores the outcome of the exchange.
TEST_F(PropertyCommandTest, GetPropertyWordsSelectTheTagAndMemoryIdSent)
{
    struct Case
    {
        std::vector<std::string> args;
        uint32_t tag;
        uint32_t memoryId;
    };
    // A property may be given by number or by its exact name, and a word that matches neither goes
    // out as tag 255 instead of being refused. The memory id is parsed leniently: "0x10" is 16,
    // "010" is octal 8, "7abc" stops at 7, and both the empty word and "-1" become 0.
    const Case cases[] = {
        { { "1" }, 1, 0 },
        { { "0x1" }, 1, 0 },
        { { "current-version" }, 1, 0 },
        { { "reserved" }, 9, 0 },
        { { "external-memory-attributes" }, 25, 0 },
        { { "30" }, 255, 0 },
        { { "Current-Version" }, 255, 0 },
        { { "invalid-property" }, 255, 0 },
        { { "0x101" }, 255, 0 }, // no property has the tag 257
        { { "25", "1" }, 25, 1 },
        { { "25", "0x10" }, 25, 16 },
        { { "25", "010" }, 25, 8 },
        { { "25", "7abc" }, 25, 7 },
        { { "25", "" }, 25, 0 },
        { { "25", "-1" }, 25, 0 },
    };
    for (const Case &c : cases)
    {
        const std::string label = ::testing::PrintToString(c.args);
        ScriptedPacketizer packetizer;
        GetProperty command(words("get-property", c.args));
        ASSERT_TRUE(command.init()) << label;
        command.sendTo(packetizer);

        // Fatal on purpose: the next line indexes the list, which would be out of bounds if
        // nothing had been written.
        ASSERT_EQ(1u, packetizer.written().size()) << label;
        const ScriptedPacketizer::WrittenPacket &packet = packetizer.written()[0];
        EXPECT_EQ(kPacketType_Command, packet.type) << label;
        // The header holds the command tag 7 first and the parameter count last. The count is 2
        // even when no memory id was typed, since the id is then sent as 0.
        EXPECT_EQ((bytes_t{ 7, 0, 0, 2 }), bytes_t(packet.bytes.begin(), packet.bytes.begin() + 4)) << label;
        // Four header bytes and two parameters of four bytes make 12.
        EXPECT_EQ(12u, packet.bytes.size()) << label;
        EXPECT_EQ(c.tag, packetizer.commandParameter(0)) << label;
        EXPECT_EQ(c.memoryId, packetizer.commandParameter(1)) << label;
    }
}

// The limits include the command name. No argument gives one word and three arguments give four,
// which are the counts just below and just above the accepted range.
TEST_F(PropertyCommandTest, GetPropertyNeedsTwoOrThreeWords)
{
    EXPECT_FALSE(GetProperty(words("get-property", {})).init());
    EXPECT_FALSE(GetProperty(words("get-property", { "1", "0", "extra" })).init());
}

// Tag 0 is answered from the host's own table. No reply is queued, and both the written packets
// and the read count must stay at zero.
TEST_F(PropertyCommandTest, ListPropertiesPrintsTheTableAndSendsNothing)
{
    // "0x0" shows that the parsed number decides, not the spelling of the word.
    for (const char *tagWord : { "0", "list-properties", "0x0" })
    {
        // The capture is shared by the three rounds; without this the second round would count 54
        // lines instead of 27.
        m_logger.clear();
        ScriptedPacketizer packetizer;
        GetProperty command(words("get-property", { tagWord }));
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);

        EXPECT_TRUE(packetizer.written().empty()) << tagWord;
        EXPECT_EQ(0u, packetizer.readCount()) << tagWord;
        EXPECT_EQ((uint32_vector_t{ kStatus_NoResponseExpected }), *command.getResponseValues()) << tagWord;
        const std::vector<std::string> lines = linesAt(Logger::kInfo);
        // One heading and the 26 tags from 0 to 25 make 27 lines, so tag n stands at index n + 1:
        // tag 9 at 10 and tag 25 at 26.
        ASSERT_EQ(27u, lines.size()) << tagWord;
        EXPECT_EQ("The possible properties for the get-property command are\n", lines[0]);
        EXPECT_EQ("    0 or 'list-properties'\n", lines[1]);
        EXPECT_EQ("    9 or 'reserved'\n", lines[10]);
        EXPECT_EQ("    23 or 'qspi/otfad-init-status'\n", lines[24]);
        EXPECT_EQ("    25 or 'external-memory-attributes'\n", lines[26]);
    }
}

// Feeds a successful reply for each row and compares the sentence built from it. The raw values
// are compared too, because they must be kept even where no sentence exists.
TEST_F(PropertyCommandTest, DetailTextOfEveryProperty)
{
    struct Case
    {
        // The second word matters for tag 25: memory id 1 is named QuadSPI in the text, while the
        // id 0 that stands for a missing word gives UNKNOWN.
        std::vector<std::string> args;
        // The words after the status. A bit mask lists the names of its set bits in ascending
        // order: 0x48 has bits 3 and 6, which are CAN and USB DFU. For tag 25 the first word holds
        // flags that select the parts printed, so 0x3 shows the start address and total size, and
        // 0x1F adds page, sector and block size.
        std::vector<uint32_t> values;
        // An empty string means that the reply was accepted but has no sentence: the reserved tag
        // 9, an unknown property, or tag 25 with no flag set.
        const char *expected;
    };
    // Version words split into bytes, so 0x50010203 is the letter P (0x50) and then 1.2.3. Byte
    // sizes are scaled by 1024, so 1536 prints as 1.500 KB. The total size of tag 25 is already in
    // KB, so 0x2000 is 8192 KB, or 8 MB. A region ends at its last byte: 0x0-0x3FF is 1 KB.
    const Case cases[] = {
        { { "1" }, { 0x50010203 }, "Current Version = P1.2.3" },
        { { "2" }, { 0x7 }, "Available Peripherals = UART, I2C Slave, SPI Slave" },
        { { "2" }, { 0 }, "Available Peripherals = " },
        { { "2" }, { 0x48 }, "Available Peripherals = CAN, USB DFU" },
        { { "3" }, { 0x1000 }, "Flash Start Address = 0x00001000" },
        { { "4" }, { 0x40000 }, "Flash Size = 256 KB" },
        { { "5" }, { 1536 }, "Flash Sector Size = 1.500 KB" },
        { { "6" }, { 2 }, "Flash Block Count = 2" },
        { { "7" }, { 0x10001 }, "Available Commands = flash-erase-all, configure-quadspi" },
        { { "7" }, { 0xC0 }, "Available Commands = get-property, receive-sb-file" },
        { { "8" }, { 10400 }, "CRC Check Status = kStatus_AppCrcCheckPassed" },
        { { "8" }, { 107 }, "CRC Check Status = Unknown error code (107)" },
        { { "9" }, { 5 }, "" },
        { { "10" }, { 1 }, "Verify Writes Flag = ON" },
        { { "10" }, { 0 }, "Verify Writes Flag = OFF" },
        { { "11" }, { 32 }, "Max Packet Size = 32 bytes" },
        { { "12" }, { 0, 0, 0, 0 }, "Reserved Regions = Flash: 0x0-0x0 (0 bytes), RAM: 0x0-0x0 (0 bytes)" },
        { { "12" },
          { 0x0, 0x3FF, 0x20000000, 0x200007FF },
          "Reserved Regions = Flash: 0x0-0x3FF (1 KB), RAM: 0x20000000-0x200007FF (2 KB)" },
        { { "13" }, { 2 }, "Validate Regions Flag = ON" },
        { { "14" }, { 0x1FFF0000 }, "RAM Start Address = 0x1FFF0000" },
        { { "15" }, { 0x10000 }, "RAM Size = 64 KB" },
        { { "16" }, { 0xABCD1234 }, "System Device ID = 0xABCD1234" },
        { { "17" }, { 1 }, "Flash Security State = SECURE" },
        { { "17" }, { 0 }, "Flash Security State = UNSECURE" },
        { { "18" }, { 0x12345678, 0x9ABCDEF0, 0x1 }, "Unique Device ID = 1234 5678 9ABC DEF0 0000 0001" },
        { { "19" }, { 1 }, "Flash Access Controller (FAC) Support Flag = SUPPORTED" },
        { { "19" }, { 0 }, "Flash Access Controller (FAC) Support Flag = UNSUPPORTED" },
        { { "20" }, { 0x800 }, "Flash Access Segment Size = 2 KB" },
        { { "21" }, { 8 }, "Flash Access Segment Count = 8" },
        { { "22" }, { 0 }, "Flash read margin level = NORMAL" },
        { { "22" }, { 1 }, "Flash read margin level = USER" },
        { { "22" }, { 2 }, "Flash read margin level = FACTORY" },
        { { "22" }, { 7 }, "Flash read margin level = UNKNOWN (7)" },
        { { "23" }, { 405 }, "QSPI Init Status = QSPI Not Configured." },
        { { "24" }, { 0x4B020100 }, "Target Version = K2.1.0" },
        { { "25", "1" },
          { 0x3, 0x60000000, 0x2000, 256, 4096, 65536 },
          "QuadSPI Attributes: Start Address = 0x60000000  Total Size = 8 MB  " },
        // 4194304 KB is 4 GB: the size must not wrap at 32 bits.
        { { "25" },
          { 0x1F, 0x6800ABCD, 4194304, 256, 4096, 262144 },
          "UNKNOWN Attributes: Start Address = 0x6800abcd  Total Size = 4 GB  Page Size = 256 bytes  "
          "Sector Size = 4 KB  Block Size = 256 KB " },
        { { "25", "1" }, { 0, 1, 2, 3, 4, 5 }, "" },
        { { "30" }, { 1 }, "" },
    };
    for (const Case &c : cases)
    {
        const std::string label = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.values);
        ScriptedPacketizer packetizer;
        GetProperty command = runGetProperty(packetizer, c.args, c.values);

        uint32_vector_t expectedValues{ kStatus_Success };
        expectedValues.insert(expectedValues.end(), c.values.begin(), c.values.end());
        // The status stays in front of the values, so the response list is one longer than the
        // row's values.
        EXPECT_EQ(expectedValues, *command.getResponseValues()) << label;
        EXPECT_EQ(c.expected, command.getResponseDetails()) << label;
    }
}

// The property was typed as "0x1", yet the log line must carry the name from the property table.
TEST_F(PropertyCommandTest, SuccessIsLoggedWithThePropertyName)
{
    runGetProperty(m_packetizer, { "0x1" }, { 0x50010203 });
    // The whole list is compared, so a second line at this level would fail the test as well.
    EXPECT_EQ((std::vector<std::string>{ "Successful response to command 'get-property(current-version)'\n" }),
              linesAt(Logger::kDebug));
}

// A reply too short for its sentence, or with a bit that has no name, must raise an exception and
// not yield a shortened text.
TEST_F(PropertyCommandTest, ValuesMissingForTheTextOrBitsBeyondTheTablesAreRangeErrors)
{
    struct Case
    {
        const char *tag;
        std::vector<uint32_t> values;
    };
    // The short rows lack one or more words: three of the four region bounds for tag 12, five of
    // the six words for tag 25. The mask rows start one bit past the tables: 0x80 is bit 7 where
    // peripherals end at bit 6, and 0x20000 is bit 17 where commands end at bit 16.
    const Case cases[] = {
        { "1", {} },
        { "3", {} },
        { "12", { 0, 1, 2 } },
        { "25", { 0x1, 2, 3, 4, 5 } },
        { "25", { 0, 2, 3, 4, 5 } }, // all six words are needed even when no flag is set
        { "2", { 0x80 } },
        { "2", { 0x80000000 } },
        { "7", { 0x20000 } },
        { "7", { 0xFFFFFFFF } },
    };
    for (const Case &c : cases)
    {
        ScriptedPacketizer packetizer;
        GetProperty command(words("get-property", { c.tag }));
        ASSERT_TRUE(command.init());
        std::vector<uint32_t> responseWords{ kStatus_Success };
        responseWords.insert(responseWords.end(), c.values.begin(), c.values.end());
        packetizer.queueReply(rawResponse(kCommandTag_GetPropertyResponse, 0,
                                          static_cast<uint8_t>(responseWords.size()), responseWords));
        // Just the send is inside the macro, so an exception from building the command or the
        // reply fails the test instead of passing it. It also fixes that the error comes out of
        // sendTo() and not out of a later getter.
        EXPECT_THROW(command.sendTo(packetizer), std::out_of_range)
            << c.tag << " " << ::testing::PrintToString(c.values);
    }
}

// The header claims 255 parameters while the packet carries seven words. Reading must stop at the
// seventh, so six values follow the status.
TEST_F(PropertyCommandTest, ParameterCountBeyondThePacketIsReadOnlyToThePacketEnd)
{
    const std::vector<uint32_t> values{ 0x11112222, 0x33334444, 0x55556666, 0x77778888, 0x9999AAAA, 0xBBBBCCCC };
    std::vector<uint32_t> responseWords{ kStatus_Success };
    responseWords.insert(responseWords.end(), values.begin(), values.end());
    m_packetizer.queueReply(rawResponse(kCommandTag_GetPropertyResponse, 0, 0xFF, responseWords));

    GetProperty command(words("get-property", { "unique-device-id" }));
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    uint32_vector_t expected{ kStatus_Success };
    expected.insert(expected.end(), values.begin(), values.end());
    EXPECT_EQ(expected, *command.getResponseValues());
    // Each value prints as two groups of four digits, upper half first, and the text grows with
    // the number of values: six words give twelve groups.
    EXPECT_EQ("Unique Device ID = 1111 2222 3333 4444 5555 6666 7777 8888 9999 AAAA BBBB CCCC",
              command.getResponseDetails());
}

// The count rules over the packet's length too: the word 0x1234 is present but not declared, so it
// must not show up as a value. The status is still recorded.
TEST_F(PropertyCommandTest, ParameterCountZeroGivesNoValues)
{
    m_packetizer.queueReply(rawResponse(kCommandTag_GetPropertyResponse, 0, 0, { kStatus_Success, 0x1234 }));
    GetProperty command(words("get-property", { "unique-device-id" }));
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    EXPECT_EQ((uint32_vector_t{ kStatus_Success }), *command.getResponseValues());
    // An empty value list is no range error for this property, unlike for tag 1. The space belongs
    // to each group, so none follows the equals sign.
    EXPECT_EQ("Unique Device ID =", command.getResponseDetails());
}

TEST_F(PropertyCommandTest, ResponsesThatAreNotAnAcceptedAnswer)
{
    struct Case
    {
        const char *name;
        // False leaves the queue empty, which makes the read fail with the code 5 named in the
        // expected error.
        bool hasReply;
        bytes_t reply;
        // On a refusal just the status is kept, so the 0x1234 sent with it must not appear.
        uint32_vector_t expectedValues;
        std::vector<std::string> expectedErrors;
    };
    // A target may refuse with its own response type or with a generic response, and neither logs
    // an error. A wrong response tag or an announced data phase breaks the protocol: the success
    // status inside the packet is then ignored and replaced by kStatus_UnknownCommand.
    const Case cases[] = {
        { "no response", false, {}, { kStatus_NoResponse }, { "sendCommandGetResponse.readPacket error 5.\n" } },
        { "refused by status",
          true,
          rawResponse(kCommandTag_GetPropertyResponse, 0, 2, { kStatus_UnknownProperty, 0x1234 }),
          { kStatus_UnknownProperty },
          {} },
        { "generic refusal",
          true,
          rawResponse(kCommandTag_GenericResponse, 0, 2, { kStatus_UnknownProperty, 7 }),
          { kStatus_UnknownProperty },
          {} },
        { "wrong response tag",
          true,
          rawResponse(kCommandTag_ReadMemoryResponse, 0, 2, { kStatus_Success, 0x50010203 }),
          { kStatus_UnknownCommand },
          { "Error: expected kCommandTag_GetPropertyResponse (0xa7), received 0xa3\n" } },
        { "data phase announced",
          true,
          rawResponse(kCommandTag_GetPropertyResponse, kCommandFlag_HasDataPhase, 2, { kStatus_Success, 0x50010203 }),
          { kStatus_UnknownCommand },
          { "Error: unexpected data phase in response to command 'get-property'\n" } },
    };
    for (const Case &c : cases)
    {
        m_logger.clear();
        ScriptedPacketizer packetizer;
        if (c.hasReply)
        {
            packetizer.queueReply(c.reply);
        }
        GetProperty command(words("get-property", { "current-version" }));
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);

        EXPECT_EQ(c.expectedValues, *command.getResponseValues()) << c.name;
        EXPECT_EQ("", command.getResponseDetails()) << c.name;
        EXPECT_EQ(c.expectedErrors, linesAt(Logger::kError)) << c.name;
    }
}

// The two words are treated differently. The property is read as a leading number without a check,
// so "10x" is 10 and a name becomes 0. The value must parse, so "abc", "-1" and the empty word
// make init() fail.
TEST_F(PropertyCommandTest, SetPropertyWordsAndTheParametersSent)
{
    struct Case
    {
        std::vector<std::string> args;
        bool valid;
        uint32_t tag;
        uint32_t value;
    };
    // Numbers follow C notation here as well: "0xA" is 10 and "017" is octal 15. Rows marked
    // invalid leave the last two fields at 0, because nothing is sent for them.
    const Case cases[] = {
        { { "10", "0" }, true, 10, 0 },
        { { "0xA", "0x1" }, true, 10, 1 },
        { { "verify-writes", "1" }, true, 0, 1 },
        { { "10x", "017" }, true, 10, 15 },
        { { "10", "abc" }, false, 0, 0 },
        { { "10", "-1" }, false, 0, 0 },
        { { "10", "" }, false, 0, 0 },
        { { "10" }, false, 0, 0 },
        { { "10", "1", "2" }, false, 0, 0 },
    };
    for (const Case &c : cases)
    {
        const std::string label = ::testing::PrintToString(c.args);
        SetProperty command(words("set-property", c.args));
        ASSERT_EQ(c.valid, command.init()) << label;
        if (!c.valid)
        {
            continue;
        }
        ScriptedPacketizer packetizer;
        // A generic response names the command it answers. The tag has to be the set-property one
        // or the answer is not accepted.
        packetizer.queueGenericResponse(kStatus_Success, kCommand_SetProperty.tag);
        command.sendTo(packetizer);

        ASSERT_EQ(1u, packetizer.written().size()) << label;
        const bytes_t &bytes = packetizer.written()[0].bytes;
        // Tag 12 comes first and the parameter count 2 last; the property tag and the value follow
        // as parameters 0 and 1.
        EXPECT_EQ((bytes_t{ 12, 0, 0, 2 }), bytes_t(bytes.begin(), bytes.begin() + 4)) << label;
        EXPECT_EQ(c.tag, packetizer.commandParameter(0)) << label;
        EXPECT_EQ(c.value, packetizer.commandParameter(1)) << label;
        EXPECT_EQ((uint32_vector_t{ kStatus_Success }), *command.getResponseValues()) << label;
        EXPECT_EQ("", command.getResponseDetails()) << label;
    }
}

TEST_F(PropertyCommandTest, SetPropertyRecordsTheTargetsAnswer)
{
    struct Case
    {
        const char *name;
        bool hasReply;
        uint32_t status;
        // The command the reply claims to answer. When it is not set-property, the success status
        // in the reply is discarded and kStatus_UnknownCommand recorded.
        uint32_t answeredTag;
        uint32_t expected;
    };
    const Case cases[] = {
        { "read-only", true, kStatus_ReadOnlyProperty, kCommand_SetProperty.tag, kStatus_ReadOnlyProperty },
        { "another command answered", true, kStatus_Success, kCommand_GetProperty.tag, kStatus_UnknownCommand },
        { "no response", false, 0, 0, kStatus_NoResponse },
    };
    for (const Case &c : cases)
    {
        ScriptedPacketizer packetizer;
        if (c.hasReply)
        {
            packetizer.queueGenericResponse(c.status, c.answeredTag);
        }
        SetProperty command(words("set-property", { "10", "1" }));
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);
        EXPECT_EQ((uint32_vector_t{ c.expected }), *command.getResponseValues()) << c.name;
    }
}
} // namespace
