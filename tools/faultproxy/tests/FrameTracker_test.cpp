/*
 * Feeds byte streams to a FrameTracker one byte at a time and checks the place it names for each:
 * its role, its frame kind and whether it ends a frame. The tracker keeps state between calls, so
 * each test uses a fresh one and collects all places in stream order before looking at them. The
 * last test covers isCheckedByCrc(), which needs no tracker and judges a single place.
 */
#include "FrameTracker.h"
#include "TestStream.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace faultproxy
{
namespace
{
struct Expected
{
    uint64_t first;
    uint64_t last;
    ByteRole role;
    FrameKind frame;
};

TEST(FrameTracker, NamesEveryByteOfEachFrameKind)
{
    // Rows are inclusive offset ranges that cover mixedStream() from 0 to 31 without a gap. A
    // start byte has the kind Unknown because the kind is first known at the type byte. The
    // command frame, for example, starts at 12 and has its length in 14-15; the bytes 0x04 0x00
    // give 4, low byte first, so its payload is 18-21.
    const Expected table[] = {
        {0, 0, ByteRole::Start, FrameKind::Unknown},     {1, 1, ByteRole::Type, FrameKind::Ping},
        {2, 2, ByteRole::Start, FrameKind::Unknown},     {3, 3, ByteRole::Type, FrameKind::PingResponse},
        {4, 11, ByteRole::Body, FrameKind::PingResponse}, {12, 12, ByteRole::Start, FrameKind::Unknown},
        {13, 13, ByteRole::Type, FrameKind::Command},    {14, 15, ByteRole::Length, FrameKind::Command},
        {16, 17, ByteRole::Crc, FrameKind::Command},     {18, 21, ByteRole::Payload, FrameKind::Command},
        {22, 22, ByteRole::Start, FrameKind::Unknown},   {23, 23, ByteRole::Type, FrameKind::Sync},
        {24, 24, ByteRole::Start, FrameKind::Unknown},   {25, 25, ByteRole::Type, FrameKind::Data},
        {26, 27, ByteRole::Length, FrameKind::Data},     {28, 29, ByteRole::Crc, FrameKind::Data},
        {30, 31, ByteRole::Payload, FrameKind::Data},
    };
    const std::vector<uint8_t> stream = mixedStream();
    // Last offset of each of the five frames. They must be changed together with the table when
    // mixedStream() changes.
    const uint64_t frameEnds[] = {1, 11, 21, 23, 31};
    FrameTracker tracker;
    std::vector<BytePlace> places;
    for (uint8_t byte : stream)
    {
        places.push_back(tracker.next(byte));
    }
    for (const Expected &row : table)
    {
        for (uint64_t offset = row.first; offset <= row.last; ++offset)
        {
            SCOPED_TRACE("offset " + std::to_string(offset));
            EXPECT_EQ(places[offset].role, row.role);
            EXPECT_EQ(places[offset].frame, row.frame);
            const bool ends = std::find(std::begin(frameEnds), std::end(frameEnds), offset) != std::end(frameEnds);
            EXPECT_EQ(places[offset].endsFrame, ends);
        }
    }
}

TEST(FrameTracker, AnEmptyDataFrameEndsWithItsCrcAndNoiseStaysBetweenFrames)
{
    // Length 0 leaves no payload, so the frame that starts at offset 1 ends with its second CRC
    // byte at offset 6. The 0x11 before it and the 0x22 after it belong to no frame.
    const uint8_t stream[] = {0x11, 0x5A, 0xA5, 0x00, 0x00, 0xAB, 0xCD, 0x22, 0x5A, 0xA1};
    FrameTracker tracker;
    std::vector<BytePlace> places;
    for (uint8_t byte : stream)
    {
        places.push_back(tracker.next(byte));
    }
    EXPECT_EQ(places[0].role, ByteRole::Between);
    EXPECT_EQ(places[6].role, ByteRole::Crc);
    EXPECT_TRUE(places[6].endsFrame);
    EXPECT_EQ(places[7].role, ByteRole::Between);
    EXPECT_EQ(places[8].role, ByteRole::Start);
    EXPECT_EQ(places[9].frame, FrameKind::Sync);
}

TEST(FrameTracker, AnUnknownTypeEndsTheFrameAndTheNextStartByteIsFound)
{
    // 0x33 is no known type, so no length can be trusted after it: the 0x04 must count as a byte
    // between frames, and the 0x5A behind it must open a new frame.
    const uint8_t stream[] = {0x5A, 0x33, 0x04, 0x5A, 0xA2};
    FrameTracker tracker;
    std::vector<BytePlace> places;
    for (uint8_t byte : stream)
    {
        places.push_back(tracker.next(byte));
    }
    EXPECT_EQ(places[1].frame, FrameKind::Unknown);
    EXPECT_TRUE(places[1].endsFrame);
    EXPECT_EQ(places[2].role, ByteRole::Between);
    EXPECT_EQ(places[3].role, ByteRole::Start);
    EXPECT_EQ(places[4].frame, FrameKind::Sync);
}

TEST(FrameTracker, OnlyLengthCrcAndPayloadOfCommandAndDataFramesAreCheckedByCrc)
{
    EXPECT_TRUE(isCheckedByCrc({ByteRole::Length, FrameKind::Command, false}));
    EXPECT_TRUE(isCheckedByCrc({ByteRole::Crc, FrameKind::Data, false}));
    // The last field, endsFrame, has no say: a final payload byte is still covered, and the final
    // type byte of a Sync frame below is still not.
    EXPECT_TRUE(isCheckedByCrc({ByteRole::Payload, FrameKind::Data, true}));
    EXPECT_FALSE(isCheckedByCrc({ByteRole::Type, FrameKind::Command, false}));
    EXPECT_FALSE(isCheckedByCrc({ByteRole::Start, FrameKind::Unknown, false}));
    EXPECT_FALSE(isCheckedByCrc({ByteRole::Body, FrameKind::PingResponse, false}));
    EXPECT_FALSE(isCheckedByCrc({ByteRole::Type, FrameKind::Sync, true}));
}
} // namespace
} // namespace faultproxy
