// The progress line of navrix's data phases, seen where a user sees it: on a
// pseudo-terminal that stands for standard error (and, in one case, standard output
// too), during transfers that a simulated target paced at 115200 baud keeps going
// for a few seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "Pty.h"
#include "SimTarget.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
// Runs the navrix binary against a simulated target and compares what reaches a terminal with what
// reaches a pipe. The fixture starts a paced target and writes two input files. A test then calls
// navrix(), which builds the command line and hands it to runOnTerminal(); that forks the process,
// drains its streams and returns a TerminalRun. The screen text is taken apart by drawings() and
// withoutProgress(), which both rely on a drawing starting directly after kClearLine.
const char kRamAddress[] = "0x1FFF8000";
// About 2.7 s at 115200 baud, 3.5 ms per 32-byte packet: well over the second after
// which progress shows.
const size_t kLongTransfer = 24 * 1024;
// About 0.1 s.
const size_t kShortTransfer = 1024;
const int kRunBoundMs = 120000;

// Carriage return to column 0, then the terminal's erase to the end of the line. The helpers below
// match these four bytes exactly, so a program that clears its line in another way would make them
// find nothing.
const std::string kClearLine = "\r\x1b[K";

// Where each standard stream of the run goes.
enum Sink
{
    kPipe,
    kTerminal
};

// A stream that went to the terminal leaves its own string empty, and its text is in `screen`,
// mixed with the other stream if both went there. An exit status of -1 means that no process was
// started.
struct TerminalRun
{
    int exitStatus = -1;
    bool timedOut = false;
    std::string out;    // standard output when it went to a pipe
    std::string err;    // standard error when it went to a pipe
    std::string screen; // what reached the terminal
};

// Runs `argv` with its standard output and standard error each on a pipe or on the
// slave of one pseudo-terminal, and collects everything until the process has ended.
TerminalRun runOnTerminal(const std::vector<std::string> &argv, Sink out, Sink err)
{
    TerminalRun run;
    PtyPair pty;
    int outPipe[2];
    int errPipe[2];
    if (!pty.ok() || pipe(outPipe) != 0 || pipe(errPipe) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal or pipe";
        return run;
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
    {
        // execv() takes non-const pointers but does not write through them. They point into the
        // strings of `argv`, which must stay unchanged until the fork.
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0)
    {
        const int devNull = open("/dev/null", O_RDONLY);
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process that
        // opens it.
        const int terminal = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        dup2(devNull, STDIN_FILENO);
        // The pipe ends stay open in the new program even when a stream goes to the terminal, so
        // an unused pipe still reaches its end only when the process is gone.
        dup2(out == kTerminal ? terminal : outPipe[1], STDOUT_FILENO);
        dup2(err == kTerminal ? terminal : errPipe[1], STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only if execv() failed. _exit() skips the exit handlers and stream buffers that
        // fork() copied from the test process.
        _exit(127);
    }
    // The parent must drop its own write ends, or the pipes would never report their end and the
    // loop below would run until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunBoundMs);
    struct pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {pty.master(), POLLIN, 0}};
    std::string *sinks[3] = {&run.out, &run.err, &run.screen};
    // Only the two pipes are counted. The terminal is drained alongside them, so that a full
    // terminal queue cannot block the process, but it does not decide when the loop ends.
    int openPipes = 2;
    // Both pipes reach their end once the process and everything it started have ended.
    while (openPipes > 0)
    {
        // Worked out anew in each round, so that steady output cannot stretch the total time
        // beyond kRunBoundMs.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 3, static_cast<int>(left)) < 0)
        {
            // An interrupted poll() leaves nothing to read. The next round tries again with the
            // time that is left.
            continue;
        }
        for (int i = 0; i < 3; ++i)
        {
            // A closed pipe may report POLLHUP without POLLIN, and the read that returns 0 is
            // still needed to count it as ended.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            {
                continue;
            }
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof(buffer));
            if (count > 0)
            {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            }
            else if (i < 2)
            {
                close(fds[i].fd);
                // poll() ignores negative descriptors, and the clean-up at the end uses the same
                // mark to avoid closing a pipe twice.
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal gives 128 plus the signal number, as in a shell: the SIGKILL
    // after a time-out, signal 9, gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What is still queued on the terminal: the pair holds its slave open, so nothing is lost.
    for (std::vector<uint8_t> rest = pty.readMaster(1 << 20, 100); !rest.empty(); rest = pty.readMaster(1 << 20, 100))
    {
        run.screen.append(rest.begin(), rest.end());
    }
    for (int i = 0; i < 2; ++i)
    {
        // Still open only if the loop was left by the time-out.
        if (fds[i].fd >= 0)
        {
            close(fds[i].fd);
        }
    }
    return run;
}

std::string describe(const TerminalRun &run)
{
    return "exit " + std::to_string(run.exitStatus) + (run.timedOut ? " (timed out)" : "") + "\n--- out:\n" +
           run.out + "--- err:\n" + run.err + "--- screen:\n" + run.screen;
}

// `at` may equal the length of the text, which gives false for a non-empty prefix, but a larger
// value makes compare() throw.
bool startsWith(const std::string &text, size_t at, const std::string &prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// The texts drawn after each clear of the line that begin with `phase`.
std::vector<std::string> drawings(const std::string &screen, const std::string &phase)
{
    std::vector<std::string> lines;
    for (size_t at = screen.find(kClearLine); at != std::string::npos; at = screen.find(kClearLine, at + 1))
    {
        const size_t start = at + kClearLine.size();
        // The space keeps out the last clear, after which the screen ends or a response line
        // follows.
        if (startsWith(screen, start, phase + " "))
        {
            // The next carriage return ends the drawing. If there is none, the count becomes a
            // huge number and substr() stops at the end of the text.
            lines.push_back(screen.substr(start, screen.find('\r', start) - start));
        }
    }
    return lines;
}

// True for a line like "write   10.3 KiB of  24.0 KiB  42%    9.0 KiB/s  0:01 left".
bool isProgressLine(const std::string &line, const std::string &phase, const std::string &total)
{
    double done = 0;
    double rate = 0;
    int percent = 0;
    int minutes = 0;
    int seconds = 0;
    char doneUnit[16] = {};
    char rateUnit[16] = {};
    // `total` becomes part of the format and must not contain a percent sign. For the example line
    // above, the seven conversions give 10.3, KiB, 42, 9.0, KiB/s, 0 and 1. The width 15 leaves
    // room for the terminating null in the 16-byte buffers.
    const std::string format = phase + " %lf %15s of " + total + " %d%% %lf %15s %d:%d left";
    if (std::sscanf(line.c_str(), format.c_str(), &done, doneUnit, &percent, &rate, rateUnit, &minutes, &seconds) != 7)
    {
        return false;
    }
    const std::string unit(doneUnit);
    const std::string rateIn(rateUnit);
    // sscanf() counts conversions only, so a result of 7 does not show that " left" followed. The
    // ending is therefore compared separately, which also refuses leftovers of a longer earlier
    // drawing.
    return (unit == "B" || unit == "KiB") && percent >= 0 && percent <= 100 && (rateIn == "B/s" || rateIn == "KiB/s") &&
           seconds < 60 && line.size() > 5 && line.compare(line.size() - 5, 5, " left") == 0;
}

// The screen without the progress line's drawings and clears.
std::string withoutProgress(const std::string &screen)
{
    std::string rest;
    size_t from = 0;
    for (size_t at = screen.find(kClearLine); at != std::string::npos; at = screen.find(kClearLine, from))
    {
        rest += screen.substr(from, at - from);
        from = at + kClearLine.size();
        // Only a clear that is followed by a drawing takes text with it. After any other clear the
        // text is kept, since it is ordinary output.
        if (startsWith(screen, from, "write ") || startsWith(screen, from, "read "))
        {
            // Stops at the carriage return that starts the next clear. Without one, find() gives
            // npos, which min() turns into the text's length so that the substr() in the return
            // statement stays in range.
            from = std::min(screen.find('\r', from), screen.size());
        }
    }
    return rest + screen.substr(from);
}

class ProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_STRNE("", SIMTARGET_BIN) << "this build has no simtarget";
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start({"--baud", "115200"}));
        std::string data(kLongTransfer, '\0');
        for (size_t i = 0; i < data.size(); ++i)
        {
            // Neighbouring bytes differ by 7, and each block of 256 is shifted by one: byte 0 is
            // 0, byte 256 is (1792 + 1) & 0xFF = 1. The 96 blocks of the long file thus all
            // differ, and a lost or swapped block shows up in a comparison.
            data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        }
        testsupport::writeFile(m_dir.file("long.bin"), data);
        testsupport::writeFile(m_dir.file("short.bin"), data.substr(0, kShortTransfer));
    }

    TerminalRun navrix(const std::vector<std::string> &words, Sink out, Sink err,
                       const std::vector<std::string> &options = {})
    {
        // Options go before the "--" and the command's words after it.
        std::vector<std::string> args = {NAVRIX_BIN, "-p", m_target->port() + ",115200"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), words.begin(), words.end());
        return runOnTerminal(args, out, err);
    }

    // Declared before the target, so it is destroyed after it and the state directory outlives the
    // target object.
    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

TEST_F(ProgressTest, LongWriteShowsProgressOnATerminalAndNothingElseChanges)
{
    const std::vector<std::string> write = {"write-memory", kRamAddress, m_dir.file("long.bin")};
    const TerminalRun shown = navrix(write, kPipe, kTerminal);
    // The same write again with no terminal: its output is the reference for the first run.
    const TerminalRun piped = navrix(write, kPipe, kPipe);
    ASSERT_EQ(0, shown.exitStatus) << describe(shown);
    ASSERT_EQ(0, piped.exitStatus) << describe(piped);

    // Redrawn in place, each time the whole line.
    const std::vector<std::string> lines = drawings(shown.screen, "write");
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(lines.empty()) << describe(shown);
    for (const std::string &line : lines)
    {
        EXPECT_TRUE(isProgressLine(line, "write", "24.0 KiB")) << line;
    }
    const size_t draws = countOf(shown.screen, kClearLine);
    // The final clear counts too, so three means at least two drawings. At ten a second, a
    // transfer of about 2.7 s gives some 27, well below the upper bound.
    EXPECT_GE(draws, 3u) << describe(shown);
    EXPECT_LE(draws, 50u) << "at most ten a second: " << describe(shown);
    // The last clear must be the last four bytes on the screen.
    EXPECT_EQ(shown.screen.size() - kClearLine.size(), shown.screen.rfind(kClearLine))
        << "the line is cleared at the end: " << describe(shown);

    EXPECT_EQ("", piped.err) << "no progress on a pipe";
    EXPECT_EQ(piped.out, shown.out) << "standard output is the same byte for byte";
    EXPECT_TRUE(contains(shown.out, "Wrote 24576 of 24576 bytes.\n")) << describe(shown);
}

TEST_F(ProgressTest, OnOneTerminalTheResponseFollowsTheClearedLine)
{
    const TerminalRun both =
        navrix({"write-memory", kRamAddress, m_dir.file("long.bin")}, kTerminal, kTerminal);
    const TerminalRun piped = navrix({"write-memory", kRamAddress, m_dir.file("long.bin")}, kPipe, kPipe);
    ASSERT_EQ(0, both.exitStatus) << describe(both);
    // The pattern includes the phase name, so the final clear is not counted here.
    EXPECT_GE(countOf(both.screen, kClearLine + "write "), 3u) << describe(both);
    // Every drawing is wiped again before a line of standard output is printed.
    EXPECT_EQ(piped.out, withoutProgress(both.screen)) << describe(both);
    const size_t lastClear = both.screen.rfind(kClearLine);
    ASSERT_NE(std::string::npos, lastClear);
    // Only the closing lines follow the last clear. What was printed before the data phase stands
    // earlier on the screen.
    EXPECT_EQ("Successful generic response to command 'write-memory'\n"
              "Response status = 0 (0x0) Success.\n"
              "Wrote 24576 of 24576 bytes.\n",
              both.screen.substr(lastClear + kClearLine.size()))
        << describe(both);
}

TEST_F(ProgressTest, LongReadToAFileShowsProgressAndKeepsTheData)
{
    // Puts known bytes in the target's memory. The same target process then serves the read, so
    // they are still there.
    ASSERT_EQ(0, navrix({"write-memory", kRamAddress, m_dir.file("long.bin")}, kPipe, kPipe).exitStatus);
    const TerminalRun read = navrix({"read-memory", kRamAddress, std::to_string(kLongTransfer), m_dir.file("back.bin")},
                                    kPipe, kTerminal);
    ASSERT_EQ(0, read.exitStatus) << describe(read);
    const std::vector<std::string> lines = drawings(read.screen, "read");
    ASSERT_FALSE(lines.empty()) << describe(read);
    EXPECT_TRUE(isProgressLine(lines.back(), "read", "24.0 KiB")) << lines.back();
    EXPECT_EQ(read.screen.size() - kClearLine.size(), read.screen.rfind(kClearLine)) << describe(read);
    EXPECT_EQ(testsupport::readFile(m_dir.file("long.bin")), testsupport::readFile(m_dir.file("back.bin")));
}

TEST_F(ProgressTest, NoProgressForJsonAShortPhaseOrAHexDumpOnTheTerminal)
{
    struct Case
    {
        const char *what;
        std::vector<std::string> words;
        std::vector<std::string> options;
        Sink out;
    };
    const Case cases[] = {
        {"-j", {"write-memory", kRamAddress, m_dir.file("long.bin")}, {"-j"}, kPipe},
        {"a phase under a second", {"write-memory", kRamAddress, m_dir.file("short.bin")}, {}, kPipe},
        // The dump scrolls on the same screen: it is its own progress.
        {"a hex dump", {"read-memory", kRamAddress, std::to_string(kLongTransfer)}, {}, kTerminal},
    };
    for (const Case &c : cases)
    {
        const TerminalRun run = navrix(c.words, c.out, kTerminal, c.options);
        EXPECT_EQ(0, run.exitStatus) << c.what << ": " << describe(run);
        // Looks for the erase sequence without its carriage return, so that even a part of a clear
        // would be noticed.
        EXPECT_FALSE(contains(run.screen, "\x1b[K")) << c.what << ": " << describe(run);
        EXPECT_FALSE(contains(run.screen, " left")) << c.what << ": " << describe(run);
    }
}
} // namespace
