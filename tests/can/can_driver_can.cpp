// The CAN socket layer against a real Linux CAN stack (vcan0, or NAVRIX_CAN_IF).
// A second raw socket opened here with the plain kernel interface is the peer that
// sees what the layer sends and plays the target's frames.
#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvo/can_driver.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Waits for events on the bus are generous: code runs much slower in the virtual machine.
const int kEventBoundMs = 20000;

// A variable that is set but empty counts as unset, so an empty NAVRIX_CAN_IF still selects vcan0.
std::string busInterface()
{
    const char *name = getenv("NAVRIX_CAN_IF");
    return name && *name ? name : "vcan0";
}

// Index 0 is the kernel's answer for an unknown name. An interface that is down still has an
// index, so this says nothing about whether frames can pass.
bool interfaceExists(const std::string &name)
{
    return if_nametoindex(name.c_str()) != 0;
}

// A raw CAN socket of the test's own, bound to one interface.
class RawPeer
{
public:
    // Any failure leaves m_fd at -1, so ok() is the one check a test needs after construction.
    // Callers make sure the interface exists first: an unknown name would give index 0, which
    // binds a raw CAN socket to all CAN interfaces at once.
    explicit RawPeer(const std::string &name)
    {
        m_fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
        struct sockaddr_can addr;
        memset(&addr, 0, sizeof(addr));
        addr.can_family = AF_CAN;
        addr.can_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawPeer()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    // The object owns its descriptor, and a copy would close the same one a second time.
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool ok() const { return m_fd >= 0; }

    // The word is the kernel's form of the identifier: an extended frame needs CAN_EFF_FLAG or-ed
    // in by the caller. The data may hold at most 8 bytes, the size of a classic frame's data
    // field. Success means that the whole frame structure was taken in one write.
    bool send(canid_t word, const Bytes &data)
    {
        struct can_frame frame;
        memset(&frame, 0, sizeof(frame));
        frame.can_id = word;
        frame.can_dlc = static_cast<uint8_t>(data.size());
        memcpy(frame.data, data.data(), data.size());
        return write(m_fd, &frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame));
    }

    // Poll puts the bound on the wait, since the read alone would block until a frame came. A
    // time-out gives 0 from poll and so false, without touching the frame. Frames queue on the
    // socket in the order they arrived, so tests can send several first and collect them
    // afterwards.
    bool receive(struct can_frame &frame, int timeoutMs = kEventBoundMs)
    {
        struct pollfd pfd = {m_fd, POLLIN, 0};
        return poll(&pfd, 1, timeoutMs) == 1 &&
               read(m_fd, &frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame));
    }

private:
    int m_fd = -1;
};

// Lets a Handle close the layer's socket when it leaves scope, also when an assertion ends the
// test early. A unique_ptr does not call its deleter for a null pointer, so a refused open closes
// nothing.
struct HandleCloser
{
    void operator()(CanHandle *handle) const { canClose_driver(handle); }
};
using Handle = std::unique_ptr<CanHandle, HandleCloser>;

// A failed open gives an empty Handle, which the tests check as a boolean. A clock passed in is
// still read during later sends, so it has to be declared before the Handle in order to be
// destroyed after it.
Handle openLayer(const std::string &device, int nodeId, orvo::Clock &clock = orvo::Clock::system())
{
    return Handle(canOpen_driver(device.c_str(), "1M", nodeId, clock));
}

// The system clock, counting how often it is read.
class CountingClock : public orvo::Clock
{
public:
    // Only reads are counted; sleep() passes straight through and leaves the count alone.
    duration now() override
    {
        ++m_reads;
        return orvo::Clock::system().now();
    }
    void sleep(duration length) override { orvo::Clock::system().sleep(length); }
    int reads() const { return m_reads; }

private:
    int m_reads = 0;
};

// Clearing the whole structure first leaves remote at 0, so the result is a data frame, and the
// bytes beyond the given data are zero.
CanMessage message(uint32_t identifier, const Bytes &data)
{
    CanMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.identifier = identifier;
    msg.length = static_cast<uint8_t>(data.size());
    memcpy(msg.data, data.data(), data.size());
    return msg;
}

// Takes only the can_dlc bytes that count, so a comparison also checks the frame's length and not
// just its contents.
Bytes frameData(const struct can_frame &frame)
{
    return Bytes(frame.data, frame.data + frame.can_dlc);
}

// The peer socket is opened before a test body opens the layer, so it is already listening when
// the first frame is sent. Skipping or failing in SetUp keeps the body from running, so tests can
// use m_peer without checking it.
class CanSocketLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!interfaceExists(m_name))
        {
            GTEST_SKIP() << "no CAN interface " << m_name;
        }
        m_peer.reset(new RawPeer(m_name));
        ASSERT_TRUE(m_peer->ok()) << "peer socket on " << m_name;
    }

    const std::string m_name = busInterface();
    std::unique_ptr<RawPeer> m_peer;
};

TEST_F(CanSocketLayer, NodeIdDecidesIdentifierAndFormatOfSentFrames)
{
    struct Case
    {
        int nodeId;
        canid_t word;
    };
    // 0x7FF is the largest value that fits the 11 bits of a standard identifier, so 0x800 is the
    // first that must go out in extended format with CAN_EFF_FLAG set. The pairs on both sides of
    // that edge catch an off-by-one in the choice.
    const Case cases[] = {
        {5, 0x005},
        {127, 0x07F},
        {0x7FF, 0x7FF},
        {0x800, 0x800 | CAN_EFF_FLAG},
        {0xFFFF, 0xFFFF | CAN_EFF_FLAG},
    };
    for (const Case &c : cases)
    {
        Handle handle = openLayer(m_name, c.nodeId);
        ASSERT_TRUE(handle) << "node " << c.nodeId;
        const Bytes data = {0x5A, 0xA4, 0x0C, 0x00, 0x11, 0x22, 0x33, 0x44};
        EXPECT_FALSE(canSend_driver(handle.get(), message(c.nodeId, data)));
        // A two-byte frame right after an eight-byte one shows that the length follows each
        // message and no bytes of the previous frame are sent along. The send functions return
        // true on failure, hence EXPECT_FALSE.
        EXPECT_FALSE(canSend_driver(handle.get(), message(c.nodeId, {0x5A, 0xA1})));

        struct can_frame frame;
        ASSERT_TRUE(m_peer->receive(frame)) << "node " << c.nodeId;
        EXPECT_EQ(c.word, frame.can_id) << "node " << c.nodeId;
        EXPECT_EQ(data, frameData(frame));
        ASSERT_TRUE(m_peer->receive(frame));
        EXPECT_EQ(c.word, frame.can_id);
        EXPECT_EQ(Bytes({0x5A, 0xA1}), frameData(frame));
    }
}

// Reading the clock is a system call in some virtual machines: a frame that finds room
// in the transmit queue takes no deadline.
TEST_F(CanSocketLayer, SendsThatFindRoomReadNoClock)
{
    // Counting starts before the open, so a clock read while opening would fail the test as well.
    CountingClock clock;
    Handle handle = openLayer(m_name, 127, clock);
    ASSERT_TRUE(handle);
    const int frames = 20;
    for (int i = 0; i < frames; ++i)
    {
        EXPECT_FALSE(canSend_driver(handle.get(), message(0x7F, {static_cast<uint8_t>(i)}))) << "frame " << i;
    }
    // The frames are collected only after all have been sent, so waiting for the peer cannot give
    // the sender extra time. The first byte is the frame's number and proves the order.
    for (int i = 0; i < frames; ++i)
    {
        struct can_frame frame;
        ASSERT_TRUE(m_peer->receive(frame)) << "frame " << i;
        EXPECT_EQ(i, frame.data[0]);
    }
    EXPECT_EQ(0, clock.reads());
}

// The socket's kernel filter keeps every other frame out: the receive never even sees
// them, so it has none to report as "Invalid id".
TEST_F(CanSocketLayer, OnlyTheTargetsAnswerReachesTheSocket)
{
    struct Case
    {
        int nodeId;
        std::vector<canid_t> foreign;
        canid_t answerWord;
        uint32_t answerValue;
    };
    // In each case the answer identifier is the node's plus 0x480: 0x7F gives 0x4FF, 5 gives 0x485
    // and 0x900 gives 0xD80. The foreign words are near misses: the node's own identifier, a
    // direct neighbour, the right value in the wrong format, and 0x580, which is 0xD80 cut to 11
    // bits.
    const Case cases[] = {
        {127, {0x123, 0x07F, 0x1234 | CAN_EFF_FLAG, 0x4FE}, 0x4FF, 0x4FF},
        // An extended frame with the value 0x485 is not node 5's answer: the format counts too.
        {5, {0x4FF, 0x485 | CAN_EFF_FLAG, 0x486}, 0x485, 0x485},
        // Above 0x7FF the answer arrives in extended format; its value is what counts.
        {0x900, {0x4FF, 0x900 | CAN_EFF_FLAG, 0x580, 0xD81 | CAN_EFF_FLAG}, 0xD80 | CAN_EFF_FLAG, 0xD80},
    };
    for (const Case &c : cases)
    {
        Handle handle = openLayer(m_name, c.nodeId);
        ASSERT_TRUE(handle) << "node " << c.nodeId;
        ASSERT_EQ(0, canSetReadTimeout_driver(handle.get(), kEventBoundMs));
        // The foreign frames go out first and the layer's socket is already open. Without a filter
        // they would be queued ahead of the answer, and the single receive below would meet them
        // first.
        for (canid_t word : c.foreign)
        {
            ASSERT_TRUE(m_peer->send(word, {0xEE, 0xEE}));
        }
        ASSERT_TRUE(m_peer->send(c.answerWord, {0x5A, 0xA7, 1, 2, 3, 4, 5, 6}));

        CanMessage msg;
        testing::internal::CaptureStderr();
        // The result is only stored here and asserted after the captured text has been fetched, so
        // a failed receive does not leave the capture running into the next test.
        const bool failed = canReceive_driver(handle.get(), &msg);
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "node " << c.nodeId;
        ASSERT_FALSE(failed) << "node " << c.nodeId;
        // The identifier is the bare value: for node 0x900 the frame's word carries CAN_EFF_FLAG,
        // but the message must say 0xD80.
        EXPECT_EQ(c.answerValue, msg.identifier);
        EXPECT_EQ(0, msg.remote);
        EXPECT_EQ(8, msg.length);
        EXPECT_EQ(Bytes({0x5A, 0xA7, 1, 2, 3, 4, 5, 6}), Bytes(msg.data, msg.data + 8));
    }
}

// Each socket keeps its own target: a second open for another node leaves the
// first socket listening for its own node's answers only, and neither sees the
// other's, as the boards of a gang on one bus must not.
TEST_F(CanSocketLayer, SocketsForTwoTargetsEachTakeOnlyTheirOwnAnswers)
{
    Handle five = openLayer(m_name, 5);
    Handle six = openLayer(m_name, 6);
    ASSERT_TRUE(five);
    ASSERT_TRUE(six);
    ASSERT_EQ(0, canSetReadTimeout_driver(five.get(), kEventBoundMs));
    ASSERT_EQ(0, canSetReadTimeout_driver(six.get(), kEventBoundMs));
    // Both sockets are open by now, and node 6's answer goes first. If the first socket took
    // whatever arrived on the bus, it would return 0x486 instead of 0x485.
    ASSERT_TRUE(m_peer->send(0x486, {0x66}));
    ASSERT_TRUE(m_peer->send(0x485, {0x55}));

    CanMessage msg;
    testing::internal::CaptureStderr();
    ASSERT_FALSE(canReceive_driver(five.get(), &msg));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0x485u, msg.identifier);
    EXPECT_EQ(Bytes({0x55}), Bytes(msg.data, msg.data + msg.length));

    testing::internal::CaptureStderr();
    ASSERT_FALSE(canReceive_driver(six.get(), &msg));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0x486u, msg.identifier);
    EXPECT_EQ(Bytes({0x66}), Bytes(msg.data, msg.data + msg.length));
}

TEST_F(CanSocketLayer, ReceiveTimeOutEndsTheWaitWithTheSystemsMessage)
{
    // Two different lengths show that the value set is the one that counts, not a fixed default.
    for (uint32_t timeoutMs : {100u, 250u})
    {
        Handle handle = openLayer(m_name, 127);
        ASSERT_TRUE(handle);
        ASSERT_EQ(0, canSetReadTimeout_driver(handle.get(), timeoutMs));
        CanMessage msg;
        testing::internal::CaptureStderr();
        const Clock::time_point start = Clock::now();
        const bool failed = canReceive_driver(handle.get(), &msg);
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // EAGAIN is what a socket read reports when its receive time-out runs out. The comparison
        // is with the whole captured text, so nothing else may be printed.
        EXPECT_EQ("Recv failed: " + std::string(strerror(EAGAIN)) + "\n", testing::internal::GetCapturedStderr());
        EXPECT_TRUE(failed);
        // The kernel's tick can end the wait a little early; it never blocks for good.
        EXPECT_GE(elapsedMs, timeoutMs * 95 / 100) << "time-out " << timeoutMs;
        // For 100 ms the wait must last at least 95 ms, and for 250 ms at least 237, since the
        // integer division drops the half. The upper bounds are 20100 and 20250 ms.
        EXPECT_LT(elapsedMs, timeoutMs + kEventBoundMs) << "time-out " << timeoutMs;
    }
}

TEST_F(CanSocketLayer, OwnFramesDoNotComeBack)
{
    Handle handle = openLayer(m_name, 127);
    ASSERT_TRUE(handle);
    ASSERT_EQ(0, canSetReadTimeout_driver(handle.get(), kEventBoundMs));
    // A frame with the answer identifier sent by the host itself must not be read as an answer.
    ASSERT_FALSE(canSend_driver(handle.get(), message(0x4FF, {0x01})));
    // 0x4FF is node 127's answer identifier, so the filter lets both frames through and only the
    // data tells them apart. The host's own frame was sent first; if the kernel looped it back to
    // this socket, the receive would return 0x01.
    ASSERT_TRUE(m_peer->send(0x4FF, {0x02}));
    CanMessage msg;
    ASSERT_FALSE(canReceive_driver(handle.get(), &msg));
    EXPECT_EQ(1, msg.length);
    EXPECT_EQ(0x02, msg.data[0]);
}

// A designation that begins with a digit gets the prefix "can", and one that begins with a letter
// is used unchanged. The expected error text holds the expanded name, so 7 must be reported as
// can7, which shows the expansion although no such interface exists.
TEST_F(CanSocketLayer, DesignationStartingWithADigitNamesACanInterface)
{
    struct Case
    {
        const char *designation;
        const char *name;
    };
    const Case cases[] = {{"7", "can7"}, {"42", "can42"}, {"vcan9", "vcan9"}, {"", ""}};
    for (const Case &c : cases)
    {
        // The cases rely on the open failing with ENODEV, which an existing interface would not
        // give. The skip leaves the whole test, not just this case.
        if (interfaceExists(c.name))
        {
            GTEST_SKIP() << "this machine has an interface " << c.name;
        }
        testing::internal::CaptureStderr();
        Handle handle = openLayer(c.designation, 5);
        const std::string expected =
            std::string("Getting IF index for ") + c.name + " failed: " + strerror(ENODEV) + "\n";
        EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
        EXPECT_FALSE(handle);
    }
}

TEST_F(CanSocketLayer, NamesLongerThanTheInterfaceFieldAreRefused)
{
    // The kernel's name field has 16 bytes including the terminating zero, so 15 characters fit.
    // The first name has 16 characters. The second has exactly 15, but its leading digit adds
    // "can" and makes it 18, so the length has to be checked after the expansion.
    for (const char *designation : {"vcan0abcdefghijk", "123456789012345", "a-very-long-interface-name"})
    {
        testing::internal::CaptureStderr();
        Handle handle = openLayer(designation, 5);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(handle) << designation;
        EXPECT_NE(std::string::npos, err.find("too long")) << err;
        EXPECT_NE(std::string::npos, err.find("15")) << err;
    }
}

TEST_F(CanSocketLayer, LongNameIsNotCutIntoTheNameOfAnotherInterface)
{
    // An interface whose name is the first 15 characters of the refused designation,
    // created only in the throw-away virtual machine.
    const char *inVm = getenv("CANVM");
    // Adding an interface changes the machine's network setup, so it takes an explicit CANVM=1 and
    // not just sufficient rights.
    if (!inVm || std::string(inVm) != "1")
    {
        GTEST_SKIP() << "creates a network interface: only in the CAN virtual machine";
    }
    const std::string fifteen = "vcanfifteen0015";
    const std::string command =
        "ip link add dev " + fifteen + " type vcan 2>/dev/null && ip link set " + fifteen + " up";
    if (system(command.c_str()) != 0)
    {
        GTEST_SKIP() << "cannot create interface " << fifteen << " here";
    }
    {
        // The inner block closes both handles before the interface is deleted. The first open
        // proves that the 15-character name works, so a 16-character name cut to 15 would open
        // too, and the refusal of the longer one is a real check.
        Handle whole = openLayer(fifteen, 5);
        EXPECT_TRUE(whole) << "15 characters fit";
        testing::internal::CaptureStderr();
        Handle longer = openLayer(fifteen + "9", 5);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(longer);
    }
    EXPECT_EQ(0, system(("ip link del dev " + fifteen).c_str()));
}

TEST_F(CanSocketLayer, NodeIdsOutsideSixteenBitsAreRefused)
{
    // -1 and 0x10000 lie just outside the range of 0 to 0xFFFF. The message has to contain the
    // refused number in decimal, such as 65536, so a value already cut to 16 bits would not match.
    for (int nodeId : {-1, 0x10000, INT_MAX})
    {
        testing::internal::CaptureStderr();
        Handle handle = openLayer(m_name, nodeId);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(handle) << nodeId;
        EXPECT_NE(std::string::npos, err.find(std::to_string(nodeId))) << err;
    }
    // The edges fit.
    EXPECT_TRUE(openLayer(m_name, 0));
    EXPECT_TRUE(openLayer(m_name, 0xFFFF));
}

TEST_F(CanSocketLayer, ClosingNoHandleIsHarmless)
{
    // Called directly because a Handle would never pass a null pointer on to the close function.
    EXPECT_EQ(0, canClose_driver(nullptr));
}

// An interface with a tiny, slow transmit queue, as on real CAN hardware: its queue
// holds three frames and drains about sixty frames a second.
class ShapedQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *name = getenv("NAVRIX_CAN_SHAPE_IF");
        if (!name || !*name)
        {
            GTEST_SKIP() << "NAVRIX_CAN_SHAPE_IF names no interface whose queue this test may reshape";
        }
        m_name = name;
        // A struct can_frame takes 16 bytes whatever its data length. So a limit of 48 bytes is
        // three waiting frames, 8 kbit/s is 1000 bytes or about 62 frames a second, and a burst of
        // 80 bytes lets five frames pass at once.
        const std::string command = "tc qdisc replace dev " + m_name + " root tbf rate 8kbit burst 80 limit 48";
        ASSERT_EQ(0, system(command.c_str())) << command;
        // Set only after tc has succeeded, so TearDown removes no queue that this test did not
        // install, and set before the peer is opened, so a failure there still restores the
        // interface.
        m_shaped = true;
        m_peer.reset(new RawPeer(m_name));
        ASSERT_TRUE(m_peer->ok());
    }
    void TearDown() override
    {
        if (m_shaped)
        {
            EXPECT_EQ(0, system(("tc qdisc del dev " + m_name + " root").c_str()));
        }
    }

    std::string m_name;
    bool m_shaped = false;
    std::unique_ptr<RawPeer> m_peer;
};

// Far more than the five frames of the burst and the three that can wait, so a fast sender is
// certain to find the queue full. Draining all forty takes a little over half a second.
const int kBurstFrames = 40;

TEST_F(ShapedQueue, FullTransmitQueueIsWaitedOutAndNoFrameIsLost)
{
    CountingClock clock;
    Handle handle = openLayer(m_name, 127, clock);
    ASSERT_TRUE(handle);
    testing::internal::CaptureStderr();
    for (int i = 0; i < kBurstFrames; ++i)
    {
        EXPECT_FALSE(canSend_driver(handle.get(), message(0x7F, {static_cast<uint8_t>(i), 1, 2, 3, 4, 5, 6, 7})))
            << "frame " << i;
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // Each frame's first byte is its number, so a lost, repeated or reordered frame shows up as a
    // mismatch at its place.
    for (int i = 0; i < kBurstFrames; ++i)
    {
        struct can_frame frame;
        ASSERT_TRUE(m_peer->receive(frame)) << "frame " << i;
        EXPECT_EQ(i, frame.data[0]);
    }
    // The waits for room were bounded by a deadline on the socket's clock.
    EXPECT_GT(clock.reads(), 0);
}

TEST_F(ShapedQueue, QueueThatStaysFullPastTheSendTimeOutIsAFailure)
{
    Handle handle = openLayer(m_name, 127);
    ASSERT_TRUE(handle);
    // With a time-out of zero a full queue is not waited out, and the kernel's ENOBUFS comes back
    // as a failed send.
    canSetSendTimeout_driver(handle.get(), 0);
    int failures = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kBurstFrames; ++i)
    {
        failures += canSend_driver(handle.get(), message(0x7F, {static_cast<uint8_t>(i)})) ? 1 : 0;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The exact number of failures depends on how much the queue drains while the loop runs, so
    // only one is required, and the message is searched for among possibly many.
    EXPECT_GT(failures, 0);
    EXPECT_NE(std::string::npos, err.find("Send failed: " + std::string(strerror(ENOBUFS)) + "\n")) << err;
}
TEST_F(CanSocketLayer, MissingInterfaceIsRecordedForTheHintAndAGoodOpenForgetsIt)
{
    if (interfaceExists("can3"))
    {
        GTEST_SKIP() << "this machine has an interface can3";
    }
    can_failure_info_t failure;
    testing::internal::CaptureStderr();
    // Called without openLayer, which has no way to pass the failure record. The record must be
    // filled although no handle comes back to ask.
    EXPECT_FALSE(canOpen_driver("3", "1M", 5, orvo::Clock::system(), &failure));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kCanFailure_NoSuchInterface, failure.reason);
    EXPECT_EQ("can3", failure.interfaceName);
    EXPECT_EQ("no CAN interface named can3; list them with: ip -details link show type can",
              can_interface_hint(failure));

    // The same record is passed again while it still holds the failure, so the check below proves
    // that a good open resets it.
    Handle good(canOpen_driver(m_name.c_str(), "1M", 5, orvo::Clock::system(), &failure));
    ASSERT_TRUE(good);
    EXPECT_EQ(kCanFailure_None, failure.reason);
    EXPECT_EQ(kCanFailure_None, canFailure_driver(good.get()).reason);
}

// A virtual CAN interface that exists but is down, created for the test only in the
// throw-away virtual machine.
class DownInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *inVm = getenv("CANVM");
        if (!inVm || std::string(inVm) != "1")
        {
            GTEST_SKIP() << "creates a network interface: only in the CAN virtual machine";
        }
        if (system(("ip link add dev " + m_name + " type vcan 2>/dev/null").c_str()) != 0)
        {
            GTEST_SKIP() << "cannot create interface " << m_name << " here";
        }
        // Marks the interface as this test's own, so TearDown deletes it only if it was added
        // here. One left behind would also make the designation test skip, because that test needs
        // vcan9 to be absent.
        m_created = true;
    }
    void TearDown() override
    {
        if (m_created)
        {
            EXPECT_EQ(0, system(("ip link del dev " + m_name).c_str()));
        }
    }

    const std::string m_name = "vcan9";
    bool m_created = false;
};

TEST_F(DownInterface, SendingSaysItIsDownAndTheHintBringsItUp)
{
    Handle handle = openLayer(m_name, 5);
    ASSERT_TRUE(handle) << "a down interface can still be bound to";
    EXPECT_EQ(kCanFailure_None, canFailure_driver(handle.get()).reason);

    testing::internal::CaptureStderr();
    // Opening gave no error, so the send is the first step that can notice the state. The reason
    // is then kept in the handle, where canFailure_driver finds it.
    EXPECT_TRUE(canSend_driver(handle.get(), message(5, {0x5A, 0xA6})));
    EXPECT_EQ("Send failed: " + std::string(strerror(ENETDOWN)) + "\n", testing::internal::GetCapturedStderr());
    const can_failure_info_t failure = canFailure_driver(handle.get());
    EXPECT_EQ(kCanFailure_InterfaceDown, failure.reason);
    EXPECT_EQ(m_name, failure.interfaceName);
    EXPECT_FALSE(failure.takesBitRate) << "a virtual interface has no bit rate";
    EXPECT_EQ("the CAN interface vcan9 is down; bring it up with: sudo ip link set vcan9 up",
              can_interface_hint(failure));

    // What the hint says, as root, is all it takes.
    ASSERT_EQ(0, system(("ip link set " + m_name + " up").c_str()));
    // The same handle is used again: the socket stays bound while the interface comes up, so no
    // new open is needed.
    EXPECT_FALSE(canSend_driver(handle.get(), message(5, {0x5A, 0xA6})));
}
} // namespace
