#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScriptedPacketizer.h"
#include "TestBytes.h"
#include "orvo/DataPacket.h"
#include "orvo/MemoryCommands.h"
#include "orvo/Progress.h"

using namespace orvo;
using testsupport::counting;
using testsupport::LogCapture;
using testsupport::rawResponse;
using testsupport::readBytes;

namespace
{
typedef std::vector<uint8_t> bytes_t;

// Gives the caller ownership of the created command, or a null pointer when the words are refused.
// The words are often a temporary that is gone before sendTo runs, so a command must not rely on
// this pointer after create has returned.
std::unique_ptr<Command> make(const string_vector_t &argv)
{
    return std::unique_ptr<Command>(Command::create(&argv));
}

// ---------------------------------------------------------------- arguments and packets

struct PacketCase
{
    // The command name comes first, then its arguments, as they would be typed.
    string_vector_t argv;
    // Expected in byte 0 of the packet, and also echoed in the scripted reply as the command being
    // answered.
    uint8_t tag;
    // Expected in byte 1: the write-memory rows, which announce a data phase, have 1 and the
    // others 0.
    uint8_t flags;
    // The 32-bit words expected after the four header bytes, in order; how many there are is
    // expected in byte 3.
    std::vector<uint32_t> parameters;
};

class MemoryCommandPacketTest : public ::testing::TestWithParam<PacketCase>
{
};

TEST_P(MemoryCommandPacketTest, ParsesWordsIntoTheCommandPacket)
{
    const PacketCase &c = GetParam();
    LogCapture log;
    std::unique_ptr<Command> command = make(c.argv);
    ASSERT_NE(command, nullptr) << c.argv[0];

    // A refusal keeps every command to its command packet.
    ScriptedPacketizer packetizer;
    // The reply has to name the same command tag: one that names another command is recorded as
    // 10000 instead of its own status, which would break the last check.
    packetizer.queueGenericResponse(kStatusMemoryRangeInvalid, c.tag);
    command->sendTo(packetizer);

    // A fatal check, because the lines below index the first packet.
    ASSERT_EQ(packetizer.written().size(), 1u);
    const bytes_t &packet = packetizer.written()[0].bytes;
    EXPECT_EQ(packetizer.written()[0].type, kPacketType_Command);
    // Four header bytes plus four per parameter: the two parameters of flash-erase-region make 12
    // bytes. A wrong size stops the test before the packet is indexed.
    ASSERT_EQ(packet.size(), 4 + 4 * c.parameters.size());
    EXPECT_EQ(packet[0], c.tag);
    EXPECT_EQ(packet[1], c.flags);
    EXPECT_EQ(packet[2], 0);
    EXPECT_EQ(packet[3], c.parameters.size());
    for (size_t i = 0; i < c.parameters.size(); ++i)
    {
        EXPECT_EQ(packetizer.commandParameter(i), c.parameters[i]) << "parameter " << i;
    }
    // Looks at the front value alone, since read-memory records a byte count after the status.
    EXPECT_EQ(command->getResponseValues()->front(), static_cast<uint32_t>(kStatusMemoryRangeInvalid));
}

// Numbers may be decimal, hex or octal, so 010 arrives as 8. The optional word of flash-erase-all
// is read leniently: "x" gives 0 and "0x10y" gives 0x10, where an address of that kind is refused.
// A fill pattern is widened to 32 bits from its low part: for 0x1234, short repeats the low 16
// bits to 0x12341234 and byte repeats 0x34 to 0x34343434. With 0xAABBCCDD, short drops the upper
// half and sends 0xCCDDCCDD.
INSTANTIATE_TEST_SUITE_P(
    Words, MemoryCommandPacketTest,
    ::testing::Values(
        PacketCase{ { "flash-erase-all" }, 1, 0, { 0 } }, PacketCase{ { "flash-erase-all", "1" }, 1, 0, { 1 } },
        PacketCase{ { "flash-erase-all", "x" }, 1, 0, { 0 } },
        PacketCase{ { "flash-erase-all", "0x10y" }, 1, 0, { 0x10 } },
        PacketCase{ { "flash-erase-region", "0x1000", "0x800" }, 2, 0, { 0x1000, 0x800 } },
        PacketCase{ { "flash-erase-region", "0xFFFFFFFF", "010" }, 2, 0, { 0xFFFFFFFF, 8 } },
        PacketCase{ { "flash-erase-all-unsecure" }, 13, 0, {} },
        PacketCase{ { "fill-memory", "0x2000", "16", "0x1234" }, 5, 0, { 0x2000, 16, 0x1234 } },
        PacketCase{ { "fill-memory", "0x2000", "16", "0x1234", "word" }, 5, 0, { 0x2000, 16, 0x1234 } },
        PacketCase{ { "fill-memory", "0x2000", "16", "0x1234", "short" }, 5, 0, { 0x2000, 16, 0x12341234 } },
        PacketCase{ { "fill-memory", "0x2000", "16", "0x1234", "byte" }, 5, 0, { 0x2000, 16, 0x34343434 } },
        PacketCase{ { "fill-memory", "0", "4", "0xAABBCCDD", "short" }, 5, 0, { 0, 4, 0xCCDDCCDD } },
        PacketCase{ { "read-memory", "0x1000", "64" }, 3, 0, { 0x1000, 64 } },
        PacketCase{ { "read-memory", "010", "0x40" }, 3, 0, { 8, 64 } },
        PacketCase{ { "read-memory", "4294967295", "0xFFFFFFFF" }, 3, 0, { 0xFFFFFFFF, 0xFFFFFFFF } },
        // The count is ignored for hex text: three bytes are announced.
        PacketCase{ { "write-memory", "0x100", "{{11 22 33}}", "100" }, 4, 1, { 0x100, 3 } },
        PacketCase{ { "write-memory", "0x100", "{{11 22 33 44 55}}" }, 4, 1, { 0x100, 5 } }));

class MemoryCommandRejectTest : public ::testing::TestWithParam<string_vector_t>
{
};

// Refusal happens while the command is being created, so no packetizer is needed. The failure
// message adds the word count to tell apart rows that share a command name.
TEST_P(MemoryCommandRejectTest, InvalidWordsGiveNoCommand)
{
    EXPECT_EQ(make(GetParam()), nullptr) << GetParam()[0] << " with " << GetParam().size() << " words";
}

// The rows cover wrong word counts, empty or non-hex braces, unknown fill units (the match is case
// sensitive, so "Word" fails) and bad numbers. 4294967296 and 0x100000000 are both 2^32, one more
// than 32 bits can hold, and " -1" shows that a leading blank does not hide the sign. Whether
// app.bin exists does not matter: a missing file still yields a command, so those rows fail on
// their numbers.
INSTANTIATE_TEST_SUITE_P(
    Words, MemoryCommandRejectTest,
    ::testing::Values(string_vector_t{ "flash-erase-all", "1", "2" }, string_vector_t{ "flash-erase-region", "0" },
                      string_vector_t{ "flash-erase-region", "0", "1", "2" },
                      string_vector_t{ "flash-erase-all-unsecure", "0" }, string_vector_t{ "read-memory", "0x1000" },
                      string_vector_t{ "read-memory", "0x1000", "abc" },
                      string_vector_t{ "read-memory", "-1", "4" },
                      string_vector_t{ "read-memory", "0x1000", "4", "out.bin", "extra" },
                      string_vector_t{ "write-memory", "0x100" },
                      string_vector_t{ "write-memory", "0x100", "{{}}" },
                      string_vector_t{ "write-memory", "0x100", "{{ zz }}" },
                      string_vector_t{ "write-memory", "0x100", "in.bin", "4", "extra" },
                      string_vector_t{ "fill-memory", "0x2000", "16" },
                      string_vector_t{ "fill-memory", "0x2000", "16", "1", "Word" },
                      string_vector_t{ "fill-memory", "0x2000", "16", "1", "long" },
                      string_vector_t{ "fill-memory", "0x2000", "abc", "1" },
                      string_vector_t{ "fill-memory", "0x2000", "16", "0x1g" },
                      // Addresses, counts and patterns are whole numbers of at most 32 bits:
                      // a word with no number, trailing characters, a sign or a wrap used to
                      // send 0, a cut count or the low 32 bits.
                      string_vector_t{ "flash-erase-region", "0x1000", "abc" },
                      string_vector_t{ "flash-erase-region", "0x1000", "4k" },
                      string_vector_t{ "flash-erase-region", "-1", "010" },
                      string_vector_t{ "flash-erase-region", "0x100000000", "0x1000" },
                      string_vector_t{ "read-memory", "0x100000000", "16" },
                      string_vector_t{ "read-memory", "0x1000", "4294967296" },
                      string_vector_t{ "read-memory", " -1", "4" },
                      string_vector_t{ "write-memory", "abc", "app.bin" },
                      string_vector_t{ "write-memory", "0x100z", "{{11 22 33 44 55}}" },
                      string_vector_t{ "write-memory", "0x100000000", "app.bin" },
                      string_vector_t{ "write-memory", "0x100", "app.bin", "8x" },
                      string_vector_t{ "write-memory", "0x100", "app.bin", "-8" },
                      string_vector_t{ "fill-memory", "0x100000000", "16", "1" },
                      string_vector_t{ "fill-memory", "0x2000", "16", "0x100000000" },
                      string_vector_t{ "fill-memory", "0x2000", "16", " -1", "byte" },
                      string_vector_t{ "receive-sb-file" }, string_vector_t{ "receive-sb-file", "a.sb", "b.sb" }));

// ---------------------------------------------------------------- generic-response commands

struct AnswerCase
{
    // Becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char *label;
    // False leaves the reply queue empty, and the other reply fields are then unused.
    bool answered;
    uint8_t responseTag;
    uint32_t status;
    // The second word of the reply, which says which command the target is answering.
    uint32_t commandTag;
    // The single value the command has to end up with; it differs from status when the reply
    // itself is not acceptable.
    uint32_t recorded;
};

class EraseAnswerTest : public ::testing::TestWithParam<AnswerCase>
{
};

// An erase has no data phase, so whatever the target does must leave exactly one value and no
// details text.
TEST_P(EraseAnswerTest, RecordsTheOneStatus)
{
    const AnswerCase &c = GetParam();
    LogCapture log;
    ScriptedPacketizer packetizer;
    if (c.answered)
    {
        packetizer.queueResponse(c.responseTag, { c.status, c.commandTag });
    }
    std::unique_ptr<Command> command = make({ "flash-erase-all" });
    command->sendTo(packetizer);
    EXPECT_EQ(*command->getResponseValues(), uint32_vector_t{ c.recorded });
    EXPECT_TRUE(command->getResponseDetails().empty());
}

// A status counts only if the reply is a generic response (0xA0) and names tag 1, the one
// flash-erase-all sends. With another response kind or another command tag, even status 0 is
// recorded as 10000. No reply at all gives 10004.
INSTANTIATE_TEST_SUITE_P(Answers, EraseAnswerTest,
                         ::testing::Values(AnswerCase{ "success", true, 0xA0, 0, 1, 0 },
                                           AnswerCase{ "refused", true, 0xA0, 104, 1, 104 },
                                           AnswerCase{ "otherCommand", true, 0xA0, 0, 2, 10000 },
                                           AnswerCase{ "wrongKind", true, 0xA7, 0, 1, 10000 },
                                           AnswerCase{ "silent", false, 0, 0, 0, 10004 }),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return info.param.label; });

// The failure hits the first command packet, and no reply is queued. The recorded 10004 is the
// same as for a silent target, so the log line is what tells the two apart.
TEST(FlashEraseAllTest, CommandPacketThatCannotBeSentCountsAsNoResponse)
{
    LogCapture log;
    ScriptedPacketizer packetizer;
    packetizer.failCommandWrite(0, kStatus_Fail);
    std::unique_ptr<Command> command = make({ "flash-erase-all" });
    command->sendTo(packetizer);
    EXPECT_EQ(*command->getResponseValues(), uint32_vector_t{ 10004 });
    EXPECT_TRUE(log.contains(Logger::kError, "sendCommandGetResponse.writePacket error 1.\n")) << log.text();
}

// ---------------------------------------------------------------- data-phase commands

class MemoryDataPhaseTest : public ::testing::Test
{
protected:
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal. The resulting path is copied into m_dir before the array goes out of
    // scope.
    MemoryDataPhaseTest()
    {
        char pattern[] = "/tmp/memorycommands_test.XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~MemoryDataPhaseTest() override { std::filesystem::remove_all(m_dir); }

    // Builds a path without creating anything, so it also serves for output files and for files
    // that are meant to be missing.
    std::string file(const std::string &name) const { return m_dir + "/" + name; }
    std::string writeFile(const std::string &name, const bytes_t &bytes) const
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete by the time its path is returned.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
    // Fatal assertions need a function that returns void, so the outcome is left in the command
    // member for values() and details(). Queue the replies and failures before calling it.
    void run(const string_vector_t &argv)
    {
        command = make(argv);
        ASSERT_NE(command, nullptr);
        command->sendTo(packetizer);
    }
    // Reads from the current command, so it can be used only after run; another run replaces that
    // command.
    const uint32_vector_t &values() const { return *command->getResponseValues(); }
    const std::string &details() const { return command->getResponseDetails(); }
    // Joins the payloads in the order they were written, which hides where one packet ended; tests
    // that care about the split check dataPacketSizes as well.
    bytes_t dataSent() const
    {
        bytes_t sent;
        for (const auto &packet : packetizer.writtenOfType(kPacketType_Data))
        {
            sent.insert(sent.end(), packet.bytes.begin(), packet.bytes.end());
        }
        return sent;
    }

    LogCapture log;
    ScriptedPacketizer packetizer;
    // Declared after the log and the packetizer, so it is destroyed before them.
    std::unique_ptr<Command> command;

private:
    // Created afresh for each test and removed with everything in it by the destructor.
    std::string m_dir;
};

// read-memory

TEST_F(MemoryDataPhaseTest, ReadMemoryWritesTheBytesReceivedToTheFile)
{
    // The script of a full read: a specific response announcing status 0 and 64 bytes, two packets
    // of 32 bytes, then a generic response naming tag 3 to close the phase. The bytes count on
    // across both packets, from 0x40 to 0x7f.
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
    packetizer.queueDataPackets(2, 32, 0x40);
    packetizer.queueGenericResponse(0, 3);

    run({ "read-memory", "0x1000", "64", file("out.bin") });
    EXPECT_EQ(readBytes(file("out.bin")), counting(64, 0x40));
    EXPECT_EQ(values(), (uint32_vector_t{ 0, 64 }));
    EXPECT_EQ(details(), "Read 64 of 64 bytes.");
    EXPECT_TRUE(log.contains(Logger::kInfo, "Successful response to command 'read-memory'\n")) << log.text();
    // Nothing may stay queued: a closing response left unread would be taken as the answer to the
    // next command.
    EXPECT_EQ(packetizer.pendingReplies(), 0u);
}

TEST_F(MemoryDataPhaseTest, ReadMemoryWithoutAFilePrintsAHexDump)
{
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 20 });
    packetizer.queueDataPackets(1, 20);
    packetizer.queueGenericResponse(0, 3);

    ::testing::internal::CaptureStdout();
    run({ "read-memory", "0", "20" });
    // A full row holds 16 bytes and ends without a blank. The last four of the 20 bytes, 10 to 13
    // in hex, keep the blank after each byte before the newline.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 12 13 \n");
    EXPECT_EQ(values(), (uint32_vector_t{ 0, 20 }));
}

struct ReadAnswerCase
{
    const char *label;
    // What the target sends, in order; when the list runs out the target is silent.
    std::vector<ScriptedPacketizer::Reply> replies;
    // The expected status, followed by the number of bytes that reached the file.
    uint32_vector_t values;
    const char *details;
    // Rows that leave this out expect no data phase error.
    const char *dataPhaseError = "";
};

// A reply with two words. The second is the announced byte count for a read-memory response (0xA3)
// and the answered command tag for a generic one (0xA0).
ScriptedPacketizer::Reply response(uint8_t tag, uint32_t status, uint32_t word)
{
    return ScriptedPacketizer::Reply{ kStatus_Success, rawResponse(tag, 0, 2, { status, word }) };
}

// A size of 0 gives an empty packet, which the rows use to let the target end the data phase
// early.
ScriptedPacketizer::Reply data(size_t size)
{
    return ScriptedPacketizer::Reply{ kStatus_Success, counting(size) };
}

// The read itself fails with this status, so there is no payload.
ScriptedPacketizer::Reply failure(status_t status)
{
    return ScriptedPacketizer::Reply{ status, {} };
}

// Takes the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class ReadMemoryAnswerTest : public MemoryDataPhaseTest, public ::testing::WithParamInterface<ReadAnswerCase>
{
};

TEST_P(ReadMemoryAnswerTest, CountsOnlyTheBytesThatReachedTheFile)
{
    // Failures go into the same queue as the packets, so a read error can come at a chosen point
    // of the transfer.
    for (const ScriptedPacketizer::Reply &reply : GetParam().replies)
    {
        reply.status == kStatus_Success ? packetizer.queueReply(reply.payload) : packetizer.queueFailure(reply.status);
    }
    run({ "read-memory", "0x1000", "64", file("out.bin") });

    EXPECT_EQ(values(), GetParam().values);
    EXPECT_EQ(details(), GetParam().details);
    EXPECT_EQ(command->getDataPhaseError(), GetParam().dataPhaseError);
    // Created before anything was sent, and holding exactly what was counted.
    ASSERT_TRUE(std::filesystem::exists(file("out.bin")));
    // The last recorded value is the byte count, so a refused read must leave an empty file and a
    // broken one must keep the bytes that came before the break.
    EXPECT_EQ(readBytes(file("out.bin")).size(), GetParam().values.back());
}

// The status and the byte count are independent: in noFinalResponse all 64 bytes arrive, yet the
// status is 10004 because the closing response is missing. The data phase error is set only when
// the final status is 0 and fewer than 64 bytes came, as in announcesFewer with 16. When the
// status already reports a failure, as 10201 does in endsEarly, the error text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadMemoryAnswerTest,
    ::testing::Values(
        ReadAnswerCase{ "refusedBySpecificResponse", { response(0xA3, 10200, 0) }, { 10200, 0 },
                        "Read 0 of 64 bytes." },
        ReadAnswerCase{ "refusedByGenericResponse", { response(0xA0, 10200, 3) }, { 10200, 0 }, "Read 0 of 64 bytes." },
        // A generic success is no announcement of data, and no successful read either.
        ReadAnswerCase{ "genericSuccess", { response(0xA0, 0, 3) }, { 0, 0 }, "Read 0 of 64 bytes.",
                        "Error: the data phase ended after 0 of 64 bytes\n" },
        ReadAnswerCase{ "wrongKind", { response(0xA7, 0, 64) }, { 10000, 0 }, "Read 0 of 64 bytes." },
        ReadAnswerCase{ "silent", {}, { 10004, 0 }, "Read 0 of 64 bytes." },
        ReadAnswerCase{ "announcesFewer", { response(0xA3, 0, 16), data(16), response(0xA0, 0, 3) }, { 0, 16 },
                        "Read 16 of 64 bytes.", "Error: the data phase ended after 16 of 64 bytes\n" },
        ReadAnswerCase{ "endsEarlyWithSuccess",
                        { response(0xA3, 0, 64), data(16), data(0), response(0xA0, 0, 3) },
                        { 0, 16 },
                        "Read 16 of 64 bytes.",
                        "Error: the data phase ended after 16 of 64 bytes\n" },
        ReadAnswerCase{ "complete", { response(0xA3, 0, 64), data(32), data(32), response(0xA0, 0, 3) }, { 0, 64 },
                        "Read 64 of 64 bytes." },
        ReadAnswerCase{ "endsEarly", { response(0xA3, 0, 64), data(16), data(0), response(0xA0, 10201, 3) },
                        { 10201, 16 }, "Read 16 of 64 bytes." },
        ReadAnswerCase{ "readError", { response(0xA3, 0, 64), data(16), failure(kStatus_InvalidCRC) },
                        { 10004, 16 }, "Read 16 of 64 bytes." },
        ReadAnswerCase{ "noFinalResponse", { response(0xA3, 0, 64), data(32), data(32) }, { 10004, 64 },
                        "Read 64 of 64 bytes." }),
    [](const ::testing::TestParamInfo<ReadAnswerCase> &info) { return info.param.label; });

TEST_F(MemoryDataPhaseTest, ReadMemoryAnsweredByAGetPropertyResponseLogsTheExpectedTag)
{
    // Status 0 in a response of the wrong kind must not be taken as success, nor its second word
    // as a byte count.
    packetizer.queueResponse(kCommandTag_GetPropertyResponse, { 0, 1 });
    run({ "read-memory", "0x1000", "64" });
    EXPECT_TRUE(log.contains(Logger::kError, "Error: expected kCommandTag_ReadMemoryResponse (0xa3), received 0xa7\n"))
        << log.text();
    EXPECT_EQ(values(), (uint32_vector_t{ 10000, 0 }));
}

TEST_F(MemoryDataPhaseTest, ReadMemoryNeverWritesMoreThanAsked)
{
    // Asked for 16, the target announces and sends 64: all of it is read off the
    // link, 16 reach the file.
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
    packetizer.queueDataPackets(2, 32);
    packetizer.queueGenericResponse(0, 3);

    run({ "read-memory", "0x1000", "16", file("out.bin") });
    EXPECT_EQ(readBytes(file("out.bin")), counting(16));
    EXPECT_EQ(values(), (uint32_vector_t{ 0, 16 }));
    EXPECT_EQ(details(), "Read 16 of 16 bytes.");
    // The excess has to be read and dropped; otherwise the closing response would still sit behind
    // it in the queue.
    EXPECT_EQ(packetizer.pendingReplies(), 0u);
    // One warning for the whole transfer, although both packets go past the 16 bytes asked for.
    const size_t warnings = log.lines(Logger::kWarning).size();
    EXPECT_EQ(warnings, 1u) << log.text();
}

// Here the announcement is the lower limit: 64 bytes were asked for, 20 announced and 32 sent, so
// the last 12 bytes of the packet are dropped. With the test above, this bounds the file by both
// the request and the announcement.
TEST_F(MemoryDataPhaseTest, ReadMemoryDropsAPacketsExcessOverTheAnnouncement)
{
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 20 });
    packetizer.queueDataPackets(1, 32);
    packetizer.queueGenericResponse(0, 3);

    run({ "read-memory", "0x1000", "64", file("out.bin") });
    EXPECT_EQ(readBytes(file("out.bin")), counting(20));
    EXPECT_EQ(values(), (uint32_vector_t{ 0, 20 }));
    EXPECT_EQ(details(), "Read 20 of 64 bytes.");
}

// The parent directories do not exist, so opening the file fails before a packet goes out. The
// values stay empty, which sets this apart from a target that was asked and did not answer
// (10004).
TEST_F(MemoryDataPhaseTest, ReadMemoryWithAnUncreatableFileSendsNothing)
{
    run({ "read-memory", "0x1000", "64", file("no/such/dir/out.bin") });
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_TRUE(values().empty());
    EXPECT_TRUE(details().empty());
    EXPECT_TRUE(log.contains(Logger::kError,
                             "Error: cannot open output data file '" + file("no/such/dir/out.bin") + "'\n"))
        << log.text();
}

// progress

// Writes down every report as "done/total" and every clear as "clear".
class RecordingProgress : public ProgressListener
{
public:
    void onProgress(uint64_t done, uint64_t total) override
    {
        events.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
    void clear() override { events.push_back("clear"); }

    std::vector<std::string> events;
};

TEST_F(MemoryDataPhaseTest, AReadAndAWriteReportTheirDataPhaseToTheCommandsListenerOnly)
{
    const std::string path = writeFile("in.bin", counting(40));
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 40 });
    packetizer.queueDataPackets(1, 32);
    packetizer.queueDataPackets(1, 8);
    packetizer.queueGenericResponse(0, 3);
    packetizer.queueGenericResponse(0, 4);
    packetizer.queueGenericResponse(0, 4);

    RecordingProgress readProgress;
    std::unique_ptr<Command> read = make({ "read-memory", "0x1000", "40", file("out.bin") });
    ASSERT_NE(read, nullptr);
    read->setProgressListener(&readProgress);
    read->sendTo(packetizer);
    EXPECT_EQ(readProgress.events, (std::vector<std::string>{ "0/40", "32/40", "40/40", "clear" }));

    // Another command, given no listener, reports nowhere: the first one's stays as it was.
    std::unique_ptr<Command> write = make({ "write-memory", "0x1000", path });
    ASSERT_NE(write, nullptr);
    write->sendTo(packetizer);
    EXPECT_EQ(readProgress.events.size(), 4u);

    RecordingProgress writeProgress;
    packetizer.queueGenericResponse(0, 4);
    packetizer.queueGenericResponse(0, 4);
    std::unique_ptr<Command> again = make({ "write-memory", "0x1000", path });
    ASSERT_NE(again, nullptr);
    again->setProgressListener(&writeProgress);
    again->sendTo(packetizer);
    EXPECT_EQ(writeProgress.events, (std::vector<std::string>{ "0/40", "32/40", "40/40", "clear" }));
}

// write-memory

TEST_F(MemoryDataPhaseTest, WriteMemorySendsOnlyTheGivenCountOfAFile)
{
    const std::string path = writeFile("in.bin", counting(100));
    // A write needs two replies: the first accepts the command, the second gives the verdict after
    // the data.
    packetizer.queueGenericResponse(0, 4);
    packetizer.queueGenericResponse(0, 4);

    run({ "write-memory", "0x1000", path, "8" });
    EXPECT_EQ(packetizer.commandParameter(0), 0x1000u);
    EXPECT_EQ(packetizer.commandParameter(1), 8u);
    // The one packet is as short as the data; it is not padded to the 32 bytes of a full packet.
    EXPECT_EQ(packetizer.dataPacketSizes(), std::vector<uint32_t>{ 8 });
    EXPECT_EQ(dataSent(), counting(8));
    EXPECT_EQ(values(), uint32_vector_t{ 0 });
    EXPECT_EQ(details(), "Wrote 8 of 8 bytes.");
}

TEST_F(MemoryDataPhaseTest, WriteMemoryOfMoreThanTheFileHoldsSendsNothing)
{
    const std::string path = writeFile("in.bin", counting(40));
    packetizer.queueGenericResponse(0, 4);

    run({ "write-memory", "0x1000", path, "100" });
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_TRUE(values().empty());
    EXPECT_TRUE(command->hasLocalError());
    EXPECT_TRUE(log.contains(Logger::kError,
                             "Error: input data file '" + path + "' holds 40 bytes, fewer than the 100 to write\n"))
        << log.text();
}

TEST_F(MemoryDataPhaseTest, WriteMemoryOfAnEmptyFileSendsNoData)
{
    const std::string path = writeFile("empty.bin", {});
    packetizer.queueGenericResponse(0, 4);
    packetizer.queueGenericResponse(0, 4);

    run({ "write-memory", "0x1000", path });
    EXPECT_EQ(packetizer.commandParameter(1), 0u);
    EXPECT_TRUE(packetizer.writtenOfType(kPacketType_Data).empty());
    // The closing response is read even though there was no data to send.
    EXPECT_EQ(packetizer.pendingReplies(), 0u);
    EXPECT_EQ(values(), uint32_vector_t{ 0 });
    EXPECT_EQ(details(), "Wrote 0 of 0 bytes.");
}

// The count is taken from the hex text, so the word "100" changes neither the announcement nor the
// data.
TEST_F(MemoryDataPhaseTest, WriteMemorySendsTheHexBytesAndIgnoresTheCount)
{
    packetizer.queueGenericResponse(0, 4);
    packetizer.queueGenericResponse(0, 4);

    run({ "write-memory", "0x100", "{{11 22 33}}", "100" });
    EXPECT_EQ(dataSent(), (bytes_t{ 0x11, 0x22, 0x33 }));
    EXPECT_EQ(details(), "Wrote 3 of 3 bytes.");
}

// The refusal is the only reply queued: the command must stop there and not wait for a second one.
TEST_F(MemoryDataPhaseTest, WriteMemoryRefusedSendsNoData)
{
    packetizer.queueGenericResponse(kStatusMemoryRangeInvalid, 4);

    run({ "write-memory", "0x100", "{{11 22 33}}" });
    EXPECT_TRUE(packetizer.writtenOfType(kPacketType_Data).empty());
    EXPECT_EQ(values(), uint32_vector_t{ 10200 });
    EXPECT_EQ(details(), "Wrote 0 of 3 bytes.");
}

TEST_F(MemoryDataPhaseTest, WriteMemoryAbortedMidPhaseRecordsTheTargetsReason)
{
    const std::string path = writeFile("in.bin", counting(100));
    packetizer.queueGenericResponse(0, 4);
    // Data packets are counted from 0, so this fails the second of the four that 100 bytes would
    // need.
    packetizer.failDataWrite(1, kStatus_AbortDataPhase);
    packetizer.queueGenericResponse(kStatusMemoryWriteFailed, 4);

    run({ "write-memory", "0x1000", path });
    // The refused packet shows up among those written, but its bytes are not counted below: 32 of
    // 100, not 64.
    EXPECT_EQ(packetizer.dataPacketSizes(), (std::vector<uint32_t>{ 32, 32 }));
    EXPECT_TRUE(log.contains(Logger::kError, "Data phase write aborted by status 0x2712 kStatus_AbortDataPhase\n"))
        << log.text();
    // The final response is still read after the abort, because it carries the target's reason;
    // that status is recorded rather than the abort itself (0x2712, which is 10002).
    EXPECT_EQ(values(), uint32_vector_t{ 10202 });
    EXPECT_EQ(details(), "Wrote 32 of 100 bytes.");
}

struct WriteOutcomeCase
{
    const char *label;
    const char *command; // write-memory or receive-sb-file, of a 100-byte file
    int abortedPacket;   // the data packet the target refuses with AckAbort, or -1
    // Sent by the target as its verdict and expected back unchanged as the recorded value.
    uint32_t finalStatus;
    const char *details;
    const char *dataPhaseError;
};

// The error text is for the one combination the status cannot show: bytes are missing although the
// target reports 0. With a failure status, or with all 100 bytes written, it must stay empty.
TEST_F(MemoryDataPhaseTest, AShortWriteIsAnErrorOnlyWhenTheTargetCallsItASuccess)
{
    const WriteOutcomeCase cases[] = {
        { "abortedThenSuccess", "write-memory", 1, 0, "Wrote 32 of 100 bytes.",
          "Error: the data phase ended after 32 of 100 bytes\n" },
        { "abortedAtOnceThenSuccess", "receive-sb-file", 0, 0, "Wrote 0 of 100 bytes.",
          "Error: the data phase ended after 0 of 100 bytes\n" },
        { "abortedWithReason", "write-memory", 1, kStatusMemoryWriteFailed, "Wrote 32 of 100 bytes.", "" },
        { "complete", "write-memory", -1, 0, "Wrote 100 of 100 bytes.", "" },
        { "completeImage", "receive-sb-file", -1, 0, "Wrote 100 of 100 bytes.", "" },
    };
    const std::string path = writeFile("in.bin", counting(100));
    for (const WriteOutcomeCase &c : cases)
    {
        // A fresh packetizer for each case keeps replies and planned failures of one case out of
        // the next.
        ScriptedPacketizer target;
        // Compared as a std::string, since comparing the two character pointers would compare
        // addresses.
        const bool isWrite = std::string(c.command) == "write-memory";
        const uint8_t tag = isWrite ? 4 : 8;
        target.queueGenericResponse(0, tag);
        if (c.abortedPacket >= 0)
        {
            target.failDataWrite(static_cast<size_t>(c.abortedPacket), kStatus_AbortDataPhase);
        }
        target.queueGenericResponse(c.finalStatus, tag);

        // receive-sb-file takes no address, so its file is the first argument.
        std::unique_ptr<Command> write =
            make(isWrite ? string_vector_t{ c.command, "0x1000", path } : string_vector_t{ c.command, path });
        ASSERT_NE(write, nullptr) << c.label;
        write->sendTo(target);
        EXPECT_EQ(*write->getResponseValues(), uint32_vector_t{ c.finalStatus }) << c.label;
        EXPECT_EQ(write->getResponseDetails(), c.details) << c.label;
        EXPECT_EQ(write->getDataPhaseError(), c.dataPhaseError) << c.label;
    }
}

// A refusal comes before the data phase starts, so the 0 of 3 bytes are explained by the status
// and need no error text.
TEST_F(MemoryDataPhaseTest, AWriteTheTargetRefusesAtOnceIsNoDataPhaseError)
{
    packetizer.queueGenericResponse(kStatusMemoryRangeInvalid, 4);
    run({ "write-memory", "0x100", "{{11 22 33}}" });
    EXPECT_EQ(details(), "Wrote 0 of 3 bytes.");
    EXPECT_EQ(command->getDataPhaseError(), "");
}

TEST_F(MemoryDataPhaseTest, WriteMemoryOfAnUnreadableFileStopsAndReadsTheVerdict)
{
    // A regular file by its type, but every read of a process's own memory at
    // address 0 fails.
    packetizer.queueGenericResponse(0, 4);
    // Also read when the failure is on this side: the target has accepted the command and still
    // owes its verdict.
    packetizer.queueGenericResponse(kStatusMemoryWriteFailed, 4);

    // The explicit 8 is needed because this file reports a size of 0, and an empty file would be
    // written without any read error.
    run({ "write-memory", "0x1000", "/proc/self/mem", "8" });
    EXPECT_TRUE(packetizer.writtenOfType(kPacketType_Data).empty());
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot read input data file\n")) << log.text();
    EXPECT_EQ(values(), uint32_vector_t{ 10202 });
    EXPECT_EQ(details(), "Wrote 0 of 8 bytes.");
}

// A missing file does not stop the command from being created; it shows when the command is sent,
// before any packet goes out.
TEST_F(MemoryDataPhaseTest, WriteMemoryOfAMissingFileSendsNothing)
{
    run({ "write-memory", "0x1000", file("missing.bin") });
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_TRUE(values().empty());
    EXPECT_TRUE(details().empty());
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot open input data file '" + file("missing.bin") + "'\n"))
        << log.text();
}

// receive-sb-file

TEST_F(MemoryDataPhaseTest, ReceiveSbFileStreamsTheWholeFileWithAbortEnabled)
{
    const bytes_t image = counting(100, 7);
    packetizer.queueGenericResponse(0, 8);
    packetizer.queueGenericResponse(0, 8);

    run({ "receive-sb-file", writeFile("image.sb", image) });
    EXPECT_EQ(packetizer.written()[0].bytes[1], kCommandFlag_HasDataPhase);
    // Four header bytes and one parameter, the size of the image; there is no address.
    EXPECT_EQ(packetizer.written()[0].bytes.size(), 8u);
    EXPECT_EQ(packetizer.commandParameter(0), 100u);
    // 100 bytes are three full packets of 32 and a last one of 4.
    EXPECT_EQ(packetizer.dataPacketSizes(), (std::vector<uint32_t>{ 32, 32, 32, 4 }));
    EXPECT_EQ(dataSent(), image);
    EXPECT_FALSE(packetizer.written()[0].abortEnabled);
    for (const auto &packet : packetizer.writtenOfType(kPacketType_Data))
    {
        EXPECT_TRUE(packet.abortEnabled);
    }
    // Abort is switched on once for the data and off again afterwards, so it does not stay on for
    // the next command.
    EXPECT_EQ(packetizer.abortEnabledChanges(), (std::vector<bool>{ true, false }));
    EXPECT_EQ(values(), uint32_vector_t{ 0 });
    EXPECT_EQ(details(), "Wrote 100 of 100 bytes.");
}

// With no data phase there must be no switch at all, not even one that turns abort off.
TEST_F(MemoryDataPhaseTest, ReceiveSbFileRefusedLeavesAbortAlone)
{
    packetizer.queueGenericResponse(kStatus_SecurityViolation, 8);

    run({ "receive-sb-file", writeFile("image.sb", counting(100)) });
    EXPECT_TRUE(packetizer.writtenOfType(kPacketType_Data).empty());
    EXPECT_TRUE(packetizer.abortEnabledChanges().empty());
    EXPECT_EQ(values(), uint32_vector_t{ 10001 });
    EXPECT_EQ(details(), "Wrote 0 of 100 bytes.");
}

TEST_F(MemoryDataPhaseTest, ReceiveSbFileOfAMissingFileSendsNothing)
{
    run({ "receive-sb-file", file("missing.sb") });
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_TRUE(values().empty());
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot open input data file '" + file("missing.sb") + "'\n"));
}

// bytes the caller brings

// The packets as the target saw them: type, the abort setting and the bytes.
std::vector<std::string> exchange(const ScriptedPacketizer &target)
{
    std::vector<std::string> packets;
    for (const auto &packet : target.written())
    {
        std::string line = std::to_string(packet.type) + (packet.abortEnabled ? " abort:" : ":");
        for (uint8_t byte : packet.bytes)
        {
            line += " " + std::to_string(byte);
        }
        packets.push_back(line);
    }
    return packets;
}

TEST_F(MemoryDataPhaseTest, ACallersProducerRunsTheSameExchangeAsAFile)
{
    struct
    {
        const char *command;
        int abortedPacket; // the data packet the target refuses, or -1
        uint32_t finalStatus;
        uint32_t moved;
    } cases[] = {
        { "write-memory", -1, 0, 100 },
        { "write-memory", 1, kStatusMemoryWriteFailed, 32 },
        { "receive-sb-file", -1, 0, 100 },
        { "receive-sb-file", 2, kStatus_SecurityViolation, 64 },
    };
    const bytes_t image = counting(100, 3);
    const std::string path = writeFile("in.bin", image);
    for (const auto &c : cases)
    {
        const bool isWrite = std::string(c.command) == "write-memory";
        const uint8_t tag = isWrite ? 4 : 8;
        ScriptedPacketizer targets[2];
        for (ScriptedPacketizer &target : targets)
        {
            target.queueGenericResponse(0, tag);
            if (c.abortedPacket >= 0)
            {
                target.failDataWrite(static_cast<size_t>(c.abortedPacket), kStatus_AbortDataPhase);
            }
            target.queueGenericResponse(c.finalStatus, tag);
        }
        const std::string label = std::string(c.command) + " aborted at " + std::to_string(c.abortedPacket);

        std::unique_ptr<Command> fromFile(isWrite ? static_cast<Command *>(new WriteMemory(0x1000, path))
                                                  : new ReceiveSbFile(path));
        fromFile->sendTo(targets[0]);
        DataPacket::BufferDataProducer producer(image.data(), static_cast<uint32_t>(image.size()));
        RecordingProgress progress;
        std::unique_ptr<Command> fromBytes(isWrite ? static_cast<Command *>(new WriteMemory(0x1000, producer))
                                                   : new ReceiveSbFile(producer));
        fromBytes->setProgressListener(&progress);
        fromBytes->sendTo(targets[1]);

        EXPECT_EQ(exchange(targets[1]), exchange(targets[0])) << label;
        EXPECT_EQ(targets[1].abortEnabledChanges(), targets[0].abortEnabledChanges()) << label;
        EXPECT_EQ(*fromBytes->getResponseValues(), uint32_vector_t{ c.finalStatus }) << label;
        EXPECT_EQ(fromBytes->getMovedCount(), c.moved) << label;
        EXPECT_EQ(fromFile->getMovedCount(), c.moved) << label;
        EXPECT_EQ(fromBytes->getResponseDetails(), fromFile->getResponseDetails()) << label;
        EXPECT_FALSE(fromBytes->hasLocalError()) << label;
        // The last report is of the bytes acknowledged.
        std::vector<std::string> reports;
        std::copy_if(progress.events.begin(), progress.events.end(), std::back_inserter(reports),
                     [](const std::string &event) { return event != "clear"; });
        ASSERT_FALSE(reports.empty()) << label;
        EXPECT_EQ(reports.front(), "0/100") << label;
        EXPECT_EQ(reports.back(), std::to_string(c.moved) + "/100") << label;
        EXPECT_EQ(progress.events.back(), "clear") << label;
        EXPECT_EQ(fromBytes->getName(), c.command);
    }
}

// Keeps what it is handed, and how often it was finalized; raises at the packet
// `raiseAt` (0-based), when that is not negative.
class RecordingConsumer : public DataPacket::DataConsumer
{
public:
    void processData(const uint8_t *data, uint32_t size) override
    {
        if (packets++ == raiseAt)
        {
            throw std::runtime_error("sink gone");
        }
        bytes.insert(bytes.end(), data, data + size);
    }
    void finalize() override { ++finalized; }

    bytes_t bytes;
    int packets = 0;
    int raiseAt = -1;
    int finalized = 0;
};

TEST_F(MemoryDataPhaseTest, ReadMemoryHandsACallersConsumerAtMostTheBytesAsked)
{
    // Asked for 40, the target announces and sends 64.
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
    packetizer.queueDataPackets(2, 32, 0x20);
    packetizer.queueGenericResponse(0, 3);

    RecordingConsumer consumer;
    RecordingProgress progress;
    ReadMemory read(0x2000, 40, consumer);
    read.setProgressListener(&progress);
    read.sendTo(packetizer);

    EXPECT_EQ(packetizer.commandParameter(0), 0x2000u);
    EXPECT_EQ(packetizer.commandParameter(1), 40u);
    EXPECT_EQ(consumer.bytes, counting(40, 0x20));
    EXPECT_EQ(consumer.finalized, 1);
    EXPECT_EQ(*read.getResponseValues(), (uint32_vector_t{ 0, 40 }));
    EXPECT_EQ(read.getMovedCount(), 40u);
    EXPECT_EQ(read.getResponseDetails(), "Read 40 of 40 bytes.");
    EXPECT_EQ(progress.events, (std::vector<std::string>{ "0/64", "32/64", "64/64", "clear" }));
    EXPECT_EQ(packetizer.pendingReplies(), 0u);
    EXPECT_EQ(log.lines(Logger::kWarning).size(), 1u) << log.text();
}

TEST_F(MemoryDataPhaseTest, ReadMemoryRefusedHandsACallersConsumerNothing)
{
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { kStatusMemoryRangeInvalid, 0 });
    RecordingConsumer consumer;
    ReadMemory read(0x2000, 40, consumer);
    read.sendTo(packetizer);
    EXPECT_TRUE(consumer.bytes.empty());
    EXPECT_EQ(consumer.finalized, 0);
    EXPECT_EQ(*read.getResponseValues(), (uint32_vector_t{ kStatusMemoryRangeInvalid, 0 }));
    EXPECT_EQ(read.getMovedCount(), 0u);
}

TEST_F(MemoryDataPhaseTest, AConsumerThatRaisesEndsTheReadWithItsError)
{
    packetizer.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
    packetizer.queueDataPackets(2, 32);
    packetizer.queueGenericResponse(0, 3);
    RecordingConsumer consumer;
    consumer.raiseAt = 1;
    ReadMemory read(0x2000, 64, consumer);
    EXPECT_THROW(read.sendTo(packetizer), std::runtime_error);
    EXPECT_EQ(consumer.bytes, counting(32));
    // The final response was never read.
    EXPECT_EQ(packetizer.pendingReplies(), 1u);
}
} // namespace
