// navrix end to end over a real CAN interface (vcan0, or NAVRIX_CAN_IF), with
// candump recording the bus as the independent witness and cansend playing frames
// that neither navrix nor the simulated target would send.
#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "crc16.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
using Bytes = std::vector<uint8_t>;

// Code runs much slower in the virtual machine: every bound is generous.
const int kEventBoundMs = 30000;
const int kRunBoundMs = 180000;
// The packet time-out navrix runs with, so that a slow machine is no silent target.
const char kPacketTimeout[] = "20000";
// The simulated target's RAM.
const uint32_t kRamAddress = 0x1FFF8000;

std::string busInterface()
{
    const char *name = getenv("NAVRIX_CAN_IF");
    return name && *name ? name : "vcan0";
}

// The program's path from PATH; empty when it is not there.
std::string findProgram(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
    {
        // An empty PATH entry stands for the current directory, as it does in a shell.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
    }
    return "";
}

// Upper-case digits, because candump prints them so and frames are compared as text. digits holds
// two of them and the closing zero that snprintf writes.
std::string hex(const Bytes &bytes)
{
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes)
    {
        snprintf(digits, sizeof(digits), "%02X", byte);
        text += digits;
    }
    return text;
}

// Frames in candump's and cansend's notation: three hex digits are a standard
// identifier, eight an extended one.
std::string frameText(const std::string &id, const Bytes &data)
{
    return id + "#" + hex(data);
}

// Lowest byte first, whatever the host's byte order: 0x50010203 becomes 03 02 01 50.
void appendWord(Bytes &bytes, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
}

// A command frame of the framing protocol around `payload`.
Bytes commandFrame(const Bytes &payload)
{
    // The header is 5A A4 and the payload length in two bytes, the high one fixed at 0, so a
    // payload may have at most 255 bytes. The checksum is computed over these four bytes and the
    // payload, without itself, and goes between the two, low byte first. A payload of 12 bytes
    // gives 4 + 2 + 12 = 18.
    Bytes frame = {0x5A, 0xA4, static_cast<uint8_t>(payload.size()), 0x00};
    Bytes covered = frame;
    covered.insert(covered.end(), payload.begin(), payload.end());
    const uint16_t crc = crc16_compute(covered.data(), static_cast<uint32_t>(covered.size()));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The frames one write of `bytes` becomes: 8 bytes each, the rest in the last.
std::vector<std::string> cutIntoFrames(const std::string &id, const Bytes &bytes)
{
    // 18 bytes become frames of 8, 8 and 2. std::min keeps the last slice from running past the
    // end, and an empty input gives no frame.
    std::vector<std::string> frames;
    for (size_t i = 0; i < bytes.size(); i += 8)
    {
        frames.push_back(frameText(id, Bytes(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 8))));
    }
    return frames;
}

// Four fixed bytes, the tag and a zero word make 12 bytes of payload, so the packet has 18 bytes
// and takes three frames. The tests compare it with what navrix puts on the bus, so it has to
// match byte for byte.
Bytes getPropertyCommand(uint32_t tag)
{
    Bytes payload = {0x07, 0x00, 0x00, 0x02};
    appendWord(payload, tag);
    appendWord(payload, 0);
    return commandFrame(payload);
}

std::string describe(const ProcessResult &result)
{
    return "status " + std::to_string(result.exitStatus) + (result.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + result.out + "--- stderr\n" + result.err;
}

// Records every frame on the interface with candump. Marker frames sent with
// cansend before and after the recorded stretch prove that candump was listening
// and has printed everything in between.
class BusRecorder
{
public:
    BusRecorder(const std::string &name, const std::string &candump, const std::string &cansend)
        : m_name(name), m_candump(candump), m_cansend(cansend)
    {
    }

    // candump is started first, then the marker proves that it listens. Frames sent before this
    // returns true may be missing from the record.
    bool start()
    {
        return m_process.start({m_candump, "-L", m_name}) && sendMarker();
    }

    // Waits until a recorded frame equals `frame`.
    bool waitFor(const std::string &frame)
    {
        // The search starts at the first recorded frame, so one that was read earlier counts too.
        for (size_t seen = 0;; ++seen)
        {
            if (seen == m_frames.size() && !readFrame())
            {
                return false;
            }
            if (m_frames[seen] == frame)
            {
                return true;
            }
        }
    }

    // The frames recorded so far.
    const std::vector<std::string> &frames() const { return m_frames; }

    // The frames since start(), without the markers.
    std::vector<std::string> finish()
    {
        // The marker goes out before candump is stopped: once it shows, the frames sent earlier
        // have been printed and read. A failure becomes an entry in the list, so it upsets tests
        // that compare the whole record and shows in their joined(frames) output.
        if (!sendMarker())
        {
            m_frames.push_back("(the closing marker never showed: candump stopped recording)");
        }
        m_process.stop();
        return m_frames;
    }

    // Waits for cansend to exit, so the frame is sent before the test goes on. Starting a process
    // per frame is too slow for the frames of one packet, which go through sendBackToBack.
    bool send(const std::string &frame)
    {
        ProcessResult result = runProcess({m_cansend, m_name, frame}, kEventBoundMs);
        return result.exitStatus == 0;
    }

private:
    // Sends marker frames until candump shows one: it may not listen yet at first.
    bool sendMarker()
    {
        // The number separates this round from earlier ones and the attempt adds a fourth byte:
        // the first round sends 7E5#CAFE0100, 7E5#CAFE0101 and so on. ours is their common start
        // 7E5#CAFE01, so a marker of any attempt in this round ends the wait, while a late one
        // from an earlier round is dropped.
        const uint8_t id = static_cast<uint8_t>(++m_markers);
        const std::string ours = frameText(kMarkerId, {0xCA, 0xFE, id});
        for (int attempt = 0; attempt < kMarkerAttempts; ++attempt)
        {
            const std::string marker = frameText(kMarkerId, {0xCA, 0xFE, id, static_cast<uint8_t>(attempt)});
            if (!send(marker))
            {
                return false;
            }
            std::string line;
            // Reads until candump is quiet for kMarkerWaitMs, then the next attempt begins. Other
            // frames seen on the way are real traffic and are kept in order, which is how finish()
            // collects what no test waited for.
            while (m_process.readLine(line, kMarkerWaitMs))
            {
                const std::string frame = lastField(line);
                if (!isMarker(frame))
                {
                    m_frames.push_back(frame);
                }
                else if (frame.compare(0, ours.size(), ours) == 0)
                {
                    return true;
                }
            }
        }
        return false;
    }

    bool readFrame()
    {
        std::string line;
        if (!m_process.readLine(line, kEventBoundMs))
        {
            return false;
        }
        const std::string frame = lastField(line);
        if (!isMarker(frame))
        {
            m_frames.push_back(frame);
        }
        return true;
    }

    // "(1703.123456) vcan0 005#5AA6": the frame is the last field.
    static std::string lastField(const std::string &line) { return line.substr(line.rfind(' ') + 1); }
    // The # is part of the comparison, so an extended identifier that begins with 7E5 is not taken
    // for a marker.
    static bool isMarker(const std::string &frame) { return frame.compare(0, 4, kMarkerId + std::string("#")) == 0; }

    // Frames with this identifier are left out of the record, so no node or answer in the tests
    // may use it.
    static constexpr const char *kMarkerId = "7E5";
    static const int kMarkerAttempts = 30;
    static const int kMarkerWaitMs = 1000;

    std::string m_name;
    std::string m_candump;
    std::string m_cansend;
    BackgroundProcess m_process;
    std::vector<std::string> m_frames;
    int m_markers = 0;
};

// Sends frames written as "ID#HEX" back to back from a raw socket of the test's
// own: the frames of one packet must follow each other as closely as a target's do.
bool sendBackToBack(const std::string &name, const std::vector<std::string> &frames)
{
    // A failure at any step turns sent false and keeps it so: the remaining texts are still parsed
    // but no longer written, and the descriptor is closed in one place.
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    struct sockaddr_can addr;
    memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    bool sent = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
    for (const std::string &text : frames)
    {
        const size_t hash = text.find('#');
        struct can_frame frame;
        memset(&frame, 0, sizeof(frame));
        frame.can_id = static_cast<canid_t>(std::stoul(text.substr(0, hash), nullptr, 16));
        // The position of # is the number of identifier digits: 3 for standard, 8 for extended. In
        // 489#5AA1 it is 3, and the four digits after it give a length of 2 and the bytes 5A and
        // A1.
        if (hash == 8)
        {
            frame.can_id |= CAN_EFF_FLAG;
        }
        const std::string data = text.substr(hash + 1);
        frame.can_dlc = static_cast<uint8_t>(data.size() / 2);
        for (size_t i = 0; i < frame.can_dlc; ++i)
        {
            frame.data[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
        }
        sent = sent && write(fd, &frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame));
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return sent;
}

// Comparing with the # included keeps the standard 005 apart from an extended identifier such as
// 00500000.
std::vector<std::string> framesWithId(const std::vector<std::string> &frames, const std::string &id)
{
    std::vector<std::string> matching;
    for (const std::string &frame : frames)
    {
        if (frame.compare(0, id.size() + 1, id + "#") == 0)
        {
            matching.push_back(frame);
        }
    }
    return matching;
}

std::string joined(const std::vector<std::string> &frames)
{
    std::string text;
    for (const std::string &frame : frames)
    {
        text += frame + "\n";
    }
    return text;
}

class NavrixOnCan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (if_nametoindex(m_name.c_str()) == 0)
        {
            GTEST_SKIP() << "no CAN interface " << m_name;
        }
        m_candump = findProgram("candump");
        m_cansend = findProgram("cansend");
        ASSERT_FALSE(m_candump.empty() || m_cansend.empty()) << "candump and cansend (can-utils) must be on PATH";
        m_bus.reset(new BusRecorder(m_name, m_candump, m_cansend));
        ASSERT_TRUE(m_bus->start()) << "candump does not record " << m_name;
    }

    void TearDown() override
    {
        if (m_target.running())
        {
            m_target.stop();
        }
    }

    // Starts the simulated target on the bus as node `nodeId`.
    void startTarget(int nodeId)
    {
        // A failed ASSERT in a helper returns from the helper alone, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_STRNE("", SIMTARGET_BIN) << "this build has no simtarget";
        const std::string node = std::to_string(nodeId);
        ASSERT_TRUE(m_target.start({SIMTARGET_BIN, "--can", m_name, "--node", node, "--state", m_dir.file("state"),
                                    "--log", m_dir.file("events.log")},
                                   m_dir.file("simtarget.err")));
        // Without this wait navrix could ping before the target listens and have to ping again,
        // which would break the exact frame lists the tests expect.
        ASSERT_TRUE(waitForEvent(m_dir.file("events.log"), "listening can="))
            << "simtarget did not report that it listens\n" << readFile(m_dir.file("simtarget.err"));
    }

    // Polls a log file until it shows `event`; false when the bound ran out first.
    static bool waitForEvent(const std::string &logPath, const std::string &event)
    {
        return waitForText(logPath, event, kEventBoundMs);
    }

    ProcessResult navrix(const std::string &port, const std::vector<std::string> &command,
                         const std::vector<std::string> &options = {})
    {
        // port is the interface and the node id joined by a comma, such as vcan0,5. The --
        // separates navrix's own options from the command and its arguments.
        std::vector<std::string> args = {NAVRIX_BIN, "-p", port, "-t", kPacketTimeout};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return runProcess(args, kRunBoundMs);
    }

    const std::string m_name = busInterface();
    std::string m_candump;
    std::string m_cansend;
    std::unique_ptr<BusRecorder> m_bus;
    TempDir m_dir;
    BackgroundProcess m_target;
};

TEST_F(NavrixOnCan, PingAndGetPropertyGoOutWithTheNodeIdCutIntoFramesOfEight)
{
    ASSERT_NO_FATAL_FAILURE(startTarget(5));
    const ProcessResult result = navrix(m_name + ",5", {"get-property", "1"});
    const std::vector<std::string> frames = m_bus->finish();
    ASSERT_EQ(0, result.exitStatus) << describe(result);
    EXPECT_TRUE(contains(result.out, "Response status = 0 (0x0) Success.")) << describe(result);
    EXPECT_TRUE(contains(result.out, "Current Version = ")) << describe(result);

    // Ping, the 18-byte command frame as 8 + 8 + 2, and the Ack of the response.
    std::vector<std::string> expected = {"005#5AA6"};
    for (const std::string &frame : cutIntoFrames("005", getPropertyCommand(1)))
    {
        expected.push_back(frame);
    }
    expected.push_back("005#5AA1");
    // The exact list also rules out a repeated ping or command: 1 + 3 + 1 makes five frames.
    EXPECT_EQ(expected, framesWithId(frames, "005")) << joined(frames);

    const std::vector<std::string> answers = framesWithId(frames, "485");
    ASSERT_FALSE(answers.empty()) << joined(frames);
    EXPECT_EQ(0u, answers[0].find("485#5A")) << joined(frames);
    // The two lists together must make up the record, so a frame with another identifier would
    // raise the total.
    EXPECT_EQ(expected.size() + answers.size(), frames.size()) << "only node 5 and its answers on the bus\n"
                                                               << joined(frames);
}

TEST_F(NavrixOnCan, WriteMemoryAndReadMemoryRoundTripSeveralKibibytes)
{
    ASSERT_NO_FATAL_FAILURE(startTarget(6));
    // 3172 bytes: the extra 100 keep the length from being a multiple of 1024 or of 8, so a
    // mistake at the end of the transfer cannot hide behind a round size. The fixed seed gives the
    // same data in each run.
    Bytes data(3 * 1024 + 100);
    std::mt19937 random(20240607);
    for (uint8_t &byte : data)
    {
        byte = static_cast<uint8_t>(random());
    }
    const std::string in = m_dir.file("in.bin");
    const std::string out = m_dir.file("out.bin");
    writeFile(in, std::string(data.begin(), data.end()));
    const std::string address = std::to_string(kRamAddress);
    const std::string count = std::to_string(data.size());

    const ProcessResult written = navrix(m_name + ",6", {"write-memory", address, in});
    ASSERT_EQ(0, written.exitStatus) << describe(written);
    EXPECT_TRUE(contains(written.out, "Response status = 0 (0x0) Success.")) << describe(written);

    const ProcessResult read = navrix(m_name + ",6", {"read-memory", address, count, out});
    ASSERT_EQ(0, read.exitStatus) << describe(read);
    EXPECT_TRUE(contains(read.out, "Read " + count + " of " + count + " bytes.")) << describe(read);
    // The content is compared as well as the status, since a Success line alone would not show a
    // byte lost or swapped on the way.
    EXPECT_EQ(std::string(data.begin(), data.end()), readFile(out));

    // Every frame on the bus is the node's or its answer, none longer than 8 bytes.
    const std::vector<std::string> frames = m_bus->finish();
    EXPECT_EQ(frames.size(), framesWithId(frames, "006").size() + framesWithId(frames, "486").size())
        << joined(frames);
    for (const std::string &frame : frames)
    {
        EXPECT_LE(frame.size(), std::string("006#").size() + 16) << frame;
    }
}

TEST_F(NavrixOnCan, ForeignFrameIsKeptOutAndTheRunGoesOn)
{
    // The test answers as node 9 itself, so the foreign frame from cansend arrives
    // exactly while navrix waits for the acknowledgement of its command.
    BackgroundProcess run;
    ASSERT_TRUE(run.start({NAVRIX_BIN, "-p", m_name + ",9", "-n", "-t", kPacketTimeout, "--", "get-property", "1"},
                          m_dir.file("navrix.err")));
    const std::vector<std::string> command = cutIntoFrames("009", getPropertyCommand(1));
    ASSERT_TRUE(m_bus->waitFor(command.back())) << "navrix sent no get-property";

    ASSERT_TRUE(m_bus->send("123#DEADBEEF"));
    // The Ack, then the get-property response with the version P1.2.3.
    Bytes response = {0xA7, 0x00, 0x00, 0x02};
    appendWord(response, 0);
    appendWord(response, 0x50010203);
    std::vector<std::string> answer = {"489#5AA1"};
    for (const std::string &frame : cutIntoFrames("489", commandFrame(response)))
    {
        answer.push_back(frame);
    }
    ASSERT_TRUE(sendBackToBack(m_name, answer));
    const bool acknowledged = m_bus->waitFor("009#5AA1");

    const std::string out = run.drain(acknowledged ? kRunBoundMs : kEventBoundMs);
    const int status = run.wait(kEventBoundMs);
    const std::string err = readFile(m_dir.file("navrix.err"));
    ASSERT_TRUE(acknowledged) << "navrix did not acknowledge the response\n"
                              << joined(m_bus->frames()) << "--- status " << status << "\n--- stdout\n"
                              << out << "--- stderr\n"
                              << err;
    EXPECT_EQ(0, status) << out << err;
    EXPECT_TRUE(contains(out, "Current Version = P1.2.3")) << out;
    // The socket's filter keeps the foreign frame out: nothing to report.
    EXPECT_FALSE(contains(err, "Invalid id")) << err;
    EXPECT_EQ(1u, framesWithId(m_bus->finish(), "123").size());
}

// No target is started, so nothing answers node 9. The whole record must be the three pings, which
// also shows that get-property is not sent after they fail.
TEST_F(NavrixOnCan, SilentTargetIsPingedThreeTimes)
{
    const ProcessResult result = navrix(m_name + ",9", {"get-property", "1"});
    const std::vector<std::string> frames = m_bus->finish();
    EXPECT_EQ(1, result.exitStatus) << describe(result);
    EXPECT_TRUE(contains(result.out, "Error: Initial ping failure: No response received for ping command.."))
        << describe(result);
    EXPECT_TRUE(contains(result.err, "Recv failed: ")) << describe(result);
    EXPECT_EQ(std::vector<std::string>(3, "009#5AA6"), frames) << joined(frames);
}

TEST_F(NavrixOnCan, SilentTargetOnABusyBusStillEndsTheRun)
{
    // Another node's traffic must not keep the wait for a silent target going.
    const std::string cangen = findProgram("cangen");
    ASSERT_FALSE(cangen.empty()) << "cangen (can-utils) must be on PATH";
    BackgroundProcess traffic;
    ASSERT_TRUE(traffic.start({cangen, m_name, "-I", "123", "-L", "8", "-g", "2"}));
    const ProcessResult result = navrix(m_name + ",9", {"get-property", "1"});
    traffic.stop();
    const std::vector<std::string> frames = m_bus->finish();
    ASSERT_FALSE(result.timedOut) << describe(result);
    EXPECT_EQ(1, result.exitStatus) << describe(result);
    EXPECT_TRUE(contains(result.out, "Error: Initial ping failure: No response received for ping command.."))
        << describe(result);
    EXPECT_FALSE(contains(result.err, "Invalid id")) << "the other node's frames are kept out\n" << describe(result);
    EXPECT_EQ(3, std::count(frames.begin(), frames.end(), "009#5AA6")) << joined(frames);
}

TEST_F(NavrixOnCan, InterfaceThatCannotBeOpenedEndsTheRunWithStatus1)
{
    struct Case
    {
        std::string designation;
        std::string report;
    };
    const Case cases[] = {
        {"vcan7", "Getting IF index for vcan7 failed: No such device"},
        // can10 designates interface 10 whole, never can1.
        {"can10", "Getting IF index for can10 failed: No such device"},
        // One character too many for the interface-name field: refused, not cut to "vcan0abcdefghij".
        {"vcan0abcdefghijk", "too long"},
    };
    for (const Case &c : cases)
    {
        const ProcessResult result = navrix(c.designation + ",5", {"get-property", "1"});
        EXPECT_EQ(1, result.exitStatus) << describe(result);
        EXPECT_TRUE(contains(result.err, c.report)) << describe(result);
        EXPECT_TRUE(contains(result.out, "Cannot open Master Board")) << describe(result);
    }
    // Checked once after the loop because finish() stops candump. An open that fails must put
    // nothing on the bus.
    EXPECT_TRUE(m_bus->finish().empty());
}

TEST_F(NavrixOnCan, NodeIdAboveTheStandardRangeUsesExtendedFrames)
{
    // 2304 is 0x900; its answers come with 0x900 | 0x480 = 0xD80.
    ASSERT_NO_FATAL_FAILURE(startTarget(2304));
    const ProcessResult result = navrix(m_name + ",2304", {"get-property", "1"});
    const std::vector<std::string> frames = m_bus->finish();
    ASSERT_EQ(0, result.exitStatus) << describe(result);
    EXPECT_TRUE(contains(result.out, "Current Version = ")) << describe(result);

    // candump prints extended identifiers with eight digits, so finding 00000900 proves the format
    // as well as the number.
    const std::vector<std::string> requests = framesWithId(frames, "00000900");
    ASSERT_FALSE(requests.empty()) << joined(frames);
    EXPECT_EQ("00000900#5AA6", requests[0]);
    EXPECT_EQ(cutIntoFrames("00000900", getPropertyCommand(1)),
              std::vector<std::string>(requests.begin() + 1, requests.end() - 1));
    const std::vector<std::string> answers = framesWithId(frames, "00000D80");
    EXPECT_FALSE(answers.empty()) << joined(frames);
    EXPECT_EQ(frames.size(), requests.size() + answers.size()) << joined(frames);
}
TEST_F(NavrixOnCan, MissingOrDownInterfaceEndsWithTheLineThatSaysWhatToDo)
{
    if (if_nametoindex("can3") != 0)
    {
        GTEST_SKIP() << "this machine has an interface can3";
    }
    const ProcessResult missing = navrix("can3,5", {"get-property", "1"});
    EXPECT_EQ(1, missing.exitStatus) << describe(missing);
    // Standard output is compared whole: the hint must be its last line, with nothing between it
    // and the general message.
    EXPECT_EQ("Cannot open Master Board\nno CAN interface named can3; list them with: ip -details link show type can\n",
              missing.out)
        << describe(missing);

    // A down interface, created for the test only in the throw-away virtual machine.
    const char *inVm = getenv("CANVM");
    // A plain return instead of a skip, because the first half has already been checked and its
    // result should count.
    if (!inVm || std::string(inVm) != "1")
    {
        return;
    }
    const std::string down = "vcan9";
    ASSERT_EQ(0, system(("ip link add dev " + down + " type vcan").c_str()));
    const ProcessResult result = navrix(down + ",5", {"get-property", "1"});
    // Removed before the results are checked, so that a failed assertion cannot leave the link
    // behind for later tests.
    EXPECT_EQ(0, system(("ip link del dev " + down).c_str()));
    EXPECT_EQ(1, result.exitStatus) << describe(result);
    EXPECT_TRUE(contains(result.err, "Send failed: Network is down\n")) << describe(result);
    const std::string hint = "the CAN interface vcan9 is down; bring it up with: sudo ip link set vcan9 up\n";
    // Guards the subtraction below: with output shorter than the hint it would wrap around and
    // substr would throw.
    ASSERT_GE(result.out.size(), hint.size()) << describe(result);
    EXPECT_EQ(hint, result.out.substr(result.out.size() - hint.size())) << "the run's last line: " << describe(result);
    EXPECT_TRUE(contains(result.out, "Error: Initial ping failure: ")) << describe(result);
}
} // namespace
