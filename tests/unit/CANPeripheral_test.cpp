#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeCanBus.h"
#include "orvo/CANPeripheral.h"
#include "orvo/Logging.h"

using orvo::CANPeripheral;
using orvo::kStatus_Fail;
using orvo::kStatus_Success;
using orvo::kStatus_Timeout;
using testsupport::FakeCanBus;

namespace
{
using Bytes = std::vector<uint8_t>;

class CaptureLogger : public Logger
{
public:
    std::string text;

protected:
    // Messages are joined without a separator, so the line breaks in `text` are the ones the
    // logged strings bring along.
    void _log(const char *msg) override { text += msg; }
};

// Consecutive values make a lost, repeated or swapped byte visible: sequence(5, 7) is 7, 8, 9, 10,
// 11.
Bytes sequence(size_t count, uint8_t first = 1)
{
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<int> frameLengths(const std::vector<struct can_frame> &frames)
{
    std::vector<int> lengths;
    for (const struct can_frame &frame : frames)
    {
        lengths.push_back(frame.can_dlc);
    }
    return lengths;
}

class CANPeripheralTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousLogger = Log::getLogger();
        Log::setLogger(&m_logger);
    }
    void TearDown() override
    {
        // The peripheral goes first so that anything logged while it closes still reaches
        // m_logger, which is about to be taken out of use.
        m_peripheral.reset();
        Log::setLogger(m_previousLogger);
    }

    FakeCanBus &bus() { return *m_bus; }

    // An empty bus for the next case; the peripheral on the old one goes first.
    void newBus()
    {
        m_peripheral.reset();
        m_bus.reset(new FakeCanBus);
    }

    CANPeripheral &open(int nodeId = 127, uint32_t timeoutMs = 5000, const char *device = "vcan0")
    {
        // The old peripheral is released before the new one is built, so the bus never counts two
        // open sockets. Its records and queued frames stay as they were.
        m_peripheral.reset();
        m_peripheral.reset(new CANPeripheral(*m_bus, device, timeoutMs, nodeId));
        return *m_peripheral;
    }

    // Reads `count` bytes; the status and the count read land in the out parameters.
    Bytes readBytes(uint32_t count, status_t *status = nullptr, uint32_t *actual = nullptr, uint32_t timeoutMs = 0)
    {
        // One byte more than asked for is set to 0xEE as a guard; a read that writes too far
        // changes it.
        Bytes buffer(count + 1, 0xEE);
        // Starts at an impossible count, so a read that never stores its result shows up in the
        // callers that compare `actual`.
        uint32_t got = 0xFFFFFFFF;
        status_t result = m_peripheral->read(buffer.data(), count, &got, timeoutMs);
        if (status)
        {
            *status = result;
        }
        if (actual)
        {
            *actual = got;
        }
        EXPECT_EQ(0xEE, buffer[count]) << "read wrote past the wanted count";
        // Cut to the bytes delivered, so a short read compares as a shorter vector. The limit to
        // count drops the guard byte if the reported number is too large.
        buffer.resize(got <= count ? got : count);
        return buffer;
    }

    CaptureLogger m_logger;
    Logger *m_previousLogger = nullptr;
    std::unique_ptr<FakeCanBus> m_bus{ new FakeCanBus };
    // Declared after m_bus and therefore destroyed before it, which keeps the bus alive while the
    // peripheral closes its socket.
    std::unique_ptr<CANPeripheral> m_peripheral;
};

TEST_F(CANPeripheralTest, OpensTheDesignationWithNodeIdAndPacketTimeout)
{
    open(5, 5000, "1");
    EXPECT_EQ("1", bus().openedDevice());
    // The bit rate is chosen by the peripheral itself; open passes none.
    EXPECT_EQ("1M", bus().openedBitRate());
    EXPECT_EQ(5, bus().openedNodeId());
    EXPECT_EQ(1, bus().openSockets());
    // The packet time-out is the first frame wait and the budget for a full transmit queue.
    EXPECT_EQ(std::vector<uint32_t>{5000}, bus().readTimeouts());
    EXPECT_EQ(std::vector<uint32_t>{5000}, bus().sendTimeouts());
}

TEST_F(CANPeripheralTest, OpenFailureThrowsAndLeavesNothingOpen)
{
    bus().failNextOpen();
    try
    {
        open();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ("Cannot open Master Board\n", e.what());
    }
    EXPECT_EQ(0, bus().openSockets());
    // No time-out may be set after a refused open, because there is no socket to set it on.
    EXPECT_TRUE(bus().readTimeouts().empty());
}

TEST_F(CANPeripheralTest, WithoutAnOpenerTheRealSocketLayerIsAsked)
{
    // No kernel has this interface, so the real layer refuses it whether or not it has CAN sockets.
    testing::internal::CaptureStderr();
    try
    {
        CANPeripheral real("navrix-none0", 100, 5);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ("Cannot open Master Board\n", e.what());
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, report.find(" failed: ")) << report;
    EXPECT_EQ("", bus().openedDevice()) << "the fake bus was not asked";
}

TEST_F(CANPeripheralTest, InitAgainReplacesTheSocketAndForgetsHeldBytes)
{
    open(127);
    bus().queueAnswer(127, sequence(8));
    // Takes one byte of the eight, leaving seven held in the peripheral for init to discard.
    readBytes(1);
    m_peripheral->init("vcan1", 250, 9);
    EXPECT_EQ(1, bus().closedSockets());
    EXPECT_EQ(1, bus().openSockets());
    EXPECT_EQ("vcan1", bus().openedDevice());
    // The read above set the frame wait to 100 ms, so a last entry of 250 can only come from init.
    EXPECT_EQ(250u, bus().readTimeouts().back());
    EXPECT_EQ(250u, bus().sendTimeouts().back());

    // Only the new node's answers count, and none of the old frame's bytes are left.
    bus().queueAnswer(127, {0xAA});
    bus().queueAnswer(9, {0x5A});
    testing::internal::CaptureStderr();
    // The answer for node 127 is skipped with a report of its identifier, 0x4FF or 1279, and node
    // 9's byte is returned. One of the seven old bytes would have come out as 2.
    EXPECT_EQ(Bytes({0x5A}), readBytes(1));
    EXPECT_EQ("Invalid id: 1279 \n", testing::internal::GetCapturedStderr());
    const Bytes ping = {0x5A, 0xA6};
    ASSERT_EQ(kStatus_Success, m_peripheral->write(ping.data(), 2));
    ASSERT_EQ(1u, bus().sent().size());
    EXPECT_EQ(0x009u, bus().sent()[0].can_id);
}

TEST_F(CANPeripheralTest, DestructorClosesTheSocket)
{
    open();
    m_peripheral.reset();
    EXPECT_EQ(1, bus().closedSockets());
    EXPECT_EQ(0, bus().openSockets());
}

TEST_F(CANPeripheralTest, WriteCutsTheBytesIntoFramesOfEightWithTheNodeId)
{
    struct Case
    {
        uint32_t count;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {3, {3}},
        {7, {7}},
        {8, {8}},
        {10, {8, 2}},
        {12, {8, 4}},
        {13, {8, 5}},
        {17, {8, 8, 1}},
        {38, {8, 8, 8, 8, 6}},
    };
    for (const Case &c : cases)
    {
        newBus();
        open(127);
        const Bytes bytes = sequence(40);
        EXPECT_EQ(kStatus_Success, m_peripheral->write(bytes.data(), c.count)) << c.count << " bytes";
        EXPECT_EQ(c.lengths, frameLengths(bus().sent())) << c.count << " bytes";
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.count), bus().sentBytes()) << c.count << " bytes";
        for (const struct can_frame &frame : bus().sent())
        {
            EXPECT_EQ(0x07Fu, frame.can_id) << "standard identifier 0x07F for node 127";
        }
    }
}

TEST_F(CANPeripheralTest, NodeIdDecidesIdentifiersAndFormatBothWays)
{
    struct Case
    {
        int nodeId;
        canid_t sentWord;   // identifier word of the host's frames
        canid_t answerWord; // identifier word of the target's answers
    };
    // An answer identifier is the node id with the bits of 0x480 set: 5 gives 0x485 and 0x1234
    // gives 0x16B4. 0x7FF and 0xFFFF have those bits already, so both directions share one
    // identifier. From 0x800 on, an id no longer fits 11 bits and the frames are extended.
    const Case cases[] = {
        {5, 0x005, 0x485},
        {127, 0x07F, 0x4FF},
        {0x7FF, 0x7FF, 0x7FF},
        {0x800, 0x800 | CAN_EFF_FLAG, 0xC80 | CAN_EFF_FLAG},
        {0x1234, 0x1234 | CAN_EFF_FLAG, 0x16B4 | CAN_EFF_FLAG},
        {0xFFFF, 0xFFFF | CAN_EFF_FLAG, 0xFFFF | CAN_EFF_FLAG},
    };
    for (const Case &c : cases)
    {
        newBus();
        open(c.nodeId);
        const Bytes ping = {0x5A, 0xA6};
        ASSERT_EQ(kStatus_Success, m_peripheral->write(ping.data(), 2));
        ASSERT_EQ(1u, bus().sent().size());
        EXPECT_EQ(c.sentWord, bus().sent()[0].can_id) << "node " << c.nodeId;

        bus().queueFrame(c.answerWord, {0x5A, 0xA7});
        // Starts at a value that no case expects, so success has to come from the read itself.
        status_t status = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Bytes({0x5A, 0xA7}), readBytes(2, &status)) << "node " << c.nodeId;
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "node " << c.nodeId;
        EXPECT_EQ(kStatus_Success, status);
    }
}

TEST_F(CANPeripheralTest, FramesFromOtherIdentifiersAreReportedAndSkipped)
{
    struct Case
    {
        canid_t word;
        const char *report;
    };
    const Case cases[] = {
        {0x123, "Invalid id: 291 \n"},
        // Another host's request to the same node.
        {0x07F, "Invalid id: 127 \n"},
        // The whole identifier word is reported: the extended-format flag is its top bit.
        {0x1234 | CAN_EFF_FLAG, "Invalid id: 2147488308 \n"},
        // An extended frame whose value has the answer bits of a different node.
        {0xC80 | CAN_EFF_FLAG, "Invalid id: 2147486848 \n"},
    };
    for (const Case &c : cases)
    {
        newBus();
        open(127);
        bus().queueFrame(c.word, {0xA1, 0xA2, 0xA3});
        bus().queueAnswer(127, {0x5A});
        testing::internal::CaptureStderr();
        status_t status = -1;
        EXPECT_EQ(Bytes({0x5A}), readBytes(1, &status)) << std::hex << c.word;
        EXPECT_EQ(c.report, testing::internal::GetCapturedStderr());
        EXPECT_EQ(kStatus_Success, status);
        EXPECT_EQ(0u, bus().pendingFrames());
    }
}

TEST_F(CANPeripheralTest, AnswerCountsOnlyInTheFormatTheNodeIdGivesIt)
{
    struct Case
    {
        const char *name;
        int nodeId;
        canid_t word;
        bool accepted;
        const char *report;
    };
    const Case cases[] = {
        {"standard answer for a standard node", 5, 0x485, true, ""},
        // Told apart from node 5's standard answer, which would read 1157.
        {"extended frame with a standard node's answer value", 5, 0x485 | CAN_EFF_FLAG, false,
         "Invalid id: 2147484805 \n"},
        {"extended frame at the top of the standard range", 0x7FF, 0x7FF | CAN_EFF_FLAG, false,
         "Invalid id: 2147485695 \n"},
        {"extended answer for an extended node", 0x900, 0xD80 | CAN_EFF_FLAG, true, ""},
        // A standard identifier has 11 bits; the bits above them are not part of it.
        {"standard word carrying an extended node's answer value", 0x900, 0xD80, false, "Invalid id: 3456 \n"},
        {"standard frame with the extended answer's low bits", 0x900, 0x580, false, "Invalid id: 1408 \n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        newBus();
        open(c.nodeId);
        bus().queueFrame(c.word, {0x11});
        bus().queueAnswer(c.nodeId, {0x22});
        testing::internal::CaptureStderr();
        status_t status = -1;
        EXPECT_EQ(Bytes({c.accepted ? uint8_t(0x11) : uint8_t(0x22)}), readBytes(1, &status));
        EXPECT_EQ(c.report, testing::internal::GetCapturedStderr());
        EXPECT_EQ(kStatus_Success, status);
        EXPECT_EQ(c.accepted ? 1u : 0u, bus().pendingFrames());
    }
}

// The socket layer installs can_answer_filter in the kernel: it must let through
// exactly the frames the receive accepts, so that no other node's frame reaches a
// socket (and is reported as "Invalid id") and no answer of the target is lost.
TEST(CanAnswerFilter, PassesExactlyTheFramesTheReceiveAccepts)
{
    const int nodeIds[] = {1, 5, 6, 127, 0x37F, 0x7FF, 0x800, 0x900, 0xFFFF};
    std::vector<canid_t> words;
    for (int node : nodeIds)
    {
        const uint32_t answer = can_answer_identifier(node);
        for (uint32_t value : {answer, answer & CAN_SFF_MASK, static_cast<uint32_t>(node), answer + 1, answer - 1,
                               answer ^ 0x400u, answer | 0x10000u})
        {
            const canid_t plain = value & CAN_EFF_MASK;
            // Error frames take no part: the kernel delivers them only to a socket that
            // asks for them (CAN_RAW_ERR_FILTER), which this one never does.
            for (canid_t flags : {0u, CAN_RTR_FLAG, CAN_EFF_FLAG, CAN_EFF_FLAG | CAN_RTR_FLAG})
            {
                // A standard word has 11 bits.
                if ((flags & CAN_EFF_FLAG) || plain <= CAN_SFF_MASK)
                {
                    words.push_back(plain | flags);
                }
            }
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    testing::internal::CaptureStderr();
    for (int node : nodeIds)
    {
        const struct can_filter filter = can_answer_filter(node);
        size_t passed = 0;
        for (canid_t word : words)
        {
            struct can_frame frame;
            memset(&frame, 0, sizeof(frame));
            frame.can_id = word;
            frame.can_dlc = 1;
            CanMessage msg;
            // The receive's own check is the reference; what it reports here is dropped.
            const bool accepted = can_accept_frame(frame, node, &msg);
            EXPECT_EQ(accepted, can_filter_passes(filter, frame)) << "node " << node << ", word 0x" << std::hex << word;
            passed += accepted;
        }
        EXPECT_EQ(2u, passed) << "node " << node << ": the answer as a data frame and as a remote request";
    }
    testing::internal::GetCapturedStderr();
}

TEST(CanFrameFromMessage, CarriesTheLengthsBytesAndNothingBehindThem)
{
    struct Case
    {
        uint8_t length;
        uint8_t remote;
        uint8_t dlc;
        uint8_t carried;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 2, 2}, {3, 0, 3, 3}, {4, 0, 4, 4}, {5, 0, 5, 5}, {6, 0, 6, 6},
        {7, 0, 7, 7}, {8, 0, 8, 8},
        // A length past the classic frame's is cut to 8, never read or written past the data.
        {9, 0, 8, 8}, {255, 0, 8, 8},
        // A remote request keeps its length code and carries no data.
        {4, 1, 4, 0}, {8, 1, 8, 0},
    };
    for (const Case &c : cases)
    {
        CanMessage msg;
        msg.identifier = 0x123;
        msg.remote = c.remote;
        msg.length = c.length;
        // Bytes behind the length that a sender left in the message must not reach the bus.
        for (uint8_t i = 0; i < sizeof(msg.data); ++i)
        {
            msg.data[i] = static_cast<uint8_t>(0xA1 + i);
        }
        const struct can_frame frame = can_frame_from_message(msg);
        const std::string label = "length " + std::to_string(c.length) + (c.remote ? ", remote" : "");
        EXPECT_EQ(c.dlc, frame.can_dlc) << label;
        EXPECT_EQ(c.remote ? (0x123u | CAN_RTR_FLAG) : 0x123u, frame.can_id) << label;
        for (uint8_t i = 0; i < CAN_MAX_DLEN; ++i)
        {
            EXPECT_EQ(i < c.carried ? msg.data[i] : 0, frame.data[i]) << label << ", byte " << int(i);
        }
    }
}

TEST_F(CANPeripheralTest, ReadsOfEveryLengthTakeTheirBytesInOrderAcrossFrames)
{
    // Each count starts a read at the front of a frame, and the rest of that frame
    // and the next one follow in a read that begins mid-frame.
    for (uint32_t count = 1; count <= 8; ++count)
    {
        newBus();
        open();
        bus().queueAnswer(127, sequence(8, 1));
        bus().queueAnswer(127, sequence(8, 9));
        EXPECT_EQ(sequence(count, 1), readBytes(count)) << count << " bytes first";
        EXPECT_EQ(sequence(16 - count, static_cast<uint8_t>(count + 1)), readBytes(16 - count))
            << "the " << 16 - count << " bytes after the first " << count;
    }
}

TEST_F(CANPeripheralTest, BytesAFrameCarriesBeyondTheReadAreHeldForTheNextReads)
{
    open();
    bus().queueAnswer(127, sequence(8));
    EXPECT_EQ(Bytes({1}), readBytes(1));
    EXPECT_EQ(1u, bus().receiveCalls());

    // The seven held bytes serve the next reads without touching the bus.
    EXPECT_EQ(Bytes({2, 3, 4}), readBytes(3));
    EXPECT_EQ(Bytes({5, 6, 7, 8}), readBytes(4));
    EXPECT_EQ(1u, bus().receiveCalls());

    status_t status = -1;
    uint32_t actual = 99;
    // All eight bytes are spent by now, so this read goes to the bus, finds it idle and returns
    // nothing with a time-out.
    EXPECT_TRUE(readBytes(1, &status, &actual).empty());
    EXPECT_EQ(kStatus_Timeout, status);
    EXPECT_EQ(0u, actual);
    EXPECT_EQ(2u, bus().receiveCalls());
}

TEST_F(CANPeripheralTest, HeldBytesComeBeforeTheNextFrameAndOrderIsKept)
{
    open();
    bus().queueAnswer(127, sequence(8, 1));
    bus().queueAnswer(127, sequence(8, 9));
    // The first read leaves 7 and 8 held. The second takes those and then 9 to 11 from the next
    // frame, and the third is served from the held 12 to 16, so two receives are enough.
    EXPECT_EQ(sequence(6, 1), readBytes(6));
    EXPECT_EQ(sequence(5, 7), readBytes(5));
    EXPECT_EQ(sequence(5, 12), readBytes(5));
    EXPECT_EQ(2u, bus().receiveCalls());
}

TEST_F(CANPeripheralTest, BytesPushedBehindTheRestOfAFrameFollowItInOrder)
{
    open();
    bus().queueAnswer(127, sequence(8));
    bus().queueAnswer(127, {0x30});
    EXPECT_EQ(sequence(6), readBytes(6));
    // The last two bytes of the frame are held at its end; pushed bytes go behind them.
    for (uint8_t byte : {0x20, 0x21, 0x22, 0x23, 0x24})
    {
        m_peripheral->PushReadStack(byte);
    }
    EXPECT_EQ(7, m_peripheral->PopReadStack());
    EXPECT_EQ(Bytes({8, 0x20, 0x21, 0x22, 0x23, 0x24, 0x30}), readBytes(7));
    EXPECT_EQ(2u, bus().receiveCalls());
}

TEST_F(CANPeripheralTest, PushedBytesAreReadOldestFirst)
{
    open();
    m_peripheral->PushReadStack(0xAA);
    m_peripheral->PushReadStack(0xBB);
    m_peripheral->PushReadStack(0xCC);
    // Despite the names, the first byte pushed is the first one out. read draws from the same
    // store, so it continues with 0xBB and does not go to the bus.
    EXPECT_EQ(0xAA, m_peripheral->PopReadStack());
    EXPECT_EQ(Bytes({0xBB, 0xCC}), readBytes(2));
    EXPECT_EQ(0u, bus().receiveCalls());
}

TEST_F(CANPeripheralTest, ReadTimeoutArgumentSetsTheFrameWaitAndZeroMeans100ms)
{
    struct Case
    {
        uint32_t argument;
        uint32_t wait;
    };
    const Case cases[] = {{0, 100}, {250, 250}, {5000, 5000}, {1, 1}};
    // Opened with 5000 so that the first case tells the two apart: an argument of 0 gives 100 ms
    // and not the packet time-out.
    open(127, 5000);
    for (const Case &c : cases)
    {
        bus().queueAnswer(127, {0x5A});
        readBytes(1, nullptr, nullptr, c.argument);
        EXPECT_EQ(c.wait, bus().readTimeouts().back()) << "time-out argument " << c.argument;
    }
    // Construction with a packet time-out of 0 falls back to the default too.
    newBus();
    open(127, 0);
    EXPECT_EQ(std::vector<uint32_t>{100}, bus().readTimeouts());
    EXPECT_EQ(std::vector<uint32_t>{100}, bus().sendTimeouts());
}

TEST_F(CANPeripheralTest, ReceiveTimeoutReachesTheSocketOnlyWhenItChanges)
{
    // Time-out arguments of successive reads (0 is the default of 100 ms), and what the
    // socket is asked to set after the 5000 ms of the open.
    struct Case
    {
        std::vector<uint32_t> arguments;
        std::vector<uint32_t> set;
    };
    const Case cases[] = {
        {{5000, 5000, 5000}, {5000}},
        {{0, 0, 0, 0}, {5000, 100}},
        {{0, 100, 0, 100}, {5000, 100}},
        {{0, 0, 250, 250, 0, 0}, {5000, 100, 250, 100}},
        {{1, 2, 2, 1}, {5000, 1, 2, 1}},
    };
    for (const Case &c : cases)
    {
        newBus();
        open(127, 5000);
        for (uint32_t argument : c.arguments)
        {
            bus().queueAnswer(127, {0x5A});
            EXPECT_EQ(Bytes({0x5A}), readBytes(1, nullptr, nullptr, argument));
        }
        EXPECT_EQ(c.set, bus().readTimeouts()) << "first argument " << c.arguments.front();
    }
}

TEST_F(CANPeripheralTest, ReceiveTimeoutIsSetAgainOnANewSocket)
{
    open(127, 250);
    m_peripheral->init("vcan0", 250, 127);
    EXPECT_EQ(std::vector<uint32_t>({250, 250}), bus().readTimeouts());
}

TEST_F(CANPeripheralTest, FailedReceiveKeepsTheBytesAlreadyDelivered)
{
    open();
    bus().queueAnswer(127, {1, 2, 3, 4, 5});
    bus().queueTimeout();
    bus().queueAnswer(127, {6, 7});

    status_t status = -1;
    uint32_t actual = 0;
    // Eight bytes are wanted and five arrive before the scripted time-out. The read reports the
    // time-out, yet the five bytes and their count are still handed over, so callers must look at
    // the count even on failure.
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), readBytes(8, &status, &actual));
    EXPECT_EQ(kStatus_Timeout, status);
    EXPECT_EQ(5u, actual);

    // The frame after the time-out is still there for the next read.
    EXPECT_EQ(Bytes({6, 7}), readBytes(2, &status, &actual));
    EXPECT_EQ(kStatus_Success, status);
}

TEST_F(CANPeripheralTest, HeldBytesSurviveAFailedReceive)
{
    open();
    bus().queueAnswer(127, sequence(8));
    readBytes(1);
    status_t status = -1;
    uint32_t actual = 0;
    // Ten are wanted and seven are held, so the peripheral delivers those first and then times out
    // on the empty bus.
    EXPECT_EQ(sequence(7, 2), readBytes(10, &status, &actual));
    EXPECT_EQ(kStatus_Timeout, status);
    EXPECT_EQ(7u, actual);
}

TEST_F(CANPeripheralTest, RemoteRequestFromTheTargetCarriesNoStreamBytes)
{
    open();
    // The identifier is the right one for node 127 and the length says eight, so only the remote
    // flag keeps these bytes out of the stream.
    bus().queueFrame(0x4FF | CAN_RTR_FLAG, sequence(8));
    bus().queueAnswer(127, {0x5A});
    EXPECT_EQ(Bytes({0x5A}), readBytes(1));
}

TEST_F(CANPeripheralTest, SendFailureEndsTheWriteWithStatus1)
{
    struct Case
    {
        size_t failingFrame;
        std::vector<int> sentLengths;
    };
    // 20 bytes are frames of 8, 8 and 4; frames before the failing one stay sent.
    const Case cases[] = {{0, {}}, {1, {8}}, {2, {8, 8}}};
    for (const Case &c : cases)
    {
        newBus();
        open();
        bus().failSend(c.failingFrame);
        const Bytes bytes = sequence(20);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kStatus_Fail, m_peripheral->write(bytes.data(), 20)) << "frame " << c.failingFrame;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.sentLengths, frameLengths(bus().sent())) << "frame " << c.failingFrame;
    }
}

TEST_F(CANPeripheralTest, BytesAreTracedOnlyAtDebug2)
{
    struct Case
    {
        Logger::log_level_t level;
        const char *trace;
    };
    // Written bytes are traced in square brackets and read bytes in angle brackets, one line per
    // call. The level before kDebug2 already gives no trace.
    const Case cases[] = {
        {Logger::kInfo, ""},
        {Logger::kDebug, ""},
        {Logger::kDebug2, "[5a a6]\n<5a a7 00>\n<01>\n"},
    };
    for (const Case &c : cases)
    {
        newBus();
        open();
        m_logger.setFilterLevel(c.level);
        // Cleared after opening, so that only the write and the two reads below are compared.
        m_logger.text.clear();
        const Bytes ping = {0x5A, 0xA6};
        m_peripheral->write(ping.data(), 2);
        bus().queueAnswer(127, {0x5A, 0xA7, 0x00, 0x01});
        readBytes(3);
        // A short read traces only what it delivered.
        readBytes(2);
        // Four bytes were queued: the first read takes three, and the second asks for two but gets
        // the single held byte before timing out, hence the last line <01>.
        EXPECT_EQ(c.trace, m_logger.text) << "level " << c.level;
    }
}

TEST_F(CANPeripheralTest, ReceiveTimeoutThatCannotBeSetIsReportedOnStandardOutput)
{
    open();
    bus().failNextReadTimeout(EBADF);
    testing::internal::CaptureStdout();
    m_peripheral->setReadTimeout(250);
    EXPECT_EQ("Set sockopt failed " + std::to_string(EBADF) + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<uint32_t>{5000}, bus().readTimeouts());

    // The time-out that could not be set is not in force: the next read asks again.
    bus().queueAnswer(127, {0x5A});
    readBytes(1, nullptr, nullptr, 250);
    EXPECT_EQ(std::vector<uint32_t>({5000, 250}), bus().readTimeouts());
}
} // namespace
