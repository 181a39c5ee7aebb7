// navrix-flash --watch on a real terminal: run in a pane of a tmux server of the
// test's own, whose screen (tmux capture-pane) is what an operator would see after
// every redraw in place: the live table, the log line of a finished board above it,
// and the summary once SIGINT (Ctrl-C in the pane) ends the watch. Boards are
// simtargets on pseudo-terminals, plugged in by links under a temporary folder;
// the sysfs tree is an empty one, so that no board of the machine joins in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ImageFiles.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using testsupport::contains;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::SimTarget;
using testsupport::TempDir;

namespace
{
// Generous: a board's whole run on a loaded machine, well beyond what it needs.
const int kEventBoundMs = 60000;
const unsigned kColumns = 100;
const unsigned kRows = 30;

// The shell's quoting of one word.
std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (char c : word)
    {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The program `name` as the shell would find it on PATH; empty when it is not there.
std::string onPath(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
    {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// A tmux server on a socket in the test's folder, killed with the test.
class TmuxServer
{
public:
    TmuxServer(const std::string &program, const std::string &socket) : m_program(program), m_socket(socket) {}
    ~TmuxServer()
    {
        if (m_started)
        {
            tmux({"kill-server"});
        }
    }
    TmuxServer(const TmuxServer &) = delete;
    TmuxServer &operator=(const TmuxServer &) = delete;

    // One pane of kColumns x kRows running `command` through the shell; the pane
    // stays after the command ends, so its last screen can still be read.
    int start(const std::string &config, const std::string &command)
    {
        m_started = true;
        const ProcessResult started = runProcess({m_program, "-S", m_socket, "-f", config, "new-session", "-d",
                                                  "-x", std::to_string(kColumns), "-y", std::to_string(kRows), command},
                                                 kEventBoundMs);
        return started.timedOut ? -1 : started.exitStatus;
    }
    std::string screen() { return tmux({"capture-pane", "-p"}).out; }
    ProcessResult keys(const std::string &keys) { return tmux({"send-keys", keys}); }

    // Reads the screen until `done` holds for it or the bound runs out; the last one read.
    template <typename Condition>
    std::string waitForScreen(Condition done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBoundMs);
        std::string shown = screen();
        while (!done(shown) && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shown = screen();
        }
        return shown;
    }

private:
    ProcessResult tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {m_program, "-S", m_socket});
        return runProcess(args, 10000);
    }

    std::string m_program;
    std::string m_socket;
    bool m_started = false;
};

class WatchTerminalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tmux = onPath("tmux");
        if (m_tmux.empty() || !contains(runProcess({m_tmux, "-V"}, 10000).out, "tmux "))
        {
            GTEST_SKIP() << "tmux is not installed (scripts/setup installs it): the terminal test needs a terminal "
                            "whose screen it can read back";
        }
        ASSERT_EQ(0, ::mkdir(m_dir.file("sys").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(m_dir.file("links").c_str(), 0755));
        testsupport::writeFile(m_dir.file("tmux.conf"), "set -g remain-on-exit on\nset -g status off\n");
        // Large enough that a board on a slow line is still writing when the screen is read.
        testsupport::writeFile(m_dir.file("image.hex"),
                               testsupport::intelHex({{0x8000, testsupport::randomBytes(32 * 1024, 31)}}));
    }

    std::string link(const std::string &name) const { return m_dir.file("links/" + name); }

    void plug(const std::string &name, const std::vector<std::string> &extra = {})
    {
        std::unique_ptr<SimTarget> target(new SimTarget(SIMTARGET_BIN, m_dir.file("state-" + name)));
        ASSERT_TRUE(target->start(extra)) << name;
        ASSERT_EQ(0, ::symlink(target->port().c_str(), link(name).c_str())) << name;
        m_targets.push_back(std::move(target));
    }

    std::string m_tmux;
    TempDir m_dir;
    std::vector<std::unique_ptr<SimTarget>> m_targets;
};

TEST_F(WatchTerminalTest, ThePaneShowsTheTableTheFinishedBoardAboveItAndTheSummaryAfterCtrlC)
{
    plug("board0");
    // A line of 19200 baud keeps this board writing for seconds.
    plug("board1", {"--baud", "19200"});
    TmuxServer tmux(m_tmux, m_dir.file("tmux.sock"));
    const std::string watch = "NAVRIX_SYSFS_ROOT=" + quoted(m_dir.file("sys")) + " " + quoted(NAVRIX_FLASH_BIN) +
                              " --watch --match " + quoted(m_dir.file("links/board*") + ",115200") + " " +
                              quoted(m_dir.file("image.hex")) + "; echo \"watch ended: $?\"";
    ASSERT_EQ(0, tmux.start(m_dir.file("tmux.conf"), watch)) << "tmux new-session failed";

    // board0 is done and board1 still writing, at a rate by now: one screen shows both.
    const std::string passedLine = "passed " + link("board0") + " in ";
    const std::string during = tmux.waitForScreen([&](const std::string &shown) {
        return contains(shown, passedLine) && contains(shown, " write ") && contains(shown, "B/s") &&
               contains(shown, "1 running, 1 passed");
    });
    const std::vector<std::string> lines = linesOf(during);
    size_t logAt = lines.size(), headerAt = lines.size(), rowAt = lines.size(), totalsAt = lines.size();
    unsigned headers = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::string &line = lines[i];
        EXPECT_LE(line.size(), kColumns) << line;
        logAt = line.compare(0, passedLine.size(), passedLine) == 0 ? i : logAt;
        if (line.compare(0, 5, "port ") == 0)
        {
            ++headers;
            headerAt = i;
        }
        rowAt = contains(line, "board1 ") && contains(line, " write ") ? i : rowAt;
        totalsAt = line == "1 running, 1 passed, 0 failed" ? i : totalsAt;
    }
    ASSERT_LT(totalsAt, lines.size()) << during;
    EXPECT_EQ(1u, headers) << "one table, redrawn in place; nothing left of earlier draws:\n" << during;
    EXPECT_LT(logAt, headerAt) << "the finished board's log line scrolls above the table:\n" << during;
    EXPECT_EQ(headerAt + 1, rowAt) << "board1's row, writing, under the header:\n" << during;
    EXPECT_EQ(rowAt + 1, totalsAt) << during;
    for (const char *column : {"stage", "%", "rate", "time"})
    {
        EXPECT_TRUE(contains(lines[headerAt], std::string(" ") + column)) << column << ": " << lines[headerAt];
    }
    EXPECT_TRUE(contains(lines[rowAt], "%")) << "a write has a percent: " << lines[rowAt];
    EXPECT_TRUE(contains(lines[rowAt], "B/s")) << "and a rate: " << lines[rowAt];
    EXPECT_FALSE(contains(during, link("board0") + ": ")) << "no event lines on a terminal:\n" << during;

    // Ctrl-C: the table goes, board1 ends interrupted, the summary follows.
    ASSERT_EQ(0, tmux.keys("C-c").exitStatus);
    const std::string after =
        tmux.waitForScreen([](const std::string &shown) { return contains(shown, "watch ended: "); });
    EXPECT_TRUE(contains(after, "Watch summary: 2 boards, 1 passed, 1 failed")) << after;
    EXPECT_TRUE(contains(after, "Stopped by SIGINT; exit status 130.\n")) << after;
    EXPECT_TRUE(contains(after, "watch ended: 130\n")) << after;
    EXPECT_TRUE(contains(after, passedLine)) << "the log stays:\n" << after;
    EXPECT_TRUE(contains(after, "failed " + link("board1") + " ")) << "board1's log line:\n" << after;
    for (const std::string &line : linesOf(after))
    {
        EXPECT_NE(0u, line.find("port ")) << "the table is cleared before the summary:\n" << after;
        EXPECT_FALSE(contains(line, " running, ")) << "the table is cleared before the summary:\n" << after;
    }
}
} // namespace
