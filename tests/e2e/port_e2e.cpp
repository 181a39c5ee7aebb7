// A serial port belongs to one run: a second navrix on a busy port fails at once,
// and a device that goes away mid-transfer ends the run at once instead of
// waiting out its time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "Pty.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "orvo/serial.h"
#include "TestText.h"

using namespace testsupport;

namespace
{

class PortTest : public ::testing::Test
{
protected:
    void startTarget(const std::vector<std::string> &options = {})
    {
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(options));
    }

    bool waitForEvent(const std::string &event, int boundMs = 30000) { return m_target->waitForEvent(event, boundMs); }

    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

TEST_F(PortTest, ASecondRunOnABusyPortFailsAtOnceWithTheBusyMessage)
{
    startTarget();
    // The test holds the port the way a first navrix run would.
    testing::internal::CaptureStderr();
    const int owner = serial_open(m_target->port().c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_GE(owner, 0);

    ProcessResult second = runNavrix(m_target->port(), {}, { "get-property", "1" }, 60000);
    serial_close(owner);

    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(1, second.exitStatus);
    EXPECT_TRUE(contains(second.err, "Error: serial port " + m_target->port() + " is in use by another process\n"))
        << second.err;
    EXPECT_FALSE(contains(m_target->events(), "ping")) << "the busy port was written to:\n" << m_target->events();

    // Once the owner let go, the port serves the next run.
    ProcessResult next = runNavrix(m_target->port(), {}, { "get-property", "1" }, 60000);
    EXPECT_EQ(0, next.exitStatus) << next.out << next.err;
}

TEST_F(PortTest, ADeviceThatGoesAwayMidTransferEndsTheRunAtOnce)
{
    // A slow target keeps the write going long enough to pull the plug on it.
    startTarget({ "--latency-ms", "5" });
    const std::string image = m_dir.file("image.bin");
    testsupport::writeFile(image, testsupport::randomText(65536, 7));

    // With the longest time-out there is, only noticing the hang-up can end the run.
    BackgroundProcess run;
    ASSERT_TRUE(run.start({ NAVRIX_BIN, "-p", m_target->port() + ",115200", "-t", "4294967295", "--",
                            "write-memory", "0x1FFF8000", image },
                          m_dir.file("navrix.stderr")));
    ASSERT_TRUE(waitForEvent("data-frame")) << m_target->events();
    m_target->kill();

    const int status = run.wait(60000);
    const std::string out = run.drain(1000);
    EXPECT_EQ(1, status) << out;
    EXPECT_TRUE(contains(out, "Error: serial device " + m_target->port() + " went away\n")) << out;
}

TEST_F(PortTest, SimtargetHoldsTheDeviceItServesAgainstHostsAndOtherSimulators)
{
    testsupport::PtyPair line;
    ASSERT_TRUE(line.ok());
    const std::string events = m_dir.file("events.log");
    BackgroundProcess first;
    ASSERT_TRUE(first.start({ SIMTARGET_BIN, "--device", line.slavePath() + ",115200", "--state", m_dir.file("state"),
                              "--log", events },
                            m_dir.file("first.stderr")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!contains(testsupport::readFile(events), "listening device=") && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(contains(testsupport::readFile(events), "listening device=" + line.slavePath()))
        << testsupport::readFile(m_dir.file("first.stderr"));

    ProcessResult host = runNavrix(line.slavePath(), {}, { "get-property", "1" }, 60000);
    EXPECT_FALSE(host.timedOut);
    EXPECT_EQ(1, host.exitStatus);
    EXPECT_TRUE(contains(host.err, "Error: serial port " + line.slavePath() + " is in use by another process\n"))
        << host.err;

    ProcessResult second = testsupport::runProcess(
        { SIMTARGET_BIN, "--device", line.slavePath(), "--state", m_dir.file("state2") }, 60000);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(1, second.exitStatus);
    EXPECT_EQ("simtarget: error: " + line.slavePath() + " is in use by another process\n", second.err);

    // The first simulator still serves its line: a ping on the far end is answered.
    ASSERT_TRUE(line.writeMaster({ 0x5A, 0xA6 }));
    const std::vector<uint8_t> answer = line.readMaster(10, 30000);
    ASSERT_EQ(10u, answer.size());
    EXPECT_EQ(0x5A, answer[0]);
    EXPECT_EQ(0xA7, answer[1]);
    EXPECT_EQ(0, first.stop());
}

// The bytes read before the target went away stay in the output file, and the
// message says how many there are.
TEST_F(PortTest, ATargetThatGoesAwayMidReadLeavesAFileThatSaysWhatItHolds)
{
    startTarget({ "--latency-ms", "5" });
    const std::string out = m_dir.file("out.bin");
    BackgroundProcess run;
    ASSERT_TRUE(run.start({ NAVRIX_BIN, "-p", m_target->port() + ",115200", "-t", "4294967295", "--", "read-memory",
                            "0x1FFF8000", "32768", out },
                          m_dir.file("navrix.stderr")));
    ASSERT_TRUE(waitForEvent("data-sent")) << m_target->events();
    m_target->kill();

    const int status = run.wait(60000);
    const std::string text = run.drain(1000);
    EXPECT_EQ(1, status) << text;
    const std::string lead = "Error: serial device " + m_target->port() + " went away\nThe output file '" + out +
                             "' holds the first ";
    const size_t at = text.find(lead);
    ASSERT_NE(std::string::npos, at) << text;
    const size_t holds = std::stoul(text.substr(at + lead.size()));
    EXPECT_TRUE(contains(text.substr(at + lead.size()), " bytes read.\n")) << text;
    EXPECT_EQ(holds, testsupport::readFile(out).size()) << text;
    EXPECT_LT(holds, 32768u);
}
} // namespace
