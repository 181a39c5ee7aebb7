/*
 * Checks the text and the timing of the one-line progress display. Each ProgressLine draws into a
 * pipe that the test reads back, and takes its time from a fake clock that the test moves by hand,
 * so rates and delays come out exact. A phase starts with begin, which also restarts the time used
 * for the rate, and onProgress then redraws the line unless the last draw is too recent. The clock
 * and the screen are declared before the line so that they outlive it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "FakeClock.h"
#include "orvo/Progress.h"

using namespace orvo;
using std::chrono::milliseconds;
using testsupport::FakeClock;

namespace
{
// Goes back to the first column and erases to the end of the line. Every draw starts with it, so
// counting it counts the draws; clear() sends it alone.
const std::string kClear = "\r\x1b[K";

// A pipe that stands for the display; what was drawn is read back without blocking.
class Screen
{
public:
    Screen()
    {
        int fds[2];
        // Non-blocking matters for take(): the write end is still open, so reading an empty pipe
        // would otherwise wait forever.
        EXPECT_EQ(0, ::pipe2(fds, O_NONBLOCK));
        m_read = fds[0];
        m_write = fds[1];
    }
    ~Screen()
    {
        ::close(m_read);
        ::close(m_write);
    }
    // The descriptor still belongs to the Screen, which closes it.
    int fd() const { return m_write; }
    std::string take()
    {
        std::string out;
        char buffer[4096];
        ssize_t count;
        // Empties the pipe, so each call returns just what was drawn since the one before; an
        // empty pipe makes read fail, which ends the loop.
        while ((count = ::read(m_read, buffer, sizeof(buffer))) > 0)
        {
            out.append(buffer, static_cast<size_t>(count));
        }
        return out;
    }

private:
    int m_read;
    int m_write;
};

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++n;
    }
    return n;
}

TEST(ProgressLine, ShowsPhaseBytesPercentRateAndTimeLeft)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.begin("write", 262144);
    clock.advance(std::chrono::seconds(4));
    // 36 KiB in 4 s: 9 KiB/s, and 220 KiB to go take 24.4 s.
    EXPECT_EQ("write   36.0 KiB of 256.0 KiB  14%    9.0 KiB/s  0:24 left", line.format(36864, 262144));
    clock.advance(std::chrono::seconds(100));
    // The rate is the average since begin: 256 KiB in 104 s is 2.46 KiB/s, shown as 2.5.
    EXPECT_EQ("write  256.0 KiB of 256.0 KiB 100%    2.5 KiB/s  0:00 left", line.format(262144, 262144));
}

TEST(ProgressLine, WithoutBytesYetHasNoRate)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.begin("verify", 100);
    EXPECT_EQ("verify       0 B of     100 B   0%    --- B/s   -:-- left", line.format(0, 100));
    // A total of 0 must not be divided by.
    EXPECT_NE(std::string::npos, line.format(0, 0).find("100%")) << "an empty phase is complete";
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecond)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.begin("write", 32000);
    // A packet every 3.5 ms for two seconds: about 570 reports.
    for (uint64_t done = 32; done <= 32000 && clock.now() < milliseconds(1000 + 2000); done += 32)
    {
        clock.advance(std::chrono::microseconds(3500));
        line.onProgress(done, 32000);
    }
    const std::string drawn = screen.take();
    const size_t draws = count(drawn, kClear);
    EXPECT_GE(draws, 18u);
    EXPECT_LE(draws, 21u) << "the first draw, then one per 100 ms over 2 s";
}

TEST(ProgressLine, ClearRemovesTheLineOnceAndOnlyWhenDrawn)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.clear();
    EXPECT_EQ("", screen.take()) << "nothing drawn, nothing to clear";

    // begin draws the line at once, so the report that follows at the same instant is too early to
    // be drawn.
    line.begin("write", 64);
    line.onProgress(32, 64);
    std::string drawn = screen.take();
    EXPECT_EQ(0u, drawn.find(kClear + "write")) << drawn;
    EXPECT_EQ(1u, count(drawn, kClear)) << "the report 0 ms after the first draw is held back";

    line.clear();
    line.clear();
    EXPECT_EQ(kClear, screen.take());
}

TEST(ProgressLine, DrawsNothingWhenNotATerminalOrDisabled)
{
    FakeClock clock;
    Screen screen;
    {
        // Without the flag the line finds out by itself whether the descriptor is a terminal; the
        // other tests pass true to draw into a pipe.
        ProgressLine pipe(screen.fd(), clock);
        EXPECT_FALSE(pipe.isTerminal()) << "a pipe is no terminal";
        pipe.begin("write", 100);
        // Long enough that the redraw limit cannot be what keeps the screen empty.
        clock.advance(milliseconds(500));
        pipe.onProgress(50, 100);
        pipe.clear();
    }
    {
        ProgressLine quiet(screen.fd(), true, clock);
        quiet.setEnabled(false);
        quiet.begin("write", 100);
        clock.advance(milliseconds(500));
        quiet.onProgress(50, 100);
    }
    EXPECT_EQ("", screen.take());
}

TEST(ProgressLine, ANewPhaseCountsItsRateFromItsOwnStart)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.begin("write", 1000);
    clock.advance(std::chrono::seconds(10));
    line.begin("verify", 1000);
    clock.advance(std::chrono::seconds(1));
    // 500 bytes in 1 s give 500 B/s and 1 s to go; counted from the first phase it would be 500
    // bytes in 11 s, about 45 B/s.
    EXPECT_EQ("verify     500 B of    1000 B  50%      500 B/s  0:01 left", line.format(500, 1000));
}

TEST(ProgressLine, ReachesTheDisplayThroughTheListenerHook)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.begin("read", 2048);
    // Moves past the 100 ms that must lie between the draw made by begin and the next one.
    clock.advance(milliseconds(200));
    ProgressListener &hook = line;
    hook.onProgress(1024, 2048);
    const std::string drawn = screen.take();
    EXPECT_NE(std::string::npos, drawn.find("1.0 KiB of   2.0 KiB  50%")) << drawn;
}

TEST(ProgressLine, ShowsNothingUntilTheDelayHasPassedSinceTheStartOfThePhase)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    line.setShowAfter(std::chrono::seconds(1));
    line.begin("write", 1000);
    clock.advance(milliseconds(999));
    line.onProgress(500, 1000);
    line.clear();
    EXPECT_EQ("", screen.take()) << "a phase over before the delay leaves no trace";

    // Exactly 1000 ms after begin is enough: the limit itself counts as passed.
    clock.advance(milliseconds(1));
    line.onProgress(600, 1000);
    const std::string drawn = screen.take();
    EXPECT_EQ(0u, drawn.find(kClear + "write")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find(" 60%")) << drawn;

    // The delay counts again from the start of the next phase.
    line.begin("verify", 1000);
    clock.advance(milliseconds(900));
    line.onProgress(900, 1000);
    EXPECT_EQ("", screen.take());
    // Now 1100 ms into the verify phase.
    clock.advance(milliseconds(200));
    line.onProgress(1000, 1000);
    EXPECT_NE(std::string::npos, screen.take().find(kClear + "verify")) << "redrawn once the delay is over";
}

TEST(ProgressLine, ClearThroughTheListenerHookRemovesTheLine)
{
    FakeClock clock;
    Screen screen;
    ProgressLine line(screen.fd(), true, clock);
    ProgressListener &hook = line;
    line.begin("read", 64);
    hook.onProgress(32, 64);
    // Also empties the screen, so the next check sees the output of clear alone.
    ASSERT_NE("", screen.take());
    hook.clear();
    EXPECT_EQ(kClear, screen.take());
    // Waits exactly the minimum time between draws, so the final report is not held back.
    clock.advance(milliseconds(ProgressLine::kMinRedrawMs));
    hook.onProgress(64, 64);
    EXPECT_NE(std::string::npos, screen.take().find("100%")) << "a report after a clear draws the line again";
}

// The unit changes at powers of 1024, not when the number gets long: 100 bytes below 1 MiB is
// still 1023.9 KiB. KiB has one decimal and MiB two.
TEST(ProgressSize, PicksAReadableUnit)
{
    EXPECT_EQ("1023 B", progressSize(1023));
    EXPECT_EQ("1.0 KiB", progressSize(1024));
    EXPECT_EQ("1023.9 KiB", progressSize(1024 * 1024 - 100));
    EXPECT_EQ("1.00 MiB", progressSize(1024 * 1024));
}
} // namespace
