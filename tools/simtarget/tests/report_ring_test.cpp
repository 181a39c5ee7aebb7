// The queue between the uhid reader and the HID engine: what goes in comes out
// whole and in order, also across the end of the ring and between two threads,
// and a full ring refuses rather than overwriting a report not yet taken.
#include "ReportRing.h"

#include <gtest/gtest.h>

#include <thread>

using namespace simtarget;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes numbered(uint32_t n, size_t size = 36)
{
    Bytes bytes(size, static_cast<uint8_t>(n >> 8));
    bytes[0] = static_cast<uint8_t>(n);
    return bytes;
}

TEST(ReportRing, KeepsOrderAcrossItsEndAndRefusesWhenFull)
{
    ReportRing ring(4);
    Bytes out;
    EXPECT_FALSE(ring.take(out)) << "empty";
    uint32_t next = 0;
    for (uint32_t round = 0; round < 3; ++round)
    {
        for (uint32_t i = 0; i < 4; ++i)
        {
            const Bytes report = numbered(round * 4 + i);
            ASSERT_TRUE(ring.put(report.data(), report.size())) << round << " " << i;
        }
        const Bytes extra = numbered(99);
        EXPECT_FALSE(ring.put(extra.data(), extra.size())) << "a fifth report in a ring of four";
        for (uint32_t i = 0; i < 4; ++i)
        {
            ASSERT_TRUE(ring.take(out));
            EXPECT_EQ(numbered(next++), out);
        }
        EXPECT_FALSE(ring.take(out));
    }
}

TEST(ReportRing, TakesEmptyReportsAndCutsLongOnes)
{
    ReportRing ring(2);
    const Bytes longReport(ReportRing::kMaxReport + 10, 7);
    ASSERT_TRUE(ring.put(longReport.data(), 0));
    ASSERT_TRUE(ring.put(longReport.data(), longReport.size()));
    Bytes out{1, 2, 3};
    ASSERT_TRUE(ring.take(out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(ring.take(out));
    EXPECT_EQ(Bytes(ReportRing::kMaxReport, 7), out);
}

TEST(ReportRing, AReaderAndAnEngineOnTwoThreadsLoseAndReorderNothing)
{
    const uint32_t kReports = 200000;
    ReportRing ring(64);
    std::thread reader([&ring] {
        for (uint32_t n = 0; n < kReports;)
        {
            const Bytes report = numbered(n, 4 + n % 33);
            if (ring.put(report.data(), report.size()))
            {
                ++n;
            }
        }
    });
    Bytes out;
    uint32_t wrong = 0;
    for (uint32_t n = 0; n < kReports;)
    {
        if (ring.take(out))
        {
            wrong += out == numbered(n, 4 + n % 33) ? 0 : 1;
            ++n;
        }
    }
    reader.join();
    EXPECT_EQ(0u, wrong);
    EXPECT_FALSE(ring.take(out));
}
} // namespace
