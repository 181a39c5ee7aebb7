#include "Lane.h"
#include "TestStream.h"

#include <gtest/gtest.h>

#include <sstream>

namespace faultproxy
{
namespace
{
// getline() drops the line ends and yields no extra empty entry after a final newline, so back()
// of the result is the last written line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        result.push_back(line);
    }
    return result;
}

std::vector<uint8_t> bytesOf(const std::deque<TimedByte> &queue)
{
    std::vector<uint8_t> bytes;
    for (const TimedByte &entry : queue)
    {
        bytes.push_back(entry.byte);
    }
    return bytes;
}

// Runs `stream` through one lane with `settings` and keeps what came out.
struct LaneRun
{
    // Finishing the lane comes before its counts are read for the log, and the output is copied
    // last, so `out` holds everything the lane let through. A smaller `chunk` cuts the same stream
    // into several take() calls.
    LaneRun(const FaultSettings &settings, const std::vector<uint8_t> &stream, size_t chunk = SIZE_MAX)
        : plan(settings), log(text), lane(Direction::ToTarget, plan, log)
    {
        // With the default chunk of SIZE_MAX the first pass takes the whole stream, and `at`
        // becomes SIZE_MAX, which ends the loop.
        for (size_t at = 0; at < stream.size(); at += chunk)
        {
            // Every piece gets the same arrival time, so a later due time can come only from a
            // delay fault and not from the cutting.
            lane.take(stream.data() + at, std::min(chunk, stream.size() - at), start);
        }
        lane.finish();
        // There is no lane to the host here; empty counts stand in for it and show up as
        // to-host=0.
        log.finish(lane.counts(), StreamCounts{});
        out = bytesOf(lane.output());
    }

    std::vector<std::string> changeLines() const
    {
        std::vector<std::string> result;
        for (const std::string &line : lines(text.str()))
        {
            // rfind() from position 0 matches only at the start of the line. The space after the
            // word keeps out the summary line "changes total=...".
            if (line.rfind("change ", 0) == 0)
            {
                result.push_back(line);
            }
        }
        return result;
    }
    std::string lastLine() const { return lines(text.str()).back(); }

    // Members are built in this order, whatever the initializer list says. The log is given
    // `text`, and the lane is given the plan and the log, so those must stay above their users.
    Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
    FaultPlan plan;
    std::ostringstream text;
    ChangeLog log;
    Lane lane;
    std::vector<uint8_t> out;
};

FaultSettings at(FaultKind kind, uint64_t offset, std::optional<uint8_t> insertByte = std::nullopt)
{
    FaultSettings settings;
    settings.kind = kind;
    settings.offsets = {offset};
    settings.insertByte = insertByte;
    return settings;
}

std::vector<uint8_t> without(std::vector<uint8_t> bytes, uint64_t offset)
{
    // The offset must be below the size, since erasing at end() is undefined. In with(), the size
    // itself is allowed and appends.
    bytes.erase(bytes.begin() + static_cast<long>(offset));
    return bytes;
}

std::vector<uint8_t> with(std::vector<uint8_t> bytes, uint64_t offset, uint8_t byte)
{
    bytes.insert(bytes.begin() + static_cast<long>(offset), byte);
    return bytes;
}

struct ClassCase
{
    const char *name;
    FaultKind kind;
    uint64_t offset;
    std::optional<uint8_t> insertByte;
    const char *expectedClass;
};

// Google Test finds this by its name and uses it to show the parameter; without it a failure would
// print the raw bytes of the struct.
void PrintTo(const ClassCase &c, std::ostream *out)
{
    *out << c.name;
}

class LaneClass : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(LaneClass, ChangesTheBytesAndClassesTheChangeByWhereItLands)
{
    const ClassCase &c = GetParam();
    const std::vector<uint8_t> stream = mixedStream();
    LaneRun run(at(c.kind, c.offset, c.insertByte), stream);

    std::vector<uint8_t> expected = stream;
    // Flip and Delay keep the number and order of bytes, so `expected` stays equal to the input
    // for them.
    switch (c.kind)
    {
        case FaultKind::Drop:
            expected = without(stream, c.offset);
            break;
        case FaultKind::Insert:
            expected = with(stream, c.offset, *c.insertByte);
            break;
        case FaultKind::Duplicate:
            // A copy put before the original gives the same bytes as one put after it.
            expected = with(stream, c.offset, stream[c.offset]);
            break;
        default:
            break;
    }
    // The plan picks the bit, so the test can't name the new value. It checks that exactly one bit
    // differs and then puts the old byte back, so that the comparison below covers all other
    // bytes.
    if (c.kind == FaultKind::Flip)
    {
        ASSERT_EQ(run.out.size(), stream.size());
        const unsigned diff = run.out[c.offset] ^ stream[c.offset];
        EXPECT_EQ(__builtin_popcount(diff), 1);
        run.out[c.offset] = stream[c.offset];
    }
    EXPECT_EQ(run.out, expected);

    const std::vector<std::string> changes = run.changeLines();
    ASSERT_EQ(changes.size(), 1u);
    // The space after the number keeps offset=1 from matching offset=18.
    EXPECT_NE(changes[0].find(" offset=" + std::to_string(c.offset) + " "), std::string::npos) << changes[0];
    EXPECT_NE(changes[0].find(std::string(" class=") + c.expectedClass), std::string::npos) << changes[0];
    EXPECT_EQ(run.lastLine(), std::string("class=") + c.expectedClass);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaneClass,
    ::testing::Values(
        ClassCase{"FlipInPayload", FaultKind::Flip, 18, std::nullopt, "recoverable"},
        ClassCase{"FlipInCrc", FaultKind::Flip, 29, std::nullopt, "recoverable"},
        // The receiver sees a byte and the command type, and Naks the frame.
        ClassCase{"FlipStartByte", FaultKind::Flip, kCommandStart, std::nullopt, "recoverable"},
        // No one can tell which sync packet it was.
        ClassCase{"FlipAckStartByte", FaultKind::Flip, kAckStart, std::nullopt, "unrecoverable"},
        ClassCase{"FlipAckType", FaultKind::Flip, kAckStart + 1, std::nullopt, "unrecoverable"},
        ClassCase{"FlipPingResponse", FaultKind::Flip, 5, std::nullopt, "unrecoverable"},
        ClassCase{"DropInLength", FaultKind::Drop, 15, std::nullopt, "recoverable"},
        ClassCase{"DropPingByte", FaultKind::Drop, 0, std::nullopt, "unrecoverable"},
        ClassCase{"DropDataType", FaultKind::Drop, 25, std::nullopt, "unrecoverable"},
        ClassCase{"InsertBetweenFrames", FaultKind::Insert, kCommandStart, 0x11, "recoverable"},
        ClassCase{"InsertStartByteBetweenFrames", FaultKind::Insert, kAckStart, 0x5A, "unrecoverable"},
        ClassCase{"InsertBeforePingResponse", FaultKind::Insert, kPingResponseStart, 0x11, "unrecoverable"},
        ClassCase{"InsertWhereTheTypeBelongs", FaultKind::Insert, kCommandStart + 1, 0x11, "unrecoverable"},
        ClassCase{"InsertInPayload", FaultKind::Insert, 19, 0x11, "recoverable"},
        ClassCase{"DuplicateCommandType", FaultKind::Duplicate, kCommandStart + 1, std::nullopt, "recoverable"},
        ClassCase{"DuplicateAckType", FaultKind::Duplicate, kAckStart + 1, std::nullopt, "recoverable"},
        ClassCase{"DuplicateStartByte", FaultKind::Duplicate, kCommandStart, std::nullopt, "unrecoverable"},
        ClassCase{"DuplicateLastByteOfStream", FaultKind::Duplicate, kLastByte, std::nullopt, "recoverable"},
        ClassCase{"DuplicateStartByteInPayload", FaultKind::Duplicate, 30, std::nullopt, "recoverable"},
        ClassCase{"DelayShort", FaultKind::Delay, 20, std::nullopt, "recoverable"}),
    [](const ::testing::TestParamInfo<ClassCase> &info) { return std::string(info.param.name); });

TEST(Lane, AFlippedTypeByteIsRecoverableOnlyWhenItNamesNoFrame)
{
    const BytePlace commandType{ByteRole::Type, FrameKind::Command, false};
    const BytePlace dataType{ByteRole::Type, FrameKind::Data, false};
    const BytePlace syncType{ByteRole::Type, FrameKind::Sync, false};
    const BytePlace start{ByteRole::Start, FrameKind::Unknown, false};
    const struct
    {
        BytePlace place;
        uint8_t newByte;
        ChangeClass expected;
    } cases[] = {
        {commandType, 0xE4, ChangeClass::Recoverable},
        {commandType, 0x24, ChangeClass::Recoverable},
        {dataType, 0xB5, ChangeClass::Recoverable},
        // Into another frame's type: a valid frame made into another.
        {commandType, 0xA5, ChangeClass::Unrecoverable},
        {dataType, 0xA4, ChangeClass::Unrecoverable},
        {dataType, 0xA1, ChangeClass::Unrecoverable},
        {dataType, 0xA7, ChangeClass::Unrecoverable},
        {commandType, 0x5A, ChangeClass::Unrecoverable},
        // An Ack or Nak damaged cannot be told apart from the other.
        {syncType, 0xE1, ChangeClass::Unrecoverable},
        {start, 0x1A, ChangeClass::Pending},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string(frameKindName(c.place.frame)) + " " + std::to_string(c.newByte));
        EXPECT_EQ(classifyFlip(c.place, c.newByte), c.expected);
    }
    EXPECT_EQ(classifyStartFlip(FrameKind::Command), ChangeClass::Recoverable);
    EXPECT_EQ(classifyStartFlip(FrameKind::Data), ChangeClass::Recoverable);
    EXPECT_EQ(classifyStartFlip(FrameKind::Sync), ChangeClass::Unrecoverable);
    EXPECT_EQ(classifyStartFlip(FrameKind::PingResponse), ChangeClass::Unrecoverable);
}

TEST(Lane, AFlippedStartByteIsLoggedWithTheFrameItOpened)
{
    LaneRun run(at(FaultKind::Flip, kCommandStart), mixedStream());
    const std::vector<std::string> changes = run.changeLines();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].find(" at=start frame=command class=recoverable"), std::string::npos) << changes[0];
}

TEST(Lane, WithoutChangesTheStreamPassesUnchangedAndTheRunIsClean)
{
    FaultSettings settings;
    const std::vector<uint8_t> stream = mixedStream();
    LaneRun run(settings, stream);
    EXPECT_EQ(run.out, stream);
    EXPECT_TRUE(run.changeLines().empty());
    const std::vector<std::string> all = lines(run.text.str());
    ASSERT_EQ(all.size(), 4u);
    // 32 bytes and five frames are the totals of mixedStream() and must follow it when it changes.
    EXPECT_EQ(all[0], "bytes to-target=32 to-host=0");
    EXPECT_EQ(all[1], "frames to-target=5 to-host=0");
    EXPECT_EQ(all[2], "changes total=0 recoverable=0 unrecoverable=0");
    EXPECT_EQ(run.lastLine(), "class=clean");
}

TEST(Lane, OneUnrecoverableChangeMakesTheRunUnrecoverable)
{
    // Offset 18 is command payload and recoverable alone, as in the table above; the second offset
    // is the start byte of the Ack, which is not. The worse class must win for the run.
    FaultSettings settings = at(FaultKind::Flip, 18);
    settings.offsets.push_back(kAckStart);
    LaneRun run(settings, mixedStream());
    ASSERT_EQ(run.changeLines().size(), 2u);
    EXPECT_EQ(run.lastLine(), "class=unrecoverable");
}

TEST(Lane, ADelayHoldsBackTheByteAndEverythingAfterItOnly)
{
    FaultSettings settings = at(FaultKind::Delay, 20);
    settings.delayMs = 300;
    LaneRun run(settings, mixedStream());
    const std::deque<TimedByte> &queue = run.lane.output();
    ASSERT_EQ(queue.size(), mixedStream().size());
    for (size_t i = 0; i < queue.size(); ++i)
    {
        // Bytes 0-19 are due on arrival; byte 20 and all later ones are due 300 ms after it. If
        // only byte 20 waited, the bytes behind it would overtake it.
        const auto expected = i < 20 ? run.start : run.start + std::chrono::milliseconds(300);
        EXPECT_EQ(queue[i].due, expected) << "byte " << i;
    }
}

TEST(Lane, ADelayAsLongAsAPeerWaitsForAByteIsUnrecoverable)
{
    FaultSettings settings = at(FaultKind::Delay, 20);
    // The limit itself already counts as too long, so this checks the exact edge.
    settings.delayMs = Lane::kHarmlessDelayMs;
    LaneRun run(settings, mixedStream());
    EXPECT_EQ(run.lastLine(), "class=unrecoverable");
}

TEST(Lane, StrayBytesFollowEveryFrameAndOnlyThoseBeforeThePingExchangeAreUnrecoverable)
{
    FaultSettings settings;
    settings.kind = FaultKind::Stray;
    settings.rate = 1.0;
    const std::vector<uint8_t> stream = mixedStream();
    LaneRun run(settings, stream);

    const std::vector<std::string> changes = run.changeLines();
    ASSERT_EQ(changes.size(), 5u);
    std::vector<uint8_t> expected;
    // The expected output is cut at the frame ends: bytes 0-1, stray group 0, bytes 2-11, stray
    // group 1, and so on.
    const uint64_t frameEnds[] = {1, 11, 21, kAckStart + 1, kLastByte};
    uint64_t from = 0;
    for (uint64_t frame = 0; frame < 5; ++frame)
    {
        expected.insert(expected.end(), stream.begin() + static_cast<long>(from),
                        stream.begin() + static_cast<long>(frameEnds[frame] + 1));
        // Asks the same plan again for a group the lane has already sent. This works only as long
        // as strayBytes() gives the same answer for the same direction and frame number.
        const std::vector<uint8_t> stray = run.plan.strayBytes(Direction::ToTarget, frame);
        expected.insert(expected.end(), stray.begin(), stray.end());
        from = frameEnds[frame] + 1;
    }
    EXPECT_EQ(run.out, expected);
    // Only the group after the ping precedes a frame of the ping exchange.
    EXPECT_NE(changes[0].find("offset=2 "), std::string::npos) << changes[0];
    // The logged offset is that of the input byte the group precedes: the ping ends at 1, so the
    // group stands before 2, the start of the ping response.
    EXPECT_NE(changes[0].find("next=ping-response class=unrecoverable"), std::string::npos) << changes[0];
    for (size_t i = 1; i < changes.size(); ++i)
    {
        EXPECT_NE(changes[i].find("class=recoverable"), std::string::npos) << changes[i];
    }
}

TEST(Lane, TheSameSeedChangesTheSameBytesHoweverTheStreamIsCut)
{
    std::vector<uint8_t> stream;
    for (int frame = 0; frame < 200; ++frame)
    {
        // A data frame of ten bytes with four of payload. Pieces of three bytes don't divide ten,
        // so over the 200 frames the cuts fall at every position within a frame.
        const std::vector<uint8_t> one = {0x5A, 0xA5, 0x04, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03,
                                          static_cast<uint8_t>(frame)};
        stream.insert(stream.end(), one.begin(), one.end());
    }
    for (FaultKind kind : {FaultKind::Flip, FaultKind::Insert, FaultKind::Drop, FaultKind::Stray})
    {
        SCOPED_TRACE(faultKindName(kind));
        FaultSettings settings;
        settings.kind = kind;
        settings.rate = 0.05;
        settings.seed = 7;
        LaneRun whole(settings, stream);
        LaneRun pieces(settings, stream, 3);
        EXPECT_EQ(whole.out, pieces.out);
        EXPECT_EQ(whole.text.str(), pieces.text.str());
        // Two runs without any change would be equal too, so the comparisons above mean something
        // only if there was at least one.
        EXPECT_FALSE(whole.changeLines().empty());

        settings.seed = 8;
        LaneRun other(settings, stream);
        EXPECT_NE(whole.text.str(), other.text.str());
    }
}
} // namespace
} // namespace faultproxy
