/*
 * Checks the decisions of a FaultPlan without any byte stream: which offsets a fault hits, after
 * which frames stray bytes go, and what the changed or added bytes look like. Each test fills
 * FaultSettings, by hand or through rated(), builds a plan from them and queries it by direction
 * and by offset or frame number. Random choices are judged by counts over many offsets, listed
 * offsets one by one.
 */
#include "FaultPlan.h"
#include "FrameTracker.h"

#include <gtest/gtest.h>

#include <set>

namespace faultproxy
{
namespace
{
FaultSettings rated(FaultKind kind, double rate, uint64_t seed)
{
    FaultSettings settings;
    settings.kind = kind;
    settings.rate = rate;
    settings.seed = seed;
    return settings;
}

TEST(FaultPlan, HitsBytesAtAboutTheGivenRate)
{
    FaultPlan plan(rated(FaultKind::Flip, 0.1, 3));
    size_t hits = 0;
    const uint64_t bytes = 20000;
    for (uint64_t offset = 0; offset < bytes; ++offset)
    {
        hits += plan.hitsByte(Direction::ToHost, offset) ? 1 : 0;
    }
    // 2000 expected; the standard deviation is about 42.
    EXPECT_GT(hits, 1700u);
    // Both bounds lie 300 from the mean, about seven standard deviations, so a failure points to a
    // wrong rate and not to an unlucky seed.
    EXPECT_LT(hits, 2300u);
}

TEST(FaultPlan, DirectionsDrawIndependently)
{
    FaultPlan plan(rated(FaultKind::Drop, 0.5, 11));
    size_t same = 0;
    for (uint64_t offset = 0; offset < 1000; ++offset)
    {
        same += plan.hitsByte(Direction::ToHost, offset) == plan.hitsByte(Direction::ToTarget, offset) ? 1 : 0;
    }
    // Two independent draws at rate 0.5 agree with probability 0.25 + 0.25, about 500 times in
    // 1000. One draw shared by both directions would agree 1000 times.
    EXPECT_GT(same, 400u);
    EXPECT_LT(same, 600u);
}

TEST(FaultPlan, OffsetsHitExactlyTheListedBytesOfTheChosenDirection)
{
    FaultSettings settings;
    settings.kind = FaultKind::Drop;
    // The list is out of order, so a plan that relies on ascending offsets fails here.
    settings.offsets = {40, 7};
    settings.toTarget = false;
    FaultPlan plan(settings);
    for (uint64_t offset = 0; offset < 100; ++offset)
    {
        EXPECT_EQ(plan.hitsByte(Direction::ToHost, offset), offset == 7 || offset == 40) << offset;
        EXPECT_FALSE(plan.hitsByte(Direction::ToTarget, offset)) << offset;
    }
}

TEST(FaultPlan, StrayBytesGoAfterTheFrameHoldingAnOffsetAndNeverHitBytes)
{
    FaultSettings settings;
    settings.kind = FaultKind::Stray;
    settings.offsets = {25};
    FaultPlan plan(settings);
    EXPECT_FALSE(plan.hitsAfterFrame(Direction::ToTarget, 0, 0, 24));
    EXPECT_TRUE(plan.hitsAfterFrame(Direction::ToTarget, 1, 25, 30));
    // The last two arguments are the frame's first and last offset, both inclusive: 25 counts in
    // 25-30 and in 20-25, but not in 0-24.
    EXPECT_TRUE(plan.hitsAfterFrame(Direction::ToTarget, 1, 20, 25));
    EXPECT_FALSE(plan.hitsByte(Direction::ToTarget, 25));
}

TEST(FaultPlan, StrayGroupsAreOneToFiveBytesWithoutAStartByte)
{
    FaultPlan plan(rated(FaultKind::Stray, 1.0, 5));
    std::set<size_t> sizes;
    for (uint64_t frame = 0; frame < 2000; ++frame)
    {
        const std::vector<uint8_t> bytes = plan.strayBytes(Direction::ToTarget, frame);
        ASSERT_GE(bytes.size(), 1u);
        ASSERT_LE(bytes.size(), FaultPlan::kMaxStrayBytes);
        for (uint8_t byte : bytes)
        {
            ASSERT_NE(byte, kStartByte);
        }
        sizes.insert(bytes.size());
    }
    // With sizes already held to 1..kMaxStrayBytes, a set of kMaxStrayBytes entries means that
    // every size came up.
    EXPECT_EQ(sizes.size(), FaultPlan::kMaxStrayBytes);
}

TEST(FaultPlan, AFlipChangesOneBitAndEveryBitGetsItsTurn)
{
    FaultPlan plan(rated(FaultKind::Flip, 1.0, 9));
    unsigned seen = 0;
    for (uint64_t offset = 0; offset < 500; ++offset)
    {
        const uint8_t mask = plan.flipMask(Direction::ToTarget, offset);
        // One set bit also rules out a zero mask, which would log a flip but leave the byte as it
        // was.
        ASSERT_EQ(__builtin_popcount(mask), 1) << offset;
        seen |= mask;
    }
    EXPECT_EQ(seen, 0xFFu);
}

TEST(FaultPlan, AGivenInsertByteIsAlwaysTheOne)
{
    FaultSettings settings = rated(FaultKind::Insert, 1.0, 2);
    settings.insertByte = 0x5A;
    FaultPlan plan(settings);
    for (uint64_t offset = 0; offset < 50; ++offset)
    {
        EXPECT_EQ(plan.insertedByte(Direction::ToHost, offset), 0x5A);
    }
}
} // namespace
} // namespace faultproxy
