// navrix-flash's transfers: the library's commands over bytes in memory or a
// streamed sink, each reporting its segment as a share of the whole phase.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryTransfer.h"
#include "ScriptedPacketizer.h"
#include "TestBytes.h"

using namespace navrixflash;
using namespace orvo;
using testsupport::counting;

namespace
{
typedef std::vector<uint8_t> bytes_t;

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

// Joins the data packets in the order they were written, so a test can compare the content without
// depending on where packets were cut.
bytes_t dataSent(const ScriptedPacketizer &target)
{
    bytes_t sent;
    for (const auto &packet : target.writtenOfType(kPacketType_Data))
    {
        sent.insert(sent.end(), packet.bytes.begin(), packet.bytes.end());
    }
    return sent;
}

// The reports alone, without the clears between them.
std::vector<std::string> reports(const RecordingProgress &progress)
{
    std::vector<std::string> kept;
    for (const std::string &event : progress.events)
    {
        if (event != "clear")
        {
            kept.push_back(event);
        }
    }
    return kept;
}

TEST(ShareProgress, ReportsASegmentAtItsPlaceInThePhaseAndNeverBeyondIt)
{
    RecordingProgress whole;
    // The segment is 40 bytes long and begins at byte 100 of a 500-byte phase, so its reports run
    // from 100 to 140. The report of 64 is cut to 40 and the total stays 500, whatever total the
    // command passes.
    ShareProgress share(PhaseShare{ &whole, 100, 500 }, 40);
    share.onProgress(0, 40);
    share.onProgress(32, 40);
    // A target that sent more than asked: the excess was never taken.
    share.onProgress(64, 64);
    share.clear();
    EXPECT_EQ(whole.events, (std::vector<std::string>{ "100/500", "132/500", "140/500", "clear" }));

    // A phase may have no listener. Nothing can be recorded then, so the test is only that both
    // calls return.
    ShareProgress nowhere(PhaseShare{ nullptr, 0, 10 }, 10);
    nowhere.onProgress(5, 10);
    nowhere.clear();
}

TEST(BufferWriteMemory, SendsTheSegmentAndReportsItsShare)
{
    const bytes_t segment = counting(70, 9);
    // Two responses are queued because a write is answered twice: once to the command, before any
    // data, and once after the data phase.
    ScriptedPacketizer target;
    target.queueGenericResponse(0, 4);
    target.queueGenericResponse(0, 4);
    RecordingProgress whole;

    BufferWriteMemory command(0x8000, segment, PhaseShare{ &whole, 200, 1000 });
    command.sendTo(target);
    EXPECT_EQ(target.commandParameter(0), 0x8000u);
    EXPECT_EQ(target.commandParameter(1), 70u);
    EXPECT_EQ(dataSent(target), segment);
    EXPECT_EQ(*command.getResponseValues(), uint32_vector_t{ 0 });
    EXPECT_EQ(command.getWrittenCount(), 70u);
    // 70 bytes go out as packets of 32, 32 and 6, added to the 200 bytes of the phase already
    // done: 232, 264, 270.
    EXPECT_EQ(reports(whole), (std::vector<std::string>{ "200/1000", "232/1000", "264/1000", "270/1000" }));
}

TEST(BufferWriteMemory, AWriteRefusedMidwayCountsOnlyTheAcknowledgedBytes)
{
    ScriptedPacketizer target;
    target.queueGenericResponse(0, 4);
    // Packets count from 0, so the second one is refused and only the first 32 bytes are
    // acknowledged. The final response is still queued, as the command reads the target's own
    // status after the abort.
    target.failDataWrite(1, kStatus_AbortDataPhase);
    target.queueGenericResponse(kStatusMemoryWriteFailed, 4);
    RecordingProgress whole;

    const bytes_t segment = counting(100);
    BufferWriteMemory command(0x8000, segment, PhaseShare{ &whole, 0, 100 });
    command.sendTo(target);
    EXPECT_EQ(command.getWrittenCount(), 32u);
    // The status kept is the one from the final response, not the abort that ended the data phase.
    EXPECT_EQ(*command.getResponseValues(), uint32_vector_t{ kStatusMemoryWriteFailed });
    // Where the target stopped is where the phase's count stands.
    EXPECT_EQ(reports(whole).back(), "32/100");
}

TEST(BufferReceiveSbFile, SendsTheFileWithAbortEnabledAndCountsWhatWasAcknowledged)
{
    const bytes_t file = counting(80, 1);
    // The 80 bytes travel as 32, 32 and 16. Refusing packet 2, the last, leaves 64 acknowledged;
    // -1 refuses none.
    struct
    {
        int refusedPacket;
        uint32_t finalStatus;
        uint32_t sent;
    } cases[] = { { -1, 0, 80 }, { 2, kStatus_SecurityViolation, 64 } };
    for (const auto &c : cases)
    {
        ScriptedPacketizer target;
        target.queueGenericResponse(0, 8);
        if (c.refusedPacket >= 0)
        {
            // The cast comes after the sign check, since -1 would turn into a huge index.
            target.failDataWrite(static_cast<size_t>(c.refusedPacket), kStatus_AbortDataPhase);
        }
        target.queueGenericResponse(c.finalStatus, 8);
        RecordingProgress whole;

        BufferReceiveSbFile command(file, PhaseShare{ &whole, 0, 80 });
        command.sendTo(target);
        EXPECT_EQ(target.commandParameter(0), 80u);
        // Abort is switched on for the transfer and off again afterwards, also when a packet was
        // refused, so the packetizer is not left changed for the next command.
        EXPECT_EQ(target.abortEnabledChanges(), (std::vector<bool>{ true, false })) << c.refusedPacket;
        EXPECT_EQ(command.getSentCount(), c.sent) << c.refusedPacket;
        EXPECT_EQ(*command.getResponseValues(), uint32_vector_t{ c.finalStatus }) << c.refusedPacket;
        EXPECT_EQ(reports(whole).back(), std::to_string(c.sent) + "/80") << c.refusedPacket;
    }
}

TEST(BufferReadMemory, KeepsAtMostTheBytesAskedForAndReportsNoMore)
{
    ScriptedPacketizer target;
    // The target announces and sends 64 bytes although only 40 are asked for, so the second packet
    // must be cut to its first 8 bytes.
    target.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
    target.queueDataPackets(2, 32, 0x40);
    target.queueGenericResponse(0, 3);
    RecordingProgress whole;

    BufferReadMemory command(0x1000, 40, PhaseShare{ &whole, 10, 50 });
    command.sendTo(target);
    EXPECT_EQ(target.commandParameter(0), 0x1000u);
    EXPECT_EQ(target.commandParameter(1), 40u);
    EXPECT_EQ(command.getData(), counting(40, 0x40));
    EXPECT_EQ(command.getReadCount(), 40u);
    // The second value is the number of bytes kept, 40, rather than the 64 the target announced.
    EXPECT_EQ(*command.getResponseValues(), (uint32_vector_t{ 0, 40 }));
    // From 10, the first packet gives 42; the second would give 74 but stops at 50, the end of
    // this segment's share.
    EXPECT_EQ(reports(whole), (std::vector<std::string>{ "10/50", "42/50", "50/50" }));
}

// Takes the bytes of a read, and raises at the packet `raiseAt` (0-based).
class Sink : public ReadSink
{
public:
    explicit Sink(int raiseAt) : m_raiseAt(raiseAt) {}
    void take(const uint8_t *data, size_t size) override
    {
        // The counter starts at 0 and only grows, so a raiseAt of -1 never matches. The throw
        // comes before the insert, so the packet that raises leaves none of its bytes behind.
        if (m_packets++ == m_raiseAt)
        {
            throw std::runtime_error("output gone");
        }
        bytes.insert(bytes.end(), data, data + size);
    }

    bytes_t bytes;

private:
    int m_raiseAt;
    int m_packets = 0;
};

TEST(BufferReadMemory, StreamsIntoASinkAndASinkThatRaisesEndsTheRead)
{
    // With raiseAt 1 the first 32-byte packet is taken and the second raises, so both the sink and
    // the last report stand at 32.
    struct
    {
        int raiseAt; // -1: never
        size_t taken;
        const char *lastReport;
    } cases[] = { { -1, 64, "64/64" }, { 1, 32, "32/64" } };
    for (const auto &c : cases)
    {
        ScriptedPacketizer target;
        target.queueResponse(kCommandTag_ReadMemoryResponse, { 0, 64 });
        target.queueDataPackets(2, 32);
        target.queueGenericResponse(0, 3);
        Sink sink(c.raiseAt);
        RecordingProgress whole;

        BufferReadMemory command(0x1000, 64, PhaseShare{ &whole, 0, 64 }, sink);
        if (c.raiseAt < 0)
        {
            command.sendTo(target);
            EXPECT_EQ(command.getReadCount(), 64u);
            // Bytes handed to a sink are not kept in the command as well, though they are still
            // counted.
            EXPECT_TRUE(command.getData().empty());
        }
        else
        {
            // The sink's exception must reach the caller of sendTo() with its own type, not be
            // turned into a response status.
            EXPECT_THROW(command.sendTo(target), std::runtime_error);
        }
        EXPECT_EQ(sink.bytes, counting(c.taken)) << c.raiseAt;
        // What an interrupted read's report counts.
        EXPECT_EQ(reports(whole).back(), c.lastReport) << c.raiseAt;
    }
}
} // namespace
