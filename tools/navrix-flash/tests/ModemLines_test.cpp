// --enter and --leave: the step sequences as parsed, the lines driven in order with
// their pauses on the clock, before the first byte goes to the board and after the
// run whatever its result; and --wait trying again on the same clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "Flasher.h"
#include "LogCapture.h"
#include "ModemLines.h"

using namespace navrixflash;
using namespace orvo;
using testsupport::FakeClock;

namespace
{
// One call on the lines, or the first byte a transport sent, with the time it came.
struct LineEvent
{
    std::string what;
    long long atMs;

    bool operator==(const LineEvent &other) const { return what == other.what && atMs == other.atMs; }
};

std::ostream &operator<<(std::ostream &out, const LineEvent &event)
{
    return out << event.what << "@" << event.atMs;
}

typedef std::vector<LineEvent> Events;

long long msOf(FakeClock &clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count();
}

// Lines that record each call with the clock's time; a call can be made to fail.
class RecordingLines : public ModemLines
{
public:
    RecordingLines(Events &events, FakeClock &clock, int failOnCall = -1, int error = EIO)
        : m_events(events), m_clock(clock), m_failOnCall(failOnCall), m_error(error)
    {
    }

    int set(ModemLine line, bool on) override
    {
        const bool fails = m_calls++ == m_failOnCall;
        m_events.push_back({std::string(modemLineName(line)) + (on ? "=1" : "=0") + (fails ? " refused" : ""),
                            msOf(m_clock)});
        return fails ? m_error : 0;
    }

private:
    Events &m_events;
    FakeClock &m_clock;
    int m_failOnCall;
    int m_error;
    int m_calls = 0;
};

// A line that takes every byte and never answers, counting what it was sent.
class SilentLine : public Peripheral
{
public:
    explicit SilentLine(size_t &sent) : m_sent(sent) {}
    status_t read(uint8_t *, uint32_t, uint32_t *actualBytes, uint32_t) override
    {
        if (actualBytes)
        {
            *actualBytes = 0;
        }
        return kStatus_Timeout;
    }
    status_t write(const uint8_t *, uint32_t byteCount) override
    {
        m_sent += byteCount;
        return kStatus_Success;
    }

private:
    size_t &m_sent;
};

// Opens silent lines; each open is recorded, and an open can be made to fail as a
// port that is not ready does.
class SilentTransports : public TransportFactory
{
public:
    SilentTransports(Events &events, FakeClock &clock) : m_events(events), m_clock(clock) {}

    std::unique_ptr<Peripheral> open(const Peripheral::PeripheralConfigData &) override
    {
        m_events.push_back({"open", msOf(m_clock)});
        if (m_failedOpens < failOpens)
        {
            ++m_failedOpens;
            throw std::runtime_error("Error: the port is not ready");
        }
        return std::unique_ptr<Peripheral>(new SilentLine(sent));
    }
    Clock &clock() override { return m_clock; }

    int failOpens = 0;
    // Bytes sent on every line opened so far.
    size_t sent = 0;

private:
    Events &m_events;
    FakeClock &m_clock;
    int m_failedOpens = 0;
};

LineSequence parsed(const char *text)
{
    LineSequence sequence;
    EXPECT_EQ("", parseLineSequence("--enter", text, sequence)) << text;
    return sequence;
}

TEST(LineSequence, StepsAreLinesAndPausesInTheirOrder)
{
    const LineSequence steps = parsed("rts=1,dtr=0,wait=50,rts=0,dtr=1,wait=0,wait=60000");
    ASSERT_EQ(7u, steps.size());
    EXPECT_TRUE(!steps[0].isWait && steps[0].line == ModemLine::Rts && steps[0].on);
    EXPECT_TRUE(!steps[1].isWait && steps[1].line == ModemLine::Dtr && !steps[1].on);
    EXPECT_TRUE(steps[2].isWait && steps[2].waitMs == 50);
    EXPECT_TRUE(!steps[3].isWait && steps[3].line == ModemLine::Rts && !steps[3].on);
    EXPECT_TRUE(!steps[4].isWait && steps[4].line == ModemLine::Dtr && steps[4].on);
    EXPECT_TRUE(steps[5].isWait && steps[5].waitMs == 0);
    EXPECT_TRUE(steps[6].isWait && steps[6].waitMs == kMaxLineWaitMs);
}

TEST(LineSequence, AStepThatIsNoneIsNamedWithTheOption)
{
    const struct
    {
        const char *text;
        const char *error;
    } cases[] = {
        {"dtr=2", "Error: 'dtr=2' is not a step of --leave: give comma-separated steps, each dtr=0, dtr=1, rts=0, "
                  "rts=1 or wait=MS.\n"},
        {"rts=1,cts=1", "Error: 'cts=1' is not a step of --leave"},
        {"DTR=1", "Error: 'DTR=1' is not a step of --leave"},
        {"dtr", "Error: 'dtr' is not a step of --leave"},
        {"dtr=", "Error: 'dtr=' is not a step of --leave"},
        {"dtr=1,", "Error: '' is not a step of --leave"},
        {",dtr=1", "Error: '' is not a step of --leave"},
        {"dtr=1 ", "Error: 'dtr=1 ' is not a step of --leave"},
        {"wait=-5", "Error: 'wait=-5' is not a step of --leave"},
        {"wait=5ms", "Error: 'wait=5ms' is not a step of --leave"},
        {"wait=0x10", "Error: 'wait=0x10' is not a step of --leave"},
        {"wait=60001", "Error: 'wait=60001' in --leave waits too long: at most wait=60000 (milliseconds).\n"},
        {"wait=99999999999999999999", "Error: 'wait=99999999999999999999' in --leave waits too long"},
    };
    for (const auto &c : cases)
    {
        LineSequence sequence = parsed("dtr=1");
        const std::string error = parseLineSequence("--leave", c.text, sequence);
        EXPECT_EQ(0u, error.find(c.error)) << c.text << ": " << error;
        EXPECT_EQ(1u, sequence.size()) << c.text << ": a refused sequence leaves the one before";
    }
}

TEST(LineSequence, LinesAreDrivenInOrderAndThePausesTakenOnTheClock)
{
    FakeClock clock;
    Events events;
    RecordingLines lines(events, clock);
    const long long start = msOf(clock);
    EXPECT_EQ("", runLineSequence("--enter", parsed("rts=1,dtr=0,wait=50,rts=0,wait=20,dtr=1"), lines, clock, "/dev/x"));
    const Events expected = {{"RTS=1", start}, {"DTR=0", start}, {"RTS=0", start + 50}, {"DTR=1", start + 70}};
    EXPECT_EQ(expected, events);
    EXPECT_EQ(2u, clock.sleeps().size()) << "one sleep per wait step, none elsewhere";
}

TEST(LineSequence, ARefusedStepIsNamedAndTheRestIsNotTaken)
{
    FakeClock clock;
    Events events;
    RecordingLines lines(events, clock, 1, EIO);
    const std::string error = runLineSequence("--leave", parsed("dtr=1,rts=0,wait=10,dtr=0"), lines, clock, "/dev/ttyUSB3");
    EXPECT_EQ("Error: --leave could not release RTS on /dev/ttyUSB3: Input/output error", error);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("RTS=0 refused", events[1].what);
    EXPECT_TRUE(clock.sleeps().empty()) << "the wait after the refused step was not taken";
}

TEST(LineSequence, AnOpenedPortWithoutModemLinesIsRefusedBeforeAByteGoesOut)
{
    // Lines are asked for only on a serial port; anything else is refused as having none.
    size_t sent = 0;
    SilentLine notSerial(sent);
    try
    {
        serialModemLines(notSerial, "/dev/pts/9");
        FAIL() << "a transport that is no serial port has no lines to drive";
    }
    catch (const FlashFailure &failure)
    {
        EXPECT_EQ(kFlashExit_Error, failure.exitStatus());
        EXPECT_NE(std::string::npos, std::string(failure.what()).find("/dev/pts/9")) << failure.what();
    }
    EXPECT_EQ(0u, sent);
}

// A run with --enter and --leave over a line that never answers the ping: the entry
// steps come before the first byte, the leave steps after the failed run.
struct LinesRun
{
    FakeClock clock;
    Events events;
    SilentTransports transports{events, clock};
    FlashSettings settings;
    testsupport::LogCapture log;

    LinesRun(const char *enter, const char *leave)
    {
        EXPECT_EQ("", settings.port.setPort("/dev/null,115200"));
        settings.mode = FlashMode::Read;
        settings.readPath = ::testing::TempDir() + "modem-lines-read.bin";
        settings.quiet = true;
        if (*enter != '\0')
        {
            EXPECT_EQ("", parseLineSequence("--enter", enter, settings.enter));
        }
        if (*leave != '\0')
        {
            EXPECT_EQ("", parseLineSequence("--leave", leave, settings.leave));
        }
    }

    // The lines of each port opened record into `events`, with the bytes sent before each call.
    int run(int failLeaveCall = -1)
    {
        Flasher flasher(settings, transports, [this, failLeaveCall](Peripheral &, const std::string &port) {
            EXPECT_EQ("/dev/null", port);
            ++linesTaken;
            return std::unique_ptr<ModemLines>(new SentCountingLines(*this, failLeaveCall));
        });
        const int status = flasher.run();
        error = flasher.report().error;
        return status;
    }

    // Records the bytes already sent with each call: none may precede the entry steps.
    class SentCountingLines : public ModemLines
    {
    public:
        SentCountingLines(LinesRun &run, int failOnCall) : m_run(run), m_inner(run.events, run.clock, failOnCall) {}
        int set(ModemLine line, bool on) override
        {
            m_run.sentBefore.push_back(m_run.transports.sent);
            return m_inner.set(line, on);
        }

    private:
        LinesRun &m_run;
        RecordingLines m_inner;
    };

    int linesTaken = 0;
    std::vector<size_t> sentBefore;
    std::string error;
};

TEST(ModemLineRun, EntryStepsPrecedeThePingAndLeaveStepsFollowAFailedRun)
{
    LinesRun run("dtr=1,rts=1,wait=100,rts=0", "dtr=0,wait=30,dtr=1");
    const long long start = msOf(run.clock);
    EXPECT_EQ(kFlashExit_Error, run.run());
    EXPECT_NE(std::string::npos, run.error.find("ping")) << run.error;
    ASSERT_EQ(6u, run.events.size());
    EXPECT_EQ((LineEvent{"open", start}), run.events[0]);
    EXPECT_EQ((LineEvent{"DTR=1", start}), run.events[1]);
    EXPECT_EQ((LineEvent{"RTS=1", start}), run.events[2]);
    EXPECT_EQ((LineEvent{"RTS=0", start + 100}), run.events[3]);
    EXPECT_EQ("DTR=0", run.events[4].what) << "leave begins after the run";
    EXPECT_EQ("DTR=1", run.events[5].what);
    EXPECT_EQ(30, run.events[5].atMs - run.events[4].atMs);
    ASSERT_EQ(5u, run.sentBefore.size());
    EXPECT_EQ(0u, run.sentBefore[0] + run.sentBefore[1] + run.sentBefore[2]) << "no byte before the entry steps";
    EXPECT_GT(run.sentBefore[3], 0u) << "the ping went out between entry and leave";
    EXPECT_EQ(1, run.linesTaken);
}

TEST(ModemLineRun, ALeaveThatFailsIsSaidBesideTheRunsOwnError)
{
    LinesRun run("", "dtr=0,rts=0");
    EXPECT_EQ(kFlashExit_Error, run.run(1));
    EXPECT_NE(std::string::npos, run.error.find("ping")) << "the run's own error stays the report's: " << run.error;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ("RTS=0 refused", run.events.back().what);
}

TEST(ModemLineRun, WaitTriesAgainOnTheClockUntilTheTimeIsUpThenEndsWith20)
{
    LinesRun run("rts=1,wait=10,rts=0", "dtr=0");
    run.settings.waitSeconds = 3;
    run.transports.failOpens = 2;
    const long long start = msOf(run.clock);
    EXPECT_EQ(kFlashExit_NoResponse, run.run());
    EXPECT_EQ(0u, run.error.find("Error: the target did not answer within 3 s (")) << run.error;
    int opens = 0;
    for (const LineEvent &event : run.events)
    {
        opens += event.what == "open";
    }
    EXPECT_GT(opens, 3) << "tried again after the ports that failed to open and the pings that failed";
    EXPECT_EQ(opens - 2, run.linesTaken) << "each port opened entered the bootloader anew";
    const LineEvent &last = run.events.back();
    EXPECT_EQ("DTR=0", last.what) << "leave once, at the end";
    // The time allowed went by on the clock, and at most the last try's entry pause more.
    EXPECT_GE(last.atMs, start + 3000);
    EXPECT_LE(last.atMs, start + 3000 + 10);
}
} // namespace
