/*
 * Drives the control commands from their words to the packets they send and the response they
 * record. A test queues the target's replies in a ScriptedPacketizer, calls init() to check and
 * convert the words, then sendTo(), which writes the command packet and takes the replies in queue
 * order. Afterwards the written packets, the recorded values, the details text and the log are
 * compared. The order matters: replies have to be queued before sendTo(), and an empty queue plays
 * a target that does not answer. Commands with a data phase also write to a file or to standard
 * output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "ScriptedPacketizer.h"
#include "TestBytes.h"
#include "orvo/ControlCommands.h"

using namespace orvo;
using testsupport::counting;
using testsupport::LogCapture;
using testsupport::rawResponse;
using testsupport::readBytes;

namespace
{
typedef ScriptedPacketizer::bytes_t bytes_t;

// Gives the constructors one common function type, so that a table can mix command classes. Unlike
// Command::create(), it does not call init(), which lets a test look at the result of init()
// itself.
template <typename T>
std::unique_ptr<Command> makeCommand(const string_vector_t &argv)
{
    return std::unique_ptr<Command>(new T(argv));
}

typedef std::unique_ptr<Command> (*make_command_t)(const string_vector_t &);

// A file name in the test's working directory, removed again when the test ends.
class TempFile
{
public:
    // The process id keeps test processes running at the same time in one directory from sharing a
    // file.
    explicit TempFile(const std::string &name) : m_path(name + "." + std::to_string(getpid())) {}
    // The result is ignored on purpose: the file need not exist if the command under test never
    // created it.
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string &path() const { return m_path; }
    // Tests whether the file can be opened for reading, so an empty file counts as existing.
    bool exists() const { return std::ifstream(m_path).good(); }
    bytes_t contents() const { return readBytes(m_path); }

private:
    std::string m_path;
};

class ControlCommandTest : public ::testing::Test
{
protected:
    std::vector<std::string> linesAt(Logger::log_level_t level) const { return m_logger.lines(level); }

    // GoogleTest builds a new fixture for each test, so neither queued replies nor log lines carry
    // over from one test to the next.
    ScriptedPacketizer m_packetizer;
    LogCapture m_logger{ Logger::kDebug };
};

TEST_F(ControlCommandTest, WordsAreCheckedAndBecomeTheParametersSent)
{
    struct Case
    {
        make_command_t make;
        string_vector_t argv;
        bool valid;
        // The tag and the parameters are compared only for valid rows; rejected rows leave the
        // loop body before anything is sent.
        uint8_t tag;
        std::vector<uint32_t> parameters;
    };
    // Hex data is read eight digits to a word. flash-program-once sends index, count and then
    // count / 4 words: count 8 with 12345678 pads the second word with 0, and count 4 with sixteen
    // digits drops the second half. Twelve digits are refused, and so is a count of 5. The
    // security key has to have exactly sixteen characters, so 15 and 17 fail. Plain numbers follow
    // the C prefixes, which turns 010 into 8.
    const Case cases[] = {
        { makeCommand<Reset>, { "reset" }, true, 11, {} },
        { makeCommand<Reset>, { "reset", "now" }, false, 0, {} },
        { makeCommand<Execute>, { "execute", "0x1000", "2", "0x20001000" }, true, 9, { 0x1000, 2, 0x20001000 } },
        { makeCommand<Execute>, { "execute", "0xFFFFFFFF", "4294967295", "010" }, true, 9,
          { 0xFFFFFFFF, 0xFFFFFFFF, 8 } },
        { makeCommand<Execute>, { "execute", "0x1000", "2" }, false, 0, {} },
        // Every number is a whole number of at most 32 bits; these used to jump to
        // 0x1000, to 0, or with an argument of all ones.
        { makeCommand<Execute>, { "execute", "0x1000x", "2", "0x20001000" }, false, 0, {} },
        { makeCommand<Execute>, { "execute", "go", "0", "0x20001000" }, false, 0, {} },
        { makeCommand<Execute>, { "execute", "0x1000", "-1", "0x20001000" }, false, 0, {} },
        { makeCommand<Execute>, { "execute", "0x1000", "0", "0x120001000" }, false, 0, {} },
        { makeCommand<Call>, { "call", "0x2001", "7" }, true, 10, { 0x2001, 7 } },
        { makeCommand<Call>, { "call", "0x2001" }, false, 0, {} },
        { makeCommand<Call>, { "call", "0x2001", "7x" }, false, 0, {} },
        { makeCommand<Call>, { "call", "abc", "0" }, false, 0, {} },
        { makeCommand<FlashSecurityDisable>,
          { "flash-security-disable", "0123456789abcdef" },
          true,
          6,
          { 0x01234567, 0x89ABCDEF } },
        // the first half stops at the non-hex character
        { makeCommand<FlashSecurityDisable>,
          { "flash-security-disable", "0123G56789ABCDEF" },
          true,
          6,
          { 0x0123, 0x89ABCDEF } },
        { makeCommand<FlashSecurityDisable>, { "flash-security-disable", "0123456789ABCDE" }, false, 0, {} },
        { makeCommand<FlashSecurityDisable>, { "flash-security-disable", "0123456789ABCDEF0" }, false, 0, {} },
        { makeCommand<FlashSecurityDisable>, { "flash-security-disable" }, false, 0, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4", "12345678" }, true, 14, { 0, 4, 0x12345678 } },
        { makeCommand<FlashProgramOnce>,
          { "flash-program-once", "0", "8", "12345678" },
          true,
          14,
          { 0, 8, 0x12345678, 0 } },
        { makeCommand<FlashProgramOnce>,
          { "flash-program-once", "1", "8", "1122334455667788" },
          true,
          14,
          { 1, 8, 0x11223344, 0x55667788 } },
        { makeCommand<FlashProgramOnce>,
          { "flash-program-once", "2", "4", "1122334455667788" },
          true,
          14,
          { 2, 4, 0x11223344 } },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4", "123456789ABC" }, false, 0, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "5", "12345678" }, false, 0, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4" }, false, 0, {} },
        // A once-programmable index or count that is not a whole number: 4k read as 4,
        // 0x100000002 as index 2.
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4k", "12345678" }, false, 0, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0x100000002", "4", "12345678" }, false, 0, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "one", "4", "12345678" }, false, 0, {} },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0", "4" }, true, 15, { 0, 4 } },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0x3", "8" }, true, 15, { 3, 8 } },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0", "5" }, false, 0, {} },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0" }, false, 0, {} },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0", "8x" }, false, 0, {} },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "x", "4" }, false, 0, {} },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0x100", "16", "1" }, true, 16, { 0x100, 16, 1 } },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0x100", "16" }, false, 0, {} },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0", "16", "1", "a", "b" }, false, 0, {} },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0x100", "16k", "1" }, false, 0, {} },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0x100", "16", "1x" }, false, 0, {} },
        { makeCommand<FlashReadResource>, { "flash-read-resource", "0x100000100", "16", "1" }, false, 0, {} },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1", "0x20000000" }, true, 17, { 1, 0x20000000 } },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1" }, false, 0, {} },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1", "0x20000000x" }, false, 0, {} },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "0x100000001", "0x20000000" }, false, 0, {} },
    };
    for (const Case &c : cases)
    {
        const std::string label = ::testing::PrintToString(c.argv);
        std::unique_ptr<Command> command = c.make(c.argv);
        // Ends the test on a mismatch, since going on could send a command whose words had been
        // refused.
        ASSERT_EQ(c.valid, command->init()) << label;
        if (!c.valid)
        {
            continue;
        }
        // Unanswered, so that only the command packet goes out.
        ScriptedPacketizer packetizer;
        command->sendTo(packetizer);

        // Has to stop here if nothing was written, because the next line takes element 0.
        ASSERT_EQ(1u, packetizer.written().size()) << label;
        const ScriptedPacketizer::WrittenPacket &packet = packetizer.written()[0];
        EXPECT_EQ(kPacketType_Command, packet.type) << label;
        // The header's count field is a single byte; the longest row has four parameters, so the
        // cast loses nothing.
        const uint8_t count = static_cast<uint8_t>(c.parameters.size());
        // Compares the complete packet, header included, so a wrong flags byte, a wrong count or
        // an extra trailing word fails as well as a wrong parameter.
        EXPECT_EQ(rawResponse(c.tag, 0, count, c.parameters), packet.bytes) << label;
    }
}

TEST_F(ControlCommandTest, SecurityKeyWordsGoOutLittleEndian)
{
    FlashSecurityDisable command({ "flash-security-disable", "A5C3E1F7B9D2846E" });
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    ASSERT_EQ(1u, m_packetizer.written().size());
    // After the header of tag, flags, reserved byte and count 2, each half of the key is one
    // 32-bit word with its lowest byte first. The last two digits of a half therefore lead on the
    // wire, while the halves themselves keep their order.
    EXPECT_EQ((bytes_t{ 6, 0, 0, 2, 0xF7, 0xE1, 0xC3, 0xA5, 0x6E, 0x84, 0xD2, 0xB9 }), m_packetizer.written()[0].bytes);
}

TEST_F(ControlCommandTest, SecurityKeyNeverReachesTheOutput)
{
    const std::string key = "A5C3E1F7B9D2846E";
    for (Logger::log_level_t level : { Logger::kInfo, Logger::kDebug, Logger::kJson })
    {
        m_logger.clear();
        m_logger.setFilterLevel(level);
        ScriptedPacketizer packetizer;
        // A matching success answer makes the command log its normal messages, so the search
        // covers the answered path and not just a timeout.
        packetizer.queueGenericResponse(kStatus_Success, kCommand_FlashSecurityDisable.tag);
        FlashSecurityDisable command({ "flash-security-disable", key });
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);
        command.logResponses();

        // The JSON document is added at each level, so it is searched even where the logger did
        // not print it.
        const std::string text = m_logger.text() + command.getResponse();
        // Without this check, empty output would pass the searches below without proving anything.
        EXPECT_FALSE(text.empty()) << level;
        // The halves are searched separately and also in lower case, because a log line could
        // print one key word alone or through a lower-case hex format.
        for (const std::string &secret : { key, key.substr(0, 8), key.substr(8), std::string("a5c3e1f7"),
                                          std::string("b9d2846e") })
        {
            EXPECT_EQ(std::string::npos, text.find(secret)) << level << ": " << text;
        }
        // The key words as the numbers they are on the wire.
        for (const char *number : { "2781078007", "3117581422" })
        {
            EXPECT_EQ(std::string::npos, text.find(number)) << level << ": " << text;
        }
    }
}

// With nothing queued, reset and execute count silence as success and say so in a warning. call
// and the other rows record kStatus_NoResponse and give no warning, so a caller sees their silence
// as a failure.
TEST_F(ControlCommandTest, MissingResponse)
{
    struct Case
    {
        make_command_t make;
        string_vector_t argv;
        uint32_t expectedStatus;
        std::vector<std::string> expectedWarnings;
    };
    const Case cases[] = {
        { makeCommand<Reset>, { "reset" }, kStatus_Success, { "Ignoring missing response from reset command.\n" } },
        { makeCommand<Execute>,
          { "execute", "0x1000", "0", "0x20001000" },
          kStatus_Success,
          { "Ignoring missing response from execute command.\n" } },
        { makeCommand<Call>, { "call", "0x1000", "0" }, kStatus_NoResponse, {} },
        { makeCommand<FlashSecurityDisable>, { "flash-security-disable", "0123456789ABCDEF" }, kStatus_NoResponse, {} },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4", "12345678" }, kStatus_NoResponse, {} },
        { makeCommand<FlashReadOnce>, { "flash-read-once", "0", "4" }, kStatus_NoResponse, {} },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1", "0x2000" }, kStatus_NoResponse, {} },
    };
    for (const Case &c : cases)
    {
        // The warnings are compared as a complete list, so lines left from the previous row have
        // to go first.
        m_logger.clear();
        ScriptedPacketizer packetizer;
        std::unique_ptr<Command> command = c.make(c.argv);
        ASSERT_TRUE(command->init());
        command->sendTo(packetizer);

        // The list has to hold the status alone: with no answer, flash-read-once must not add a
        // byte count or data words.
        EXPECT_EQ((uint32_vector_t{ c.expectedStatus }), *command->getResponseValues()) << c.argv[0];
        EXPECT_EQ(c.expectedWarnings, linesAt(Logger::kWarning)) << c.argv[0];
        EXPECT_EQ("", command->getResponseDetails()) << c.argv[0];
    }
}

TEST_F(ControlCommandTest, GenericAnswersAreCheckedAgainstTheCommandTag)
{
    struct Case
    {
        make_command_t make;
        string_vector_t argv;
        uint32_t status;
        // The command tag carried in the answer. When it differs from the tag that was sent, the
        // status beside it belongs to another command and must not be recorded.
        uint32_t answeredTag;
        uint32_t expectedStatus;
    };
    // The last row answers 0x111, whose low byte 0x11 is 17, the tag of configure-quadspi. It must
    // still be refused, so the comparison covers the whole word. The execute row is answered with
    // 10, the tag of call.
    const Case cases[] = {
        { makeCommand<Reset>, { "reset" }, kStatus_Success, 11, kStatus_Success },
        { makeCommand<Reset>, { "reset" }, kStatus_Success, 7, kStatus_UnknownCommand },
        { makeCommand<Execute>, { "execute", "1", "2", "3" }, kStatus_Success, 10, kStatus_UnknownCommand },
        { makeCommand<Call>, { "call", "1", "2" }, kStatusRomLdrCallFailed, 10, kStatusRomLdrCallFailed },
        { makeCommand<FlashSecurityDisable>,
          { "flash-security-disable", "0123456789ABCDEF" },
          kStatus_SecurityViolation,
          6,
          kStatus_SecurityViolation },
        { makeCommand<FlashProgramOnce>, { "flash-program-once", "0", "4", "12345678" }, kStatus_Success, 14,
          kStatus_Success },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1", "2" }, kStatus_QspiNotConfigured, 17,
          kStatus_QspiNotConfigured },
        { makeCommand<ConfigureQuadSpi>, { "configure-quadspi", "1", "2" }, kStatus_Success, 0x111,
          kStatus_UnknownCommand },
    };
    for (const Case &c : cases)
    {
        ScriptedPacketizer packetizer;
        packetizer.queueGenericResponse(c.status, c.answeredTag);
        std::unique_ptr<Command> command = c.make(c.argv);
        ASSERT_TRUE(command->init());
        command->sendTo(packetizer);

        EXPECT_EQ((uint32_vector_t{ c.expectedStatus }), *command->getResponseValues())
            << c.argv[0] << " answered for tag " << c.answeredTag;
        // An answer for the wrong command is not a missing answer, so even reset and execute
        // record kStatus_UnknownCommand here instead of falling back to success with a warning.
        EXPECT_TRUE(linesAt(Logger::kWarning).empty()) << c.argv[0];
    }
}

TEST_F(ControlCommandTest, FlashReadOnceRecordsByteCountAndDataWords)
{
    struct Case
    {
        const char *name;
        const char *byteCount;
        bytes_t reply;
        uint32_vector_t expectedValues;
        std::vector<std::string> expectedErrors;
    };
    // The header's parameter count is not taken at face value: 0xFF claims 255 words, but the
    // packet holds seven, and exactly those seven are recorded. A refusal keeps only its status
    // and drops the words behind it. A generic response is accepted in place of the specific one
    // when it carries a refusal. A response that announces a data phase is rejected, since this
    // command takes its data from the response packet itself.
    const Case cases[] = {
        { "one word",
          "4",
          rawResponse(kCommandTag_FlashReadOnceResponse, 0, 3, { kStatus_Success, 4, 0x11223344 }),
          { kStatus_Success, 4, 0x11223344 },
          {} },
        { "two words",
          "8",
          rawResponse(kCommandTag_FlashReadOnceResponse, 0, 4, { kStatus_Success, 8, 0x11223344, 0x55667788 }),
          { kStatus_Success, 8, 0x11223344, 0x55667788 },
          {} },
        { "parameter count beyond the packet",
          "8",
          rawResponse(kCommandTag_FlashReadOnceResponse, 0, 0xFF, { kStatus_Success, 8, 1, 2, 3, 4, 5 }),
          { kStatus_Success, 8, 1, 2, 3, 4, 5 },
          {} },
        { "refused",
          "4",
          rawResponse(kCommandTag_FlashReadOnceResponse, 0, 3, { kStatus_FlashAccessError, 0, 0 }),
          { kStatus_FlashAccessError },
          {} },
        { "generic refusal",
          "4",
          rawResponse(kCommandTag_GenericResponse, 0, 2, { kStatus_SecurityViolation, 15 }),
          { kStatus_SecurityViolation },
          {} },
        { "wrong response tag",
          "4",
          rawResponse(kCommandTag_GetPropertyResponse, 0, 3, { kStatus_Success, 4, 0x11223344 }),
          { kStatus_UnknownCommand },
          { "Error: expected kCommandTag_FlashReadOnceResponse (0xaf), received 0xa7\n" } },
        { "data phase announced",
          "4",
          rawResponse(kCommandTag_FlashReadOnceResponse, kCommandFlag_HasDataPhase, 3, { kStatus_Success, 4, 1 }),
          { kStatus_UnknownCommand },
          { "Error: unexpected data phase in response to command 'flash-read-once'\n" } },
    };
    for (const Case &c : cases)
    {
        m_logger.clear();
        ScriptedPacketizer packetizer;
        // One reply is enough, because the data words arrive in the response and no final response
        // follows.
        packetizer.queueReply(c.reply);
        FlashReadOnce command({ "flash-read-once", "0", c.byteCount });
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);

        EXPECT_EQ(c.expectedValues, *command.getResponseValues()) << c.name;
        EXPECT_EQ(c.expectedErrors, linesAt(Logger::kError)) << c.name;
        // The details text stays empty, because there is no separate data phase whose bytes would
        // be counted.
        EXPECT_EQ("", command.getResponseDetails()) << c.name;
    }
}

TEST_F(ControlCommandTest, FlashReadResourceWithoutResponseReadsNothing)
{
    FlashReadResource command({ "flash-read-resource", "0", "16", "1" });
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    // The byte count is recorded even though nothing arrived, so the list has two values here,
    // unlike the single status of commands without a data phase.
    EXPECT_EQ((uint32_vector_t{ kStatus_NoResponse, 0 }), *command.getResponseValues());
    EXPECT_EQ("Read 0 of 16 bytes.", command.getResponseDetails());
    EXPECT_EQ(1u, m_packetizer.written().size());
    EXPECT_EQ(1u, m_packetizer.readCount()); // no data phase was attempted
}

TEST_F(ControlCommandTest, FlashReadResourceWritesTheDataPhaseToTheFile)
{
    TempFile file("flash_read_resource_data.bin");
    // The replies have to come in this order: first response, data packets, then a generic
    // response that closes the phase.
    m_packetizer.queueResponse(kCommandTag_FlashReadResourceResponse, { kStatus_Success, 40 });
    // The arguments are the number of packets, the bytes in each and the value of the first byte.
    // One packet of 32 from 0 and one of 8 from 32 together give the 40 counting bytes expected
    // below.
    m_packetizer.queueDataPackets(1, 32, 0);
    m_packetizer.queueDataPackets(1, 8, 32);
    m_packetizer.queueGenericResponse(kStatus_Success, kCommand_FlashReadResource.tag);

    FlashReadResource command({ "flash-read-resource", "0x400", "40", "0", file.path() });
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    const bytes_t expected = counting(40);
    // The file is read while the command object still exists, so sendTo() itself has to get the
    // last bytes out; leaving that to the destructor would make this fail.
    EXPECT_EQ(expected, file.contents());
    EXPECT_EQ((uint32_vector_t{ kStatus_Success, 40 }), *command.getResponseValues());
    EXPECT_EQ("Read 40 of 40 bytes.", command.getResponseDetails());
    // Shows that the closing response was taken as well; left in the queue, it would be read as
    // the answer to the next command.
    EXPECT_EQ(0u, m_packetizer.pendingReplies());
    EXPECT_EQ((std::vector<std::string>{ "Successful response to command 'flash-read-resource'\n",
                                         "Successful generic response to command 'flash-read-resource'\n" }),
              linesAt(Logger::kInfo));
}

TEST_F(ControlCommandTest, FlashReadResourceWithoutFileDumpsHexToStandardOutput)
{
    m_packetizer.queueResponse(kCommandTag_FlashReadResourceResponse, { kStatus_Success, 20 });
    m_packetizer.queueDataPackets(1, 20, 0);
    m_packetizer.queueGenericResponse(kStatus_Success, kCommand_FlashReadResource.tag);

    FlashReadResource command({ "flash-read-resource", "0", "20", "0" });
    ASSERT_TRUE(command.init());
    ::testing::internal::CaptureStdout();
    // The capture has to start before this call, because the dump is written during the data phase
    // and not when the command is logged.
    command.sendTo(m_packetizer);
    const std::string dump = ::testing::internal::GetCapturedStdout();

    // Sixteen bytes fill a line and the newline replaces the space after the last one. The
    // remaining 20 - 16 = 4 bytes stand on a short line that keeps its space before the newline.
    EXPECT_EQ("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 12 13 \n", dump);
    EXPECT_EQ((uint32_vector_t{ kStatus_Success, 20 }), *command.getResponseValues());
}

TEST_F(ControlCommandTest, FlashReadResourceEndedEarlyBySender)
{
    struct Case
    {
        uint32_t finalStatus;
        const char *dataPhaseError;
    };
    const Case cases[] = {
        { kStatusMemoryReadFailed, "" },
        // Sixteen bytes of sixty-four are no success, whatever the target says.
        { kStatus_Success, "Error: the data phase ended after 16 of 64 bytes\n" },
    };
    for (const Case &c : cases)
    {
        ScriptedPacketizer packetizer;
        packetizer.queueResponse(kCommandTag_FlashReadResourceResponse, { kStatus_Success, 64 });
        packetizer.queueDataPackets(1, 16, 0);
        // A packet of zero length is how the sender ends the phase before the announced 64 bytes
        // have arrived; the closing response still follows it.
        packetizer.queueReply(bytes_t());
        packetizer.queueGenericResponse(c.finalStatus, kCommand_FlashReadResource.tag);

        // Declared before the command so that it is destroyed after it, and the file is removed
        // once the command is gone. Both rows can therefore use the same name.
        TempFile file("flash_read_resource_early.bin");
        FlashReadResource command({ "flash-read-resource", "0", "64", "0", file.path() });
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);

        EXPECT_EQ(16u, file.contents().size()) << c.finalStatus;
        // The status of the closing response replaces the success of the first one, and the count
        // is what really arrived, not the 64 that were announced.
        EXPECT_EQ((uint32_vector_t{ c.finalStatus, 16 }), *command.getResponseValues());
        EXPECT_EQ("Read 16 of 64 bytes.", command.getResponseDetails()) << c.finalStatus;
        EXPECT_EQ(c.dataPhaseError, command.getDataPhaseError()) << c.finalStatus;
    }
}

TEST_F(ControlCommandTest, FlashReadResourceKeepsNoMoreThanRequested)
{
    // The target announces and sends 32 bytes although 16 were asked for. The request sets the
    // limit: the first 16 bytes reach the file, the rest are dropped with one warning, and the
    // details count only what was kept.
    m_packetizer.queueResponse(kCommandTag_FlashReadResourceResponse, { kStatus_Success, 32 });
    m_packetizer.queueDataPackets(1, 32, 0);
    m_packetizer.queueGenericResponse(kStatus_Success, kCommand_FlashReadResource.tag);

    TempFile file("flash_read_resource_excess.bin");
    FlashReadResource command({ "flash-read-resource", "0", "16", "0", file.path() });
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    EXPECT_EQ(16u, file.contents().size());
    EXPECT_EQ((uint32_vector_t{ kStatus_Success, 16 }), *command.getResponseValues());
    EXPECT_EQ("Read 16 of 16 bytes.", command.getResponseDetails());
    // The surplus does not end the exchange early: the closing response still has to be read, or
    // it would stay queued for the next command.
    EXPECT_EQ(0u, m_packetizer.pendingReplies());
    EXPECT_EQ(1u, linesAt(Logger::kWarning).size());
}

TEST_F(ControlCommandTest, FlashReadResourceDataPacketLostMidPhase)
{
    m_packetizer.queueResponse(kCommandTag_FlashReadResourceResponse, { kStatus_Success, 64 });
    m_packetizer.queueDataPackets(1, 32, 0);
    // The second data packet fails and no closing response is queued, so the command has to finish
    // with neither.
    m_packetizer.queueFailure(kStatus_InvalidCRC);

    TempFile file("flash_read_resource_lost.bin");
    FlashReadResource command({ "flash-read-resource", "0", "64", "0", file.path() });
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    // Bytes received before the failure stay in the file, which means that a file on disk is no
    // proof of a complete read; the status and count have to be checked.
    EXPECT_EQ(32u, file.contents().size());
    // The recorded status is kStatus_NoResponse and not the CRC status of the failed read.
    EXPECT_EQ((uint32_vector_t{ kStatus_NoResponse, 32 }), *command.getResponseValues());
    EXPECT_EQ("Read 32 of 64 bytes.", command.getResponseDetails());
}

TEST_F(ControlCommandTest, FlashReadResourceNotAccepted)
{
    struct Case
    {
        const char *name;
        bytes_t reply;
        uint32_t expectedStatus;
        std::vector<std::string> expectedErrors;
    };
    // A refusal passes on the target's status without an error line, whether it comes as the
    // specific or as the generic response. A response with a foreign tag is logged and recorded as
    // kStatus_UnknownCommand, even though its own status says success.
    const Case cases[] = {
        { "refused", rawResponse(kCommandTag_FlashReadResourceResponse, 0, 2, { kStatusMemoryRangeInvalid, 0 }),
          kStatusMemoryRangeInvalid, {} },
        { "generic refusal", rawResponse(kCommandTag_GenericResponse, 0, 2, { kStatus_SecurityViolation, 16 }),
          kStatus_SecurityViolation, {} },
        { "wrong response tag", rawResponse(kCommandTag_ReadMemoryResponse, 0, 2, { kStatus_Success, 16 }),
          kStatus_UnknownCommand,
          { "Error: expected kCommandTag_FlashReadResourceResponse (0xb0), received 0xa3\n" } },
    };
    for (const Case &c : cases)
    {
        m_logger.clear();
        TempFile file("flash_read_resource_refused.bin");
        ScriptedPacketizer packetizer;
        packetizer.queueReply(c.reply);
        // Data that must not be read once the first response is refused.
        packetizer.queueDataPackets(1, 16, 0);

        FlashReadResource command({ "flash-read-resource", "0", "16", "0", file.path() });
        ASSERT_TRUE(command.init());
        command.sendTo(packetizer);

        EXPECT_EQ((uint32_vector_t{ c.expectedStatus, 0 }), *command.getResponseValues()) << c.name;
        EXPECT_EQ("Read 0 of 16 bytes.", command.getResponseDetails()) << c.name;
        // The one data packet is still in the queue, which proves that the data phase was never
        // entered.
        EXPECT_EQ(1u, packetizer.pendingReplies()) << c.name;
        EXPECT_EQ(c.expectedErrors, linesAt(Logger::kError)) << c.name;
        // The output file is opened before the command is sent, so a refusal leaves an empty file
        // behind.
        EXPECT_TRUE(file.exists()) << c.name;
        EXPECT_TRUE(file.contents().empty()) << c.name;
    }
}

TEST_F(ControlCommandTest, FlashReadResourceToAnUncreatableFileSendsNothing)
{
    FlashReadResource command({ "flash-read-resource", "0", "16", "0", "/nonexistent-directory/out.bin" });
    // init() succeeds because it does not try the path; the failure shows only when sendTo() opens
    // the file.
    ASSERT_TRUE(command.init());
    command.sendTo(m_packetizer);

    // Opening the file comes before the first packet, so a bad path costs the target nothing.
    EXPECT_TRUE(m_packetizer.written().empty());
    // No status is recorded at all, unlike the pair of kStatus_NoResponse and 0 after a command
    // that went unanswered. Code that takes the first value has to check for an empty list.
    EXPECT_TRUE(command.getResponseValues()->empty());
    EXPECT_EQ("", command.getResponseDetails());
}
} // namespace
