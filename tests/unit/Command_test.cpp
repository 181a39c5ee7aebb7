#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "LogCapture.h"
#include "TestBytes.h"
#include "orvo/Command.h"
#include "orvo/ControlCommands.h"
#include "orvo/MemoryCommands.h"
#include "orvo/PropertyCommands.h"

using namespace orvo;
using testsupport::LogCapture;
using testsupport::rawResponse;

namespace
{
// A command whose recorded response the test sets directly.
class RecordedCommand : public Command
{
public:
    RecordedCommand(const std::string &name, const uint32_vector_t &values, const std::string &details = "")
        : Command(string_vector_t{ name })
    {
        // The first value is taken as the status and the rest as response words; an empty list
        // stands for a command that has recorded nothing yet.
        m_responseValues = values;
        m_responseDetails = details;
    }
};

// The parameter count is fixed at 2: the status comes first, then the tag of the command being
// answered. With the four header bytes that makes 12 bytes.
std::vector<uint8_t> genericResponse(uint8_t tag, uint32_t status, uint32_t commandTag)
{
    return rawResponse(tag, 0, 2, { status, commandTag });
}

// ---------------------------------------------------------------- factory

struct FactoryCase
{
    string_vector_t argv;
    const std::type_info *type; // null when no command may come out
};

class CommandFactoryTest : public ::testing::TestWithParam<FactoryCase>
{
};

TEST_P(CommandFactoryTest, BuildsTheClassOfTheWordOrNothing)
{
    const FactoryCase &c = GetParam();
    // create() hands back a raw pointer that the caller owns, so it goes into a unique_ptr at once
    // and is freed on the early return too.
    std::unique_ptr<Command> command(Command::create(&c.argv));
    if (!c.type)
    {
        EXPECT_EQ(command, nullptr) << c.argv[0];
        return;
    }
    // Has to stop the test on null, because typeid applied to a dereferenced null pointer throws
    // std::bad_typeid.
    ASSERT_NE(command, nullptr) << c.argv[0];
    // Command is polymorphic, so typeid gives the class of the object itself; a sibling class that
    // happens to carry the same name would fail here.
    EXPECT_EQ(std::type_index(typeid(*command)), std::type_index(*c.type)) << c.argv[0];
    EXPECT_EQ(command->getName(), c.argv[0]);
    EXPECT_EQ(command->getArgCount(), c.argv.size());
    EXPECT_TRUE(command->getResponseValues()->empty());
}

// An unknown word and rejected arguments both come out as null, so the pointer alone does not tell
// a caller which of the two happened.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandFactoryTest,
    ::testing::Values(
        FactoryCase{ { "reset" }, &typeid(Reset) }, FactoryCase{ { "get-property", "1" }, &typeid(GetProperty) },
        FactoryCase{ { "set-property", "10", "0" }, &typeid(SetProperty) },
        FactoryCase{ { "flash-erase-region", "0", "4" }, &typeid(FlashEraseRegion) },
        FactoryCase{ { "flash-erase-all" }, &typeid(FlashEraseAll) },
        FactoryCase{ { "flash-erase-all-unsecure" }, &typeid(FlashEraseAllUnsecure) },
        FactoryCase{ { "read-memory", "0x1000", "64" }, &typeid(ReadMemory) },
        FactoryCase{ { "write-memory", "0x1000", "{{11}}" }, &typeid(WriteMemory) },
        FactoryCase{ { "fill-memory", "0x1000", "4", "0xff" }, &typeid(FillMemory) },
        FactoryCase{ { "receive-sb-file", "image.sb" }, &typeid(ReceiveSbFile) },
        FactoryCase{ { "execute", "1", "2", "3" }, &typeid(Execute) },
        FactoryCase{ { "call", "1", "2" }, &typeid(Call) },
        FactoryCase{ { "flash-security-disable", "0123456789abcdef" }, &typeid(FlashSecurityDisable) },
        FactoryCase{ { "flash-program-once", "0", "4", "12345678" }, &typeid(FlashProgramOnce) },
        FactoryCase{ { "flash-read-once", "0", "4" }, &typeid(FlashReadOnce) },
        FactoryCase{ { "flash-read-resource", "0", "4", "0" }, &typeid(FlashReadResource) },
        FactoryCase{ { "configure-quadspi", "1", "0x2000" }, &typeid(ConfigureQuadSpi) },
        // Words are compared exactly.
        FactoryCase{ { "Reset" }, nullptr }, FactoryCase{ { "get_property", "1" }, nullptr },
        FactoryCase{ { "read-memory " , "0", "4" }, nullptr }, FactoryCase{ { "" }, nullptr },
        FactoryCase{ { "ping" }, nullptr },
        // Known words whose arguments init() rejects.
        FactoryCase{ { "read-memory", "0x1000" }, nullptr },
        FactoryCase{ { "read-memory", "0x1000", "abc" }, nullptr },
        FactoryCase{ { "fill-memory", "0", "4", "1", "Word" }, nullptr },
        FactoryCase{ { "reset", "now" }, nullptr }, FactoryCase{ { "call", "1" }, nullptr }));

// ---------------------------------------------------------------- status messages

TEST(CommandStatusMessage, KnownCodesGiveTheirTextOthersTheUnknownForm)
{
    EXPECT_EQ(Command::getStatusMessage(0), "Success.");
    EXPECT_EQ(Command::getStatusMessage(10004), "No response packet from target device.");
    EXPECT_EQ(Command::getStatusMessage(10005), "No response packet from target device was expected.");
    EXPECT_EQ(Command::getStatusMessage(107), "Unknown error code (107)");
    // The code is handled as a signed number: -1 keeps its sign in the text, and 0x7FFFFFFF, the
    // largest positive 32-bit value, still prints as positive.
    EXPECT_EQ(Command::getStatusMessage(-1), "Unknown error code (-1)");
    EXPECT_EQ(Command::getStatusMessage(0x7FFFFFFF), "Unknown error code (2147483647)");
}

// ---------------------------------------------------------------- typed numbers

struct NumberCase
{
    const char *word;
    bool accepted;
    // Compared only for accepted words; the zeros in the rejected rows are fillers.
    uint32_t value;
};

TEST(CommandParseNumber, TakesOnlyWholeNumbersOfAtMost32Bits)
{
    // The prefix picks the base as in C: 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. That is also
    // why 08 is refused: the leading zero makes it octal, where 8 is not a digit, so a character
    // is left over.
    const NumberCase cases[] = {
        { "0", true, 0 },
        { "42", true, 42 },
        { "0x1F", true, 31 },
        { "0X1f", true, 31 },
        { "017", true, 15 },
        { "4294967295", true, 0xFFFFFFFFu },
        { "0xFFFFFFFF", true, 0xFFFFFFFFu },
        // One past 32 bits would wrap to 0, far past 64 bits to all ones.
        { "4294967296", false, 0 },
        { "0x100000000", false, 0 },
        { "99999999999999999999999", false, 0 },
        // Trailing characters used to be dropped: 4k erased 4 bytes.
        { "4k", false, 0 },
        { "0x1000x", false, 0 },
        { "1.5", false, 0 },
        { "08", false, 0 },
        { "0x", false, 0 },
        { "7 ", false, 0 },
        // No number at all used to be address 0.
        { "abc", false, 0 },
        { "", false, 0 },
        // A sign or a leading blank: " -1" would pass a first-character test and wrap.
        { "-1", false, 0 },
        { " -1", false, 0 },
        { " 7", false, 0 },
        { "+7", false, 0 },
    };
    for (const NumberCase &c : cases)
    {
        // A pattern that none of the rows expects, so that a rejected word can be shown to leave
        // the caller's variable untouched instead of clearing it.
        uint32_t value = 0xA5A5A5A5u;
        EXPECT_EQ(Command::parseNumber(c.word, value), c.accepted) << "'" << c.word << "'";
        EXPECT_EQ(value, c.accepted ? c.value : 0xA5A5A5A5u) << "'" << c.word << "'";
    }
}

// ---------------------------------------------------------------- data phase outcome

// A command that records a data phase's counts the way the data-phase commands do.
class DataPhaseCommand : public Command
{
public:
    DataPhaseCommand(uint32_t status, bool isRead, uint32_t moved, uint32_t asked)
        : Command(string_vector_t{ isRead ? "read-memory" : "write-memory" })
    {
        // The status has to be the first value in the list, so it is stored before the count is
        // recorded.
        m_responseValues.push_back(status);
        if (isRead)
        {
            recordReadCount(moved, asked);
        }
        else
        {
            recordWriteCount(moved, asked);
        }
    }
};

struct DataPhaseCase
{
    const char *label;
    uint32_t status;
    bool isRead;
    uint32_t moved;
    uint32_t asked;
    // The count text is expected whatever the status was; only the error text depends on both
    // status and count.
    const char *details;
    const char *error;
};

// An error needs status 0 together with moved < asked. So 288 of 65536 gives one, while 100 of 100
// and 0 of 0 do not, and 32 of 100 with status 10002 does not either, because that status already
// reports the failure.
TEST(CommandDataPhaseError, OnlyASuccessThatMovedTooLittleIsAnError)
{
    const DataPhaseCase cases[] = {
        { "shortWriteReportedAsSuccess", 0, false, 288, 65536, "Wrote 288 of 65536 bytes.",
          "Error: the data phase ended after 288 of 65536 bytes\n" },
        { "shortReadReportedAsSuccess", 0, true, 16, 64, "Read 16 of 64 bytes.",
          "Error: the data phase ended after 16 of 64 bytes\n" },
        { "nothingReadButSuccess", 0, true, 0, 64, "Read 0 of 64 bytes.",
          "Error: the data phase ended after 0 of 64 bytes\n" },
        { "completeWrite", 0, false, 100, 100, "Wrote 100 of 100 bytes.", "" },
        { "completeRead", 0, true, 64, 64, "Read 64 of 64 bytes.", "" },
        { "emptyWrite", 0, false, 0, 0, "Wrote 0 of 0 bytes.", "" },
        // The target's own failure status explains a short phase.
        { "shortWriteRefused", 10002, false, 32, 100, "Wrote 32 of 100 bytes.", "" },
        { "shortReadRefused", 10201, true, 16, 64, "Read 16 of 64 bytes.", "" },
        { "shortReadWithoutFinalResponse", 10004, true, 16, 64, "Read 16 of 64 bytes.", "" },
    };
    for (const DataPhaseCase &c : cases)
    {
        const DataPhaseCommand command(c.status, c.isRead, c.moved, c.asked);
        EXPECT_EQ(command.getResponseDetails(), c.details) << c.label;
        EXPECT_EQ(command.getDataPhaseError(), c.error) << c.label;
    }
}

TEST(CommandDataPhaseError, CommandsWithoutADataPhaseHaveNone)
{
    EXPECT_EQ(RecordedCommand("flash-erase-all", { 0 }).getDataPhaseError(), "");
    // Here there is not even a status, so the check has to cope with an empty value list.
    EXPECT_EQ(RecordedCommand("flash-erase-all", {}).getDataPhaseError(), "");
}

// ---------------------------------------------------------------- generic response

struct GenericCase
{
    const char *label;
    // False passes a null pointer to processResponse(), and the packet bytes are then ignored.
    bool hasPacket;
    std::vector<uint8_t> packet;
    uint8_t commandTag;
    bool accepted;
    uint32_t recorded;
    Logger::log_level_t level;
    // Null means that nothing may be logged, in which case the level beside it is not used.
    const char *logged;
};

class GenericResponseTest : public ::testing::TestWithParam<GenericCase>
{
};

TEST_P(GenericResponseTest, RecordsOneStatusAndLogs)
{
    const GenericCase &c = GetParam();
    // The null-packet message is logged at debug level, so a filter at info would hide it and that
    // row would fail.
    LogCapture log(Logger::kDebug);
    RecordedCommand command("read-memory", {});

    // One byte off the alignment a packet layout wants, as a packetizer buffer may be.
    alignas(4) uint8_t buffer[1 + 32] = {};
    // The longest packet here is 12 bytes, well within the 32 that follow the offset byte; the
    // null row copies nothing.
    std::copy(c.packet.begin(), c.packet.end(), buffer + 1);
    const GenericResponsePacket *packet =
        c.hasPacket ? reinterpret_cast<const GenericResponsePacket *>(buffer + 1) : nullptr;

    // False covers a well-formed refusal as well as a malformed answer; the recorded status is
    // what tells them apart.
    EXPECT_EQ(command.processResponse(packet, c.commandTag), c.accepted);
    // Compares the whole list, so a path that recorded a second status or appended the command tag
    // would fail.
    EXPECT_EQ(*command.getResponseValues(), uint32_vector_t{ c.recorded });
    if (c.logged)
    {
        EXPECT_TRUE(log.contains(c.level, c.logged)) << log.text();
        EXPECT_EQ(log.entries().size(), 1u) << log.text();
    }
    else
    {
        EXPECT_TRUE(log.entries().empty()) << log.text();
    }
}

// A missing packet is recorded as 10004 and an answer of the wrong kind as 10000, while a refusal
// keeps the target's own 10200. In the commandTagWord row, 0x103 & 0xFF is 3, so comparing only
// the low byte would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(
    Paths, GenericResponseTest,
    ::testing::Values(
        GenericCase{ "null", false, {}, 3, false, 10004, Logger::kDebug, "processResponse: null packet\n" },
        GenericCase{ "wrongPacketTag", true, genericResponse(0xA3, 0, 3), 3, false, 10000, Logger::kError,
                     "Error: expected kCommandTag_GenericResponse (0xa0), received 0xa3\n" },
        GenericCase{ "otherCommand", true, genericResponse(0xA0, 0, 4), 3, false, 10000, Logger::kError,
                     "Error: expected commandTag 0x3, received 0x4\n" },
        // The answered tag is a whole word: garbage above the low byte is another command.
        GenericCase{ "commandTagWord", true, genericResponse(0xA0, 0, 0x103), 3, false, 10000, Logger::kError,
                     "Error: expected commandTag 0x3, received 0x103\n" },
        GenericCase{ "refused", true, genericResponse(0xA0, 10200, 3), 3, false, 10200, Logger::kInfo, nullptr },
        GenericCase{ "success", true, genericResponse(0xA0, 0, 3), 3, true, 0, Logger::kInfo,
                     "Successful generic response to command 'read-memory'\n" }),
    [](const ::testing::TestParamInfo<GenericCase> &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- printing

class LogResponsesTest : public ::testing::Test
{
protected:
    // The capture lives for this one call, so a test can print repeatedly and compare complete
    // texts without earlier output adding up.
    std::string printed(const RecordedCommand &command, Logger::log_level_t level)
    {
        LogCapture log(level);
        command.logResponses();
        return log.text();
    }
};

TEST_F(LogResponsesTest, SuccessIsOneStatusLineAndNoJsonInNormalMode)
{
    EXPECT_EQ(printed(RecordedCommand("flash-erase-all", { 0 }), Logger::kInfo),
              "Response status = 0 (0x0) Success.\n");
}

TEST_F(LogResponsesTest, WordsAndDetailsFollowTheStatus)
{
    // Word numbers start at 1 because index 0 is the status. The word 0x80000000 has to print as
    // 2147483648: words are unsigned, unlike the status.
    const RecordedCommand command("read-memory", { 0, 64, 0x80000000u }, "Read 64 of 64 bytes.");
    EXPECT_EQ(printed(command, Logger::kInfo), "Response status = 0 (0x0) Success.\n"
                                               "Response word 1 = 64 (0x40)\n"
                                               "Response word 2 = 2147483648 (0x80000000)\n"
                                               "Read 64 of 64 bytes.\n");
}

// The status is shown as a signed 32-bit number, so 0xFFFFFFFF reads -1, while the hex form keeps
// the original bits.
TEST_F(LogResponsesTest, AllOnesStatusIsMinusOneInLowerCaseHex)
{
    EXPECT_EQ(printed(RecordedCommand("call", { 0xFFFFFFFFu }), Logger::kInfo),
              "Response status = -1 (0xffffffff) Unknown error code (-1)\n");
}

TEST_F(LogResponsesTest, PercentSignsInDetailsArePrintedAsTheyAre)
{
    // The details have to reach the logger as an argument and not as the format; otherwise %s and
    // %d would fetch arguments that were never passed.
    EXPECT_EQ(printed(RecordedCommand("get-property", { 0 }, "100%s %d done"), Logger::kInfo),
              "Response status = 0 (0x0) Success.\n100%s %d done\n");
}

TEST_F(LogResponsesTest, JsonModeShowsOnlyTheDocument)
{
    // The response array leaves the status out, so one recorded value gives an empty array. The
    // details text does not appear in the document.
    EXPECT_EQ(printed(RecordedCommand("read-memory", { 10004 }, "Read 0 of 64 bytes."), Logger::kJson),
              "{\n"
              "   \"command\" : \"read-memory\",\n"
              "   \"response\" : [],\n"
              "   \"status\" : {\n"
              "      \"description\" : \"10004 (0x2714) No response packet from target device.\",\n"
              "      \"value\" : 10004\n"
              "   }\n"
              "}\n");
}

// The same status prints in lower-case hex in the text form and upper-case here, so the two forms
// cannot share one expected string.
TEST_F(LogResponsesTest, JsonStatusIsSignedWithUpperCaseHexAndWordsUnsigned)
{
    EXPECT_EQ(printed(RecordedCommand("call", { 0xFFFFFFFFu, 0x80000000u }), Logger::kJson),
              "{\n"
              "   \"command\" : \"call\",\n"
              "   \"response\" : [ 2147483648 ],\n"
              "   \"status\" : {\n"
              "      \"description\" : \"-1 (0xFFFFFFFF) Unknown error code (-1)\",\n"
              "      \"value\" : -1\n"
              "   }\n"
              "}\n");
}

TEST_F(LogResponsesTest, PercentSignsInTheDocumentAreNotAFormat)
{
    // Used as a format, %n would write through an argument that was never passed, so this name
    // would do more harm than garble the output.
    const std::string text = printed(RecordedCommand("%s%n%d", { 0 }), Logger::kJson);
    EXPECT_NE(text.find("\"command\" : \"%s%n%d\""), std::string::npos) << text;
}

TEST_F(LogResponsesTest, JsonAppearsOnlyAtExactlyTheJsonLevel)
{
    const RecordedCommand command("flash-erase-all", { 0 });
    for (Logger::log_level_t level : { Logger::kUrgent, Logger::kError, Logger::kInfo, Logger::kDebug,
                                       Logger::kDebug2 })
    {
        // Searching for the brace makes the check independent of how much text a level lets
        // through.
        EXPECT_EQ(printed(command, level).find('{'), std::string::npos) << "level " << level;
    }
    EXPECT_EQ(printed(command, Logger::kJson).find("Response status"), std::string::npos);
    // Even the debug levels add nothing of their own to the plain form.
    EXPECT_EQ(printed(command, Logger::kDebug2), "Response status = 0 (0x0) Success.\n");
}

// Counts the documents asked of it, to show when the printing builds one.
class CountingCommand : public RecordedCommand
{
public:
    CountingCommand() : RecordedCommand("read-memory", { 0, 64 }) {}
    std::string getResponse() const override
    {
        ++documents;
        return RecordedCommand::getResponse();
    }
    mutable int documents = 0;
};

TEST_F(LogResponsesTest, TheDocumentIsBuiltOnlyWhenItIsPrinted)
{
    // A run prints once, at its end; outside JSON mode the document would be thrown away.
    for (Logger::log_level_t level : { Logger::kUrgent, Logger::kJson, Logger::kError, Logger::kInfo,
                                       Logger::kDebug2 })
    {
        const CountingCommand command;
        LogCapture log(level);
        command.logResponses();
        EXPECT_EQ(level == Logger::kJson ? 1 : 0, command.documents) << "level " << level;
    }
}

TEST(CommandResponseDocument, WordsFollowTheStatusInOrder)
{
    // Calls getResponse() directly, without a logger: the document holds 0x12345678 as decimal
    // 305419896, and the status 0 is not repeated among the words.
    const std::string document = RecordedCommand("flash-read-once", { 0, 4, 0x12345678 }).getResponse();
    EXPECT_NE(document.find("\"response\" : [ 4, 305419896 ]"), std::string::npos) << document;
    EXPECT_NE(document.find("\"description\" : \"0 (0x0) Success.\""), std::string::npos) << document;
}
} // namespace
