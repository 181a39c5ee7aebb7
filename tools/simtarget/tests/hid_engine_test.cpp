// The target's side of the HID reports: what each output report becomes for the
// command server, and the input reports its packets go out as.
#include "HidEngine.h"
#include "TargetProtocol.h"

#include <gtest/gtest.h>

#include <deque>

using namespace simtarget;

namespace
{
using Bytes = std::vector<uint8_t>;

// Test side of the link: incoming is handed over front first, and sent keeps what the engine
// writes. The time-out is ignored; an empty queue answers false at once, so no test waits.
struct FakeReports : ReportLink
{
    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    bool nextReport(Bytes &report, int) override
    {
        if (incoming.empty())
        {
            return false;
        }
        report = incoming.front();
        incoming.pop_front();
        return true;
    }
    bool sendReport(const Bytes &report) override
    {
        sent.push_back(report);
        return true;
    }
};

// Lays out id, a zero byte, the length low byte first, then the packet, zero-filled to size; 36 is
// the 4-byte header plus a full packet of 32. length announces something other than the real
// packet size, as in report(2, Bytes(4, 1), 8, 5), where 5 bytes are claimed and 4 are there. The
// packet must fit in size - 4 bytes, or the copy runs past the vector.
Bytes report(uint8_t id, const Bytes &packet, size_t size = 36, int length = -1)
{
    Bytes bytes(size, 0);
    bytes[0] = id;
    const size_t announced = length < 0 ? packet.size() : static_cast<size_t>(length);
    bytes[2] = static_cast<uint8_t>(announced);
    bytes[3] = static_cast<uint8_t>(announced >> 8);
    std::copy(packet.begin(), packet.end(), bytes.begin() + 4);
    return bytes;
}

TEST(HidEngine, OutputReportsBecomeCommandAndDataPacketsAndDamagedOnesNothing)
{
    FakeReports link;
    EventLog log;
    FaultSettings faults;
    HidEngine engine(link, log, faults);
    // The order here is the order of the receive() calls below: three good reports, then the four
    // damaged ones that the loop names one by one.
    link.incoming = {report(1, {7, 0, 0, 0}), report(2, Bytes(32, 0xAB)), report(2, {}),
                     report(2, Bytes(4, 1), 36, 33), report(2, Bytes(4, 1), 8, 5), report(3, {1}), Bytes{1, 0}};
    HostFrame frame;
    ASSERT_EQ(PacketChannel::Incoming::Frame, engine.receive(frame, 0));
    EXPECT_EQ(kFramingCommand, frame.type);
    EXPECT_EQ((Bytes{7, 0, 0, 0}), frame.payload);
    ASSERT_EQ(PacketChannel::Incoming::Frame, engine.receive(frame, 0));
    EXPECT_EQ(kFramingData, frame.type);
    EXPECT_EQ(Bytes(32, 0xAB), frame.payload);
    EXPECT_FALSE(frame.abandon);
    ASSERT_EQ(PacketChannel::Incoming::Frame, engine.receive(frame, 0));
    EXPECT_TRUE(frame.abandon) << "an empty data report abandons the phase";
    for (const char *what : {"length 33", "length beyond the report", "an input report's id", "no header"})
    {
        EXPECT_EQ(PacketChannel::Incoming::Nothing, engine.receive(frame, 0)) << what;
    }
}

TEST(HidEngine, PacketsGoOutAsPaddedReportsAndAnEmptyDataPacketAsNone)
{
    FakeReports link;
    EventLog log;
    FaultSettings faults;
    HidEngine engine(link, log, faults);
    EXPECT_EQ(PacketChannel::SendResult::Acked, engine.sendFrame(kFramingCommand, {0xA0, 0, 0, 2}));
    EXPECT_EQ(PacketChannel::SendResult::Acked, engine.sendFrame(kFramingData, Bytes(32, 5)));
    // An early end of a read: the response that follows ends it, no empty report.
    EXPECT_EQ(PacketChannel::SendResult::Acked, engine.sendFrame(kFramingData, {}));
    // Three sends returned Acked but two reports left. FakeReports delivers no answer, so Acked
    // does not stand for a reply from the host here.
    ASSERT_EQ(2u, link.sent.size());
    EXPECT_EQ(report(3, {0xA0, 0, 0, 2}), link.sent[0]);
    EXPECT_EQ(report(4, Bytes(32, 5)), link.sent[1]);
}

TEST(HidEngine, ASilentBoardSendsNothing)
{
    FakeReports link;
    EventLog log;
    FaultSettings faults;
    faults.silent = true;
    HidEngine engine(link, log, faults);
    EXPECT_EQ(PacketChannel::SendResult::NoAnswer, engine.sendFrame(kFramingCommand, {0xA0, 0, 0, 2}));
    EXPECT_TRUE(link.sent.empty());
}

TEST(HidEngine, TheDescriptorDeclaresTheFourReportsOf35BytesAfterTheId)
{
    const Bytes descriptor = hidReportDescriptor();
    // id, report count 35, input or output: each of the four in order.
    const uint8_t kinds[] = {0x91, 0x91, 0x81, 0x81};
    for (uint8_t id = 1; id <= 4; ++id)
    {
        // 35 is the 36-byte report without its id: 3 bytes of header and 32 of packet. Reports 1
        // and 2 are outputs (0x91), 3 and 4 inputs (0x81), seen from the host.
        const Bytes item = {0x85, id, 0x09, 0x01, 0x95, 35, kinds[id - 1], 0x02};
        EXPECT_NE(std::search(descriptor.begin(), descriptor.end(), item.begin(), item.end()), descriptor.end())
            << "report " << int(id);
    }
}
} // namespace
