// navrix over a serial port against the simulated target: flashing across
// separate runs, the hex dump, every injected line fault, and the statuses of
// a silent or unanswering target.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
// The 64 KiB image written here spans 0x10000 to 0x1FFFF. Both addresses are kept as text because
// they go to navrix as command-line arguments.
const char kFlashAddress[] = "0x10000";
const char kRamAddress[] = "0x1FFF8000";

// The newline at the end makes a match require that the line stops after "Success.", whether it is
// compared whole or searched for inside a longer output.
const std::string kSuccessLine = "Response status = 0 (0x0) Success.\n";

// GoogleTest builds a fresh fixture for each test, so directory, flash state and target are not
// shared between tests. A test calls startTarget first and then navrix, as often as it needs;
// successive runs talk to the same target process until the test starts another.
class SerialTest : public ::testing::Test
{
protected:
    // The faults are handed to the simulated target when it starts; with none given it is started
    // without any. A second call puts a new target on the same state path, which is how flash
    // contents carry over. The function returns void because ASSERT_TRUE needs that, and a failed
    // start leaves only this helper: the calling test continues unless it checks for the failure
    // itself.
    void startTarget(const std::vector<std::string> &faults = {})
    {
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(faults));
    }

    // Needs a target from startTarget, since m_target is null before that. The run gets the
    // temporary directory as its last argument, so commands can name files such as "image.bin"
    // without a path. The 120000 bound turns a hanging run into one with timedOut set instead of
    // blocking the suite.
    ProcessResult navrix(const std::vector<std::string> &options, const std::vector<std::string> &command)
    {
        return runNavrix(m_target->port(), options, command, 120000, m_dir.path());
    }

    // Declared before m_target and therefore destroyed after it: the target's state path lies in
    // this directory.
    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

TEST_F(SerialTest, AnyRateThePortTakesIsUsedWithoutAFallBack)
{
    // A pseudo-terminal takes every rate, as a USB adapter takes odd ones: none of
    // these may fall back to another rate or warn.
    startTarget();
    for (const char *rate : { "115201", "250000", "11520", "76800", "1000000" })
    {
        SCOPED_TRACE(rate);
        // Calls runProcess directly because the rate is part of the port argument, as in
        // "<port>,250000", while the navrix helper passes the bare port.
        ProcessResult run = testsupport::runProcess(
            { NAVRIX_BIN, "-p", m_target->port() + "," + rate, "--", "get-property", "1" }, 120000, m_dir.path());
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, kSuccessLine)) << run.out;
        // Both streams are searched, so the check does not depend on where a warning is printed.
        EXPECT_FALSE(contains(run.out + run.err, "Warning")) << run.out << run.err;
    }
}

TEST_F(SerialTest, SixtyFourKiBWrittenAndReadBackAcrossSeparateRuns)
{
    // 64 * 1024 is 65536, or 0x10000, the count that both expected outputs below must report.
    const std::string image = randomText(64 * 1024, 7);
    testsupport::writeFile(m_dir.file("image.bin"), image);

    startTarget();
    ProcessResult write = navrix({}, {"write-memory", kFlashAddress, "image.bin"});
    // The whole output is compared, so an added, lost or reordered line fails. A write reports two
    // generic responses; the read further down reports one response of its own kind and then one
    // generic response.
    EXPECT_EQ("Ping responded in 1 attempt(s)\n"
              "Inject command 'write-memory'\n"
              "Preparing to send 65536 (0x10000) bytes to the target.\n"
              "Successful generic response to command 'write-memory'\n"
              "Successful generic response to command 'write-memory'\n"
              "Response status = 0 (0x0) Success.\n"
              "Wrote 65536 of 65536 bytes.\n",
              write.out);
    EXPECT_EQ("", write.err);
    EXPECT_EQ(0, write.exitStatus);
    // Ends the first target before its successor is created. The reset in startTarget evaluates
    // the new SimTarget first and deletes the old one afterwards, so without this call two of them
    // would briefly exist on one state path.
    m_target->stop();

    // A new target process on the same state directory holds the same flash.
    startTarget();
    ProcessResult read = navrix({}, {"read-memory", kFlashAddress, "65536", "readback.bin"});
    EXPECT_EQ("Ping responded in 1 attempt(s)\n"
              "Inject command 'read-memory'\n"
              "Successful response to command 'read-memory'\n"
              "Successful generic response to command 'read-memory'\n"
              "Response status = 0 (0x0) Success.\n"
              "Response word 1 = 65536 (0x10000)\n"
              "Read 65536 of 65536 bytes.\n",
              read.out);
    EXPECT_EQ(0, read.exitStatus);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 64 KiB strings on a mismatch.
    EXPECT_TRUE(testsupport::readFile(m_dir.file("readback.bin")) == image) << "read-back differs from the image";
}

TEST_F(SerialTest, ReadWithoutFileIsAHexDumpOfSixteenBytesPerLine)
{
    startTarget();
    // Writes the 20 bytes 00 to 13 hex, given inline between double braces instead of in a file.
    // It is an ASSERT because the dumps below are meaningless if this data never reached the
    // target.
    ASSERT_EQ(0, navrix({}, {"write-memory", kRamAddress,
                             "{{00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13}}"})
                     .exitStatus);
    ProcessResult read = navrix({}, {"read-memory", kRamAddress, "20"});
    // Twenty bytes make one full line of 16 and a rest of 4. The full line ends without a blank,
    // whereas the short one keeps the blank after its last byte.
    EXPECT_EQ("Ping responded in 1 attempt(s)\n"
              "Inject command 'read-memory'\n"
              "Successful response to command 'read-memory'\n"
              "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
              "10 11 12 13 \n"
              "Successful generic response to command 'read-memory'\n"
              "Response status = 0 (0x0) Success.\n"
              "Response word 1 = 20 (0x14)\n"
              "Read 20 of 20 bytes.\n",
              read.out);
    EXPECT_EQ(0, read.exitStatus);

    // In JSON mode the dump still goes to standard output, followed by the one document.
    ProcessResult json = navrix({"-j"}, {"read-memory", kRamAddress, "4"});
    // The 4 in "response" is the byte count that the plain output shows as response word 1. The
    // ping and progress lines must be absent, as the comparison covers all of standard output.
    EXPECT_EQ("00 01 02 03 \n"
              "{\n"
              "   \"command\" : \"read-memory\",\n"
              "   \"response\" : [ 4 ],\n"
              "   \"status\" : {\n"
              "      \"description\" : \"0 (0x0) Success.\",\n"
              "      \"value\" : 0\n"
              "   }\n"
              "}\n",
              json.out);
}

// In the trace, square brackets hold what navrix sends and angle brackets what it reads. The
// fill-memory frame is 5a a4, the length 10 00 (16, low byte first), the CRC 44 d5 and 16 packet
// bytes: 05 00 00 03, then address 0x1FFF8000, count 4 and pattern 0x11223344, each low byte
// first. The response repeats the command's 05 after a status of zero.
TEST_F(SerialTest, ByteTraceShowsEveryByteOnTheWire)
{
    startTarget();
    ProcessResult r = navrix({"-d"}, {"fill-memory", kRamAddress, "4", "0x11223344"});
    EXPECT_EQ(0, r.exitStatus);
    // The ping and the target's answer, byte by byte as each read takes them.
    EXPECT_EQ(0u, r.out.find("[5a a6]\n<5a>\nPing responded in 1 attempt(s)\n<a7>\n<00 02 01 50 00 00 ")) << r.out;
    // The whole fill-memory command frame in one write: header, CRC, then the packet.
    EXPECT_TRUE(contains(r.out, "[5a a4 10 00 44 d5 05 00 00 03 00 80 ff 1f 04 00 00 00 44 33 22 11]\n<5a>\n<a1>\n"))
        << r.out;
    // The generic response arrives, and its acknowledgement goes out before the result is printed.
    EXPECT_TRUE(contains(r.out, "<a0 00 00 02 00 00 00 00 05 00 00 00>\n")) << r.out;
    // Acknowledgement and result are joined into one search string, so nothing may be printed
    // between them.
    EXPECT_TRUE(contains(r.out, "[5a a1]\n" + kSuccessLine)) << r.out;
}

TEST_F(SerialTest, DataFilesThatFailOnTheHostEndTheRunWithStatusOne)
{
    struct Case
    {
        std::vector<std::string> command;
        std::string error;
    };
    // This directory is never created, so opening a file in it for output must fail.
    const std::string missingDir = m_dir.file("no-such-dir");
    const std::string fifo = m_dir.file("fifo");
    const Case cases[] = {
        {{"write-memory", kRamAddress, "missing.bin"}, "Error: cannot open input data file 'missing.bin'\n"},
        // A directory has no length to announce; it used to be sent as 0 bytes, "successfully".
        {{"write-memory", kRamAddress, m_dir.path()}, "Error: cannot open input data file '" + m_dir.path() + "'\n"},
        {{"receive-sb-file", "missing.sb"}, "Error: cannot open input data file 'missing.sb'\n"},
        {{"read-memory", kRamAddress, "16", missingDir + "/out.bin"},
         "Error: cannot open output data file '" + missingDir + "/out.bin'\n"},
        // The bytes came, but the disk took none of them.
        {{"read-memory", kRamAddress, "16", "/dev/full"},
         "Error: cannot write output data file '/dev/full': No space left on device; it holds 0 bytes\n"},
        // Nobody reads the FIFO: opening it used to wait for a reader for ever.
        {{"read-memory", kRamAddress, "16", fifo}, "Error: cannot open output data file '" + fifo + "'\n"},
    };
    // The table above holds only the path; the FIFO itself has to exist before the loop reaches
    // its case, or the read would simply create a regular file there.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // One target serves all cases, so a run that failed on the host must also leave it able to
    // answer the next run.
    startTarget();
    for (const Case &c : cases)
    {
        ProcessResult r = navrix({}, c.command);
        // Stops at the first hang, as every further one would cost the full time bound again.
        ASSERT_FALSE(r.timedOut) << c.error;
        EXPECT_TRUE(contains(r.out, c.error)) << r.out;
        EXPECT_EQ(1, r.exitStatus) << r.out;
    }
}

struct FaultCase
{
    // Becomes the last part of the GoogleTest test name, so it must be unique within the table and
    // made of letters, digits or underscores.
    const char *name;
    std::vector<std::string> faults;
    std::vector<std::string> options;
    std::vector<std::string> command;
    // Zero does not imply a success status from the target: the aborted write ends with status
    // 10002 and still exits with 0.
    int exitStatus;
    std::vector<std::string> outLines; // each must appear in standard output
    const char *event;                 // must appear in the target's event log, or null
};

// GoogleTest finds this overload through the namespace of FaultCase, so it has to stay beside the
// type. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// base next to the one inherited through SerialTest.
class SerialFaultTest : public SerialTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(SerialFaultTest, IsRecoveredOrReported)
{
    const FaultCase &c = GetParam();
    // Written for every case, though only the write-memory cases read it; its 100 bytes are the
    // total in their "of 100 bytes" lines.
    testsupport::writeFile(m_dir.file("data.bin"), randomText(100, 3));
    startTarget(c.faults);
    ProcessResult r = navrix(c.options, c.command);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(c.exitStatus, r.exitStatus) << r.out;
    // Each entry is searched for on its own, so the order between entries is not checked. Where
    // order matters, the lines are joined in one entry, as with "Read 16 of 64 bytes." and the
    // error after it.
    for (const std::string &line : c.outLines)
    {
        EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\nin:\n" << r.out;
    }
    // A null event must be skipped here, because it cannot be turned into a string to search for.
    if (c.event)
    {
        EXPECT_TRUE(contains(m_target->events(), c.event)) << m_target->events();
    }
}

// Must stay below kSuccessLine: strings in one source file are initialised in order of definition,
// and this one copies the other.
const std::string kSuccess = kSuccessLine;

// With 64 bytes requested, announcing 48 less leaves 16, which must exit with 1, while announcing
// 40 more makes 104, of which 64 are kept and the run exits with 0. A read that the target itself
// cuts off at 16 exits with 0 and reports 16 in response word 1. Packet errors 1, 5, 10003 and
// 10502 all end as status 10004 with exit status 20, so the packet error line is what tells those
// cases apart.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialFaultTest,
    ::testing::Values(
        FaultCase{"NakOfTheCommandIsResent", {"--nak-frame", "1"}, {}, {"get-property", "1"}, 0, {kSuccess}, "nak"},
        FaultCase{"CorruptResponseIsNakedAndResent",
                  {"--corrupt-crc", "1"},
                  {},
                  {"get-property", "1"},
                  0,
                  {"Error: invalid crc 0x", kSuccess},
                  "nak"},
        FaultCase{"AckAbortEndsTheDataPhase",
                  {"--ack-abort", "2"},
                  {},
                  {"write-memory", kRamAddress, "data.bin"},
                  0,
                  {"Data phase write aborted by status 0x2712 kStatus_AbortDataPhase\n",
                   "Response status = 10002 (0x2712) kStatus_AbortDataPhase\n", "Wrote 32 of 100 bytes.\n"},
                  nullptr},
        FaultCase{"TargetPingDuringAResponseIsAnswered",
                  {"--ping-host", "1"},
                  {"-t", "2000"},
                  {"get-property", "1"},
                  20,
                  {"sendCommandGetResponse.readPacket error 10003.\n",
                   "Response status = 10004 (0x2714) No response packet from target device.\n"},
                  nullptr},
        FaultCase{"SilentTargetFailsThePing",
                  {"--silent"},
                  {},
                  {"get-property", "1"},
                  1,
                  {"Error: Initial ping failure: No response received for ping command.\n"},
                  nullptr},
        FaultCase{"ReadEndedEarlyCountsWhatCame",
                  {"--end-read-early", "16"},
                  {},
                  {"read-memory", kRamAddress, "64", "out.bin"},
                  0,
                  {"Data phase aborted by sender\n", "Response word 1 = 16 (0x10)\n", "Read 16 of 64 bytes.\n"},
                  nullptr},
        // Sixteen of sixty-four bytes are no success, whatever the status says.
        FaultCase{"AnnouncingLessIsAShortRead",
                  {"--announce-less", "48"},
                  {},
                  {"read-memory", kRamAddress, "64", "out.bin"},
                  1,
                  {kSuccess, "Read 16 of 64 bytes.\nError: the data phase ended after 16 of 64 bytes\n"},
                  nullptr},
        FaultCase{"AnnouncingMoreDropsTheExcess",
                  {"--announce-more", "40"},
                  {},
                  {"read-memory", kRamAddress, "64", "out.bin"},
                  0,
                  {"Warning: target sent", kSuccess, "Read 64 of 64 bytes.\n"},
                  nullptr},
        FaultCase{"WrongResponseTagIsRefused",
                  {"--wrong-tag"},
                  {},
                  {"read-memory", kRamAddress, "16", "out.bin"},
                  0,
                  {"Error: expected kCommandTag_ReadMemoryResponse (0xa3), received 0x",
                   "Response status = 10000 (0x2710) kStatus_UnknownCommand\n", "Read 0 of 16 bytes.\n"},
                  nullptr},
        FaultCase{"NoResponseIsStatus10004",
                  {"--no-response"},
                  {"-t", "1000"},
                  {"get-property", "1"},
                  20,
                  {"Error: read_start_byte() timedout after ", "sendCommandGetResponse.readPacket error 5.\n",
                   "Response status = 10004 (0x2714) No response packet from target device.\n"},
                  nullptr},
        FaultCase{"EndlessNakIsBounded",
                  {"--nak-always"},
                  {},
                  {"get-property", "1"},
                  20,
                  {"sendCommandGetResponse.writePacket error 1.\n",
                   "Response status = 10004 (0x2714) No response packet from target device.\n"},
                  nullptr},
        FaultCase{"ResetTheTargetNeverTookIsNoSuccess",
                  {"--nak-always"},
                  {},
                  {"reset"},
                  20,
                  {"sendCommandGetResponse.writePacket error 1.\n",
                   "Response status = 10004 (0x2714) No response packet from target device.\n"},
                  nullptr},
        FaultCase{"EndlessCorruptionIsBounded",
                  {"--corrupt-always"},
                  {},
                  {"get-property", "1"},
                  20,
                  {"sendCommandGetResponse.readPacket error 10502.\n",
                   "Response status = 10004 (0x2714) No response packet from target device.\n"},
                  nullptr},
        FaultCase{"LatencyOnlySlowsTheExchange",
                  {"--latency-ms", "20"},
                  {},
                  {"write-memory", kRamAddress, "data.bin"},
                  0,
                  {kSuccess, "Wrote 100 of 100 bytes.\n"},
                  nullptr}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });
} // namespace
