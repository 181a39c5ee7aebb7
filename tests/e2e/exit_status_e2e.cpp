// The exit status is all a script on a production line or in CI sees: standard
// output that cannot be written, standard descriptors that are closed, a data
// phase that moved too little and -f's target failures must all show in it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "Pty.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "crc16.h"

using namespace testsupport;

namespace
{
using Words = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

const char kRam[] = "0x1FFF8000";
const char kUnmapped[] = "0x90000000";

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined(const Words &words)
{
    std::string text;
    for (const std::string &w : words)
    {
        text += " '" + w + "'";
    }
    return text;
}

// navrix run by a shell that first sets up its descriptors with `redirections`;
// "$0" is `shellArg`, for a path the redirections need.
Words navrixThroughShell(const std::string &redirections, const Words &navrixArgs, const std::string &shellArg = "sh")
{
    Words argv = {NAVRIX_BIN};
    argv.insert(argv.end(), navrixArgs.begin(), navrixArgs.end());
    return testsupport::throughShell(redirections, argv, shellArg);
}

class ExitStatusTest : public ::testing::Test
{
protected:
    void startTarget(const Words &faults = {})
    {
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(faults)) << "simtarget did not report its port";
    }

    Words portArgs() const { return {"-p", m_target->port() + ",115200"}; }

    ProcessResult navrix(const Words &options, const Words &command)
    {
        ProcessResult r = testsupport::runNavrix(m_target->port(), options, command, 60000, m_dir.path());
        EXPECT_FALSE(r.timedOut) << joined(command);
        return r;
    }

    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

// ---------------------------------------------------------------------------
// Standard output that cannot be written.

struct StdoutCase
{
    const char *name;
    Words options;
    Words command; // empty: the options alone, with no target
    int status;
};

TEST_F(ExitStatusTest, StandardOutputThatCannotBeWrittenEndsWithStatusOne)
{
    const StdoutCase cases[] = {
        {"Version", {"-v"}, {}, 1},
        {"Usage", {"--help"}, {}, 1},
        {"ResponseText", {}, {"get-property", "1"}, 1},
        {"JsonDocument", {"-j"}, {"get-property", "1"}, 1},
        {"HexDump", {"-j"}, {"read-memory", kRam, "64"}, 1},
        // A run that already failed keeps the status that says why.
        {"TargetFailureWithFail", {"-f"}, {"call", kUnmapped, "0"}, 2},
    };
    startTarget();
    const std::string fifo = m_dir.file("no-reader");
    for (const testsupport::LostSink &sink : testsupport::lostSinks())
    {
        for (const StdoutCase &c : cases)
        {
            SCOPED_TRACE(std::string(sink.label) + " " + c.name);
            Words args = c.command.empty() ? Words() : portArgs();
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (!c.command.empty())
            {
                args.push_back("--");
                args.insert(args.end(), c.command.begin(), c.command.end());
            }
            ProcessResult r = testsupport::runProcess(navrixThroughShell(sink.redirections, args, fifo), 60000);
            ASSERT_FALSE(r.timedOut);
            // Not killed by SIGPIPE (141): the write error is reported.
            EXPECT_EQ(c.status, r.exitStatus) << r.err;
            EXPECT_EQ("Error: cannot write standard output\n", r.err);
        }
    }
}

// ---------------------------------------------------------------------------
// A signal ends the run at once, but not the lines printed before it.

TEST_F(ExitStatusTest, InterruptedRunKeepsWhatItPrintedBeforeTheWarning)
{
    // A slow line keeps the write going long enough to be interrupted.
    startTarget({"--baud", "115200"});
    testsupport::writeFile(m_dir.file("big.bin"), std::string(64 * 1024, 'x'));
    Words args = portArgs();
    for (const char *word : {"--", "write-memory", kRam, "big.bin"})
    {
        args.push_back(word);
    }
    testsupport::BackgroundProcess process;
    const Words shell = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >out.txt", m_dir.path(), NAVRIX_BIN};
    Words argv = shell;
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(process.start(argv, m_dir.file("err.txt")));
    ASSERT_TRUE(m_target->waitForEvent("data-frame")) << "the write never started";
    process.signal(SIGINT);
    EXPECT_EQ(130, process.wait(30000));
    EXPECT_EQ("Ping responded in 1 attempt(s)\n"
              "Inject command 'write-memory'\n"
              "Preparing to send 65536 (0x10000) bytes to the target.\n"
              "Successful generic response to command 'write-memory'\n"
              "\nWarning: Operation canceled!\n- The target device must be reset before sending any further "
              "commands.\n",
              testsupport::readFile(m_dir.file("out.txt")));
}

// ---------------------------------------------------------------------------
// read-memory into a file that cannot take all the bytes: the report counts only
// what the file holds.

TEST_F(ExitStatusTest, ReadIntoAFileThatFillsUpCountsOnlyWhatItHolds)
{
    startTarget();
    const struct
    {
        const char *name;
        std::string shell; // sets up the process before navrix runs
        std::string file;
        size_t holds;
        const char *reason;
    } cases[] = {
        {"full device", "", "/dev/full", 0, "No space left on device"},
        // A file-size limit of 1024 bytes stands for a disk that fills up after 1 KiB;
        // the signal it raises is ignored, so the write fails instead.
        {"full disk", "trap '' XFSZ; ulimit -f 2;", m_dir.file("out.bin"), 1024, "File too large"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        Words args = portArgs();
        for (const std::string &word : Words{"--", "read-memory", kRam, "4096", c.file})
        {
            args.push_back(word);
        }
        ProcessResult r = testsupport::runProcess(navrixThroughShell(c.shell, args), 60000, m_dir.path());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1, r.exitStatus) << r.out << r.err;
        const std::string error = "Error: cannot write output data file '" + c.file + "': " + c.reason + "; it holds " +
                                  std::to_string(c.holds) + " bytes\n";
        EXPECT_NE(std::string::npos, r.out.find(error)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Read " + std::to_string(c.holds) + " of 4096 bytes.\n")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("Read 4096 of 4096 bytes.")) << r.out;
        if (c.holds != 0)
        {
            EXPECT_EQ(c.holds, testsupport::readFile(c.file).size());
        }
    }
}

// ---------------------------------------------------------------------------
// write-memory from a file that holds fewer bytes than are to be written.

TEST_F(ExitStatusTest, WriteOfMoreBytesThanTheFileHoldsIsRefusedBeforeSending)
{
    startTarget();
    testsupport::writeFile(m_dir.file("small.bin"), std::string(16, 's'));
    ProcessResult r = navrix({}, {"write-memory", kRam, "small.bin", "64"});
    EXPECT_EQ(1, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("Error: input data file 'small.bin' holds 16 bytes, fewer than the 64 to write\n"))
        << r.out;
    EXPECT_EQ(std::string::npos, m_target->events().find("command tag=0x4 ")) << m_target->events();
}

// A file cut short while it is sent ends the run with the reason as soon as the
// file ends, not after the packet time-out (a minute here, longer than the bound).
TEST_F(ExitStatusTest, FileThatShrinksWhileSentEndsTheRunWithTheByteCount)
{
    startTarget({"--baud", "115200"});
    const std::string data = m_dir.file("big.bin");
    testsupport::writeFile(data, std::string(64 * 1024, 'x'));
    Words argv = {NAVRIX_BIN, "-p", m_target->port() + ",115200", "-t", "60000", "--", "write-memory", kRam, data};
    testsupport::BackgroundProcess process;
    ASSERT_TRUE(process.start(argv, m_dir.file("err.txt")));
    ASSERT_TRUE(m_target->waitForEvent("data-frame")) << "the write never started";
    ASSERT_EQ(0, truncate(data.c_str(), 8 * 1024));
    const std::string out = process.drain(30000);
    EXPECT_EQ(1, process.wait(30000)) << out;
    const size_t at = out.find("Error: input ended early, after ");
    ASSERT_NE(std::string::npos, at) << out;
    const unsigned long sent = std::strtoul(out.c_str() + at + 32, nullptr, 10);
    EXPECT_GE(sent, 8u * 1024) << out;
    EXPECT_LT(sent, 64u * 1024) << out;
    EXPECT_EQ(std::string::npos, out.find("Response status")) << "no response was waited for: " << out;
}

// ---------------------------------------------------------------------------
// Closed standard descriptors: the serial port must not become standard output.

Bytes pingResponse()
{
    Bytes bytes = {0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00};
    const uint16_t crc = crc16_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

const Bytes kAck = {0x5A, 0xA1};

TEST(ClosedStandardDescriptors, NothingButFramesGoesOntoTheWire)
{
    // The reset frame and its generic response (status 0 for command tag 0x0b).
    const Bytes resetFrame = frame(0xA4, {0x0B, 0x00, 0x00, 0x00});
    const Bytes resetResponse = frame(0xA4, {0xA0, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0x0B, 0, 0, 0});
    for (const char *closing : {">&-", "<&- >&- 2>&-"})
    {
        SCOPED_TRACE(closing);
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        testsupport::BackgroundProcess run;
        ASSERT_TRUE(run.start(
            navrixThroughShell(std::string("exec ") + closing + " &&", {"-p", pty.slavePath() + ",115200", "-t", "30000",
                                                                  "--", "reset"})));
        ASSERT_EQ((Bytes{0x5A, 0xA6}), pty.readMaster(2, 30000));
        ASSERT_TRUE(pty.writeMaster(pingResponse()));
        // Before the fix the log lines ("Ping responded ...") came first, on the wire.
        ASSERT_EQ(resetFrame, pty.readMaster(resetFrame.size(), 30000));
        ASSERT_TRUE(pty.writeMaster(kAck));
        ASSERT_TRUE(pty.writeMaster(resetResponse));
        EXPECT_EQ(kAck, pty.readMaster(2, 30000));
        EXPECT_EQ(0, run.wait(30000));
        // navrix has ended: whatever else it wrote to the line would be queued by now.
        EXPECT_EQ(Bytes(), pty.readMaster(256, 0));
    }
}

// ---------------------------------------------------------------------------
// A data phase that moved fewer bytes than asked for, reported as a success.

TEST_F(ExitStatusTest, ShortReadReportedAsSuccessEndsWithStatusOne)
{
    startTarget({"--announce-less", "48"});
    ProcessResult text = navrix({}, {"read-memory", kRam, "64", "out.bin"});
    EXPECT_TRUE(endsWith(text.out, "Response status = 0 (0x0) Success.\n"
                                   "Response word 1 = 16 (0x10)\n"
                                   "Read 16 of 64 bytes.\n"
                                   "Error: the data phase ended after 16 of 64 bytes\n"))
        << text.out;
    EXPECT_EQ(1, text.exitStatus);
    EXPECT_EQ(16u, testsupport::readFile(m_dir.file("out.bin")).size());

    // The document stays as it is; only the status tells.
    ProcessResult json = navrix({"-j"}, {"read-memory", kRam, "64", "out.bin"});
    EXPECT_EQ("{\n"
              "   \"command\" : \"read-memory\",\n"
              "   \"response\" : [ 16 ],\n"
              "   \"status\" : {\n"
              "      \"description\" : \"0 (0x0) Success.\",\n"
              "      \"value\" : 0\n"
              "   }\n"
              "}\n",
              json.out);
    EXPECT_EQ(1, json.exitStatus);
}

// ---------------------------------------------------------------------------
// -f/--fail: a failure status of the target ends the run with status 2.

struct FailCase
{
    const char *name;
    Words faults;
    Words options;
    Words command;
    int status;
    std::string tail; // the end of standard output
    std::string err = "";
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailOptionTest : public ExitStatusTest, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(FailOptionTest, EndsWithTheStatusTheResponseStandsFor)
{
    const FailCase &c = GetParam();
    testsupport::writeFile(m_dir.file("data.bin"), std::string(100, 'x'));
    startTarget(c.faults);
    ProcessResult r = navrix(c.options, c.command);
    EXPECT_EQ(c.status, r.exitStatus) << r.out;
    EXPECT_TRUE(endsWith(r.out, c.tail)) << r.out;
    EXPECT_EQ(c.err, r.err);
}

const std::string kRangeInvalid = "Response status = 10200 (0x27d8) kStatusMemoryRangeInvalid\n";
const std::string kCallFailed = "Error: command 'call' failed with status 10200 (kStatusMemoryRangeInvalid)\n";

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailOptionTest,
    ::testing::Values(
        // Without -f the failure is only in the printed response.
        FailCase{"FailureWithoutFail", {}, {}, {"call", kUnmapped, "0"}, 0, kRangeInvalid},
        FailCase{"FailureWithFail", {}, {"-f"}, {"call", kUnmapped, "0"}, 2, kRangeInvalid + kCallFailed},
        FailCase{"FailureWithLongFail", {}, {"--fail"}, {"call", kUnmapped, "0"}, 2, kRangeInvalid + kCallFailed},
        FailCase{"SuccessWithFail", {}, {"-f"}, {"call", "0x1FFF8100", "0"}, 0,
                 "Response status = 0 (0x0) Success.\n"},
        FailCase{"AbortedWriteWithFail",
                 {"--ack-abort", "2"},
                 {"-f"},
                 {"write-memory", kRam, "data.bin"},
                 2,
                 "Response status = 10002 (0x2712) kStatus_AbortDataPhase\nWrote 32 of 100 bytes.\n"
                 "Error: command 'write-memory' failed with status 10002 (kStatus_AbortDataPhase)\n"},
        FailCase{"WrongResponseWithFail",
                 {"--wrong-tag"},
                 {"-f"},
                 {"reset"},
                 2,
                 "Response status = 10000 (0x2710) kStatus_UnknownCommand\n"
                 "Error: command 'reset' failed with status 10000 (kStatus_UnknownCommand)\n"},
        // No response stays 20, and a listing that expects none is no failure.
        FailCase{"NoResponseWithFail",
                 {"--no-response"},
                 {"-f", "-t", "1000"},
                 {"get-property", "1"},
                 20,
                 "Response status = 10004 (0x2714) No response packet from target device.\n"},
        FailCase{"ListingWithFail", {}, {"-f"}, {"get-property", "0"}, 0, "    25 or 'external-memory-attributes'\n"},
        // In JSON mode only the document appears; the status still tells.
        FailCase{"JsonFailureWithFail",
                 {},
                 {"-j", "-f"},
                 {"call", kUnmapped, "0"},
                 2,
                 "{\n"
                 "   \"command\" : \"call\",\n"
                 "   \"response\" : [],\n"
                 "   \"status\" : {\n"
                 "      \"description\" : \"10200 (0x27D8) kStatusMemoryRangeInvalid\",\n"
                 "      \"value\" : 10200\n"
                 "   }\n"
                 "}\n",
                 // Standard output stays the document; the reason for the status is on standard error.
                 kCallFailed}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });
} // namespace
