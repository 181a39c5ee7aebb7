// navrix-flash --watch against simulated targets that come and go: each board is
// a simtarget on its own pseudo-terminal, plugged in by a link to it under a
// temporary folder (the --match pattern) and pulled by removing the link and
// ending simtarget. The sysfs tree is an empty one of the test's own, so that no
// board of the machine running the tests joins in.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardRecords.h"
#include "ImageFiles.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using testsupport::BackgroundProcess;
using testsupport::contains;
using testsupport::ImageChunk;
using testsupport::randomBytes;
using testsupport::SimTarget;
using testsupport::TempDir;

namespace
{
// Generous: a board's whole run on a loaded machine, well beyond what it needs.
const int kEventBoundMs = 60000;


class WatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_dir.file("sys").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(m_dir.file("links").c_str(), 0755));
        ::setenv("NAVRIX_SYSFS_ROOT", m_dir.file("sys").c_str(), 1);
        testsupport::writeFile(m_dir.file("image.hex"), testsupport::intelHex({{0x8000, randomBytes(3000, 5)}}));
    }
    void TearDown() override
    {
        if (m_watch.running())
        {
            m_watch.stop();
        }
        ::unsetenv("NAVRIX_SYSFS_ROOT");
    }

    std::string link(const std::string &name) const { return m_dir.file("links/" + name); }

    // A new board behind `name`: a fresh simtarget with a unique id of its own.
    void plug(const std::string &name, const std::vector<std::string> &extra = {})
    {
        const size_t number = m_plugged++;
        std::unique_ptr<SimTarget> target(new SimTarget(SIMTARGET_BIN, m_dir.file("state" + std::to_string(number))));
        std::vector<std::string> args = {"--property", testsupport::uniqueIdProperty("B0A0D", number)};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(target->start(args)) << name;
        ASSERT_EQ(0, ::symlink(target->port().c_str(), link(name).c_str())) << name;
        m_targets[name] = std::move(target);
    }
    // The link goes first, as a node goes before the line dies with its adapter.
    void unplug(const std::string &name)
    {
        ASSERT_EQ(0, ::unlink(link(name).c_str())) << name;
        m_targets[name]->kill();
    }

    void startWatch(const std::vector<std::string> &options, const std::string &image = "")
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN, "--watch", "--match", m_dir.file("links/board*") + ",115200"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image.empty() ? m_dir.file("image.hex") : image);
        ASSERT_TRUE(m_watch.start(args, m_dir.file("watch.err")));
    }

    // Reads -j events until one of `kind` for `name` (any port when empty) comes;
    // every line must be one JSON object.
    Json::Value waitFor(const std::string &kind, const std::string &name = "")
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBoundMs);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline && m_watch.readLine(line, kEventBoundMs))
        {
            Json::Value event;
            EXPECT_TRUE(Json::Reader().parse(line, event, false) && event.isObject()) << line;
            m_events.push_back(event);
            if (event["event"].asString() == kind && (name.empty() || event["port"].asString() == link(name)))
            {
                return event;
            }
        }
        ADD_FAILURE() << "no " << kind << " event for " << name << "; stderr: "
                      << testsupport::readFile(m_dir.file("watch.err"));
        return Json::Value();
    }

    unsigned countOf(const std::string &kind, const std::string &name) const
    {
        unsigned count = 0;
        for (const Json::Value &event : m_events)
        {
            count += event["event"].asString() == kind && event["port"].asString() == link(name) ? 1 : 0;
        }
        return count;
    }

    // SIGINT, then the summary line and the exit status.
    Json::Value stopWatch(int signal, int &status)
    {
        m_watch.signal(signal);
        const Json::Value summary = waitFor("summary");
        status = m_watch.wait(kEventBoundMs);
        return summary;
    }

    TempDir m_dir;
    BackgroundProcess m_watch;
    std::map<std::string, std::unique_ptr<SimTarget>> m_targets;
    std::vector<Json::Value> m_events;
    size_t m_plugged = 0;
};

TEST_F(WatchTest, ProgramsEveryBoardOncePerPlugInAndLogsEachOne)
{
    plug("board0");
    startWatch({"-j", "--log", m_dir.file("boards.log")});
    ASSERT_TRUE(waitFor("watching").isObject());
    // Present when the watch starts: it appears then.
    EXPECT_EQ("passed", waitFor("finished", "board0")["result"].asString());
    plug("board1");
    const Json::Value first = waitFor("finished", "board1");
    EXPECT_EQ("passed", first["result"].asString());
    EXPECT_EQ(0, first["exitStatus"].asInt());
    EXPECT_EQ("verify", first["stage"].asString()) << "the last stage a passed board went through";

    // Pulled and plugged in again, with a new board behind it: programmed again.
    unplug("board1");
    waitFor("vanished", "board1");
    plug("board1");
    EXPECT_EQ("passed", waitFor("finished", "board1")["result"].asString());

    int status = -1;
    const Json::Value summary = stopWatch(SIGINT, status);
    EXPECT_EQ(0, status) << "SIGINT ends a watch of boards that all passed normally";
    EXPECT_EQ(3u, summary["boards"].asUInt());
    EXPECT_EQ(3u, summary["passed"].asUInt());
    EXPECT_EQ(0u, summary["failed"].asUInt());
    EXPECT_EQ("SIGINT", summary["signal"].asString());
    EXPECT_GT(summary["worstSeconds"].asDouble(), 0.0);
    EXPECT_LE(summary["meanSeconds"].asDouble(), summary["worstSeconds"].asDouble());
    EXPECT_EQ(1u, countOf("started", "board0")) << "board0 stayed plugged in: programmed once";
    EXPECT_EQ(2u, countOf("started", "board1"));
    EXPECT_EQ(2u, countOf("appeared", "board1"));
    std::vector<std::string> stages, uniqueIds;
    for (const Json::Value &event : m_events)
    {
        const std::string kind = event["event"].asString();
        EXPECT_TRUE(kind == "watching" || kind == "summary" || (event.isMember("port") && event.isMember("usbSerial")))
            << "every board's event names its port and USB serial number: " << Json::FastWriter().write(event);
        if (event["event"].asString() == "stage" && event["port"].asString() == link("board0"))
        {
            stages.push_back(event["stage"].asString());
        }
        if (event["event"].asString() == "finished")
        {
            uniqueIds.push_back(event["uniqueId"].asString());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"connect", "erase", "write", "verify"}), stages)
        << "each stage once, as the board's run went through it, and no unlock without a key";
    EXPECT_EQ((std::vector<std::string>{"B0A0D000-12345678-9ABCDEF0-00000000", "B0A0D001-12345678-9ABCDEF0-00000007",
                                        "B0A0D002-12345678-9ABCDEF0-0000000E"}),
              uniqueIds);
    const std::string log = testsupport::readFile(m_dir.file("boards.log"));
    EXPECT_EQ(3u, std::count(log.begin(), log.end(), '\n')) << log;
}

TEST_F(WatchTest, APulledBoardIsReportedWithItsStageAndTheWatchGoesOn)
{
    // A slow line keeps the write going long enough to pull the board in its midst.
    plug("board0", {"--baud", "115200"});
    const std::string image = m_dir.file("big.hex");
    testsupport::writeFile(image, testsupport::intelHex({{0x8000, randomBytes(64 * 1024, 12)}}));
    startWatch({"-j"}, image);
    waitFor("stage", "board0");
    ASSERT_TRUE(m_targets["board0"]->waitForEvent("data-frame", kEventBoundMs));
    unplug("board0");
    const Json::Value pulled = waitFor("finished", "board0");
    EXPECT_EQ("pulled", pulled["result"].asString());
    EXPECT_EQ("write", pulled["stage"].asString());
    EXPECT_TRUE(contains(pulled["detail"].asString(), "pulled during write; content unknown")) << pulled["detail"];
    EXPECT_NE(0, pulled["exitStatus"].asInt());

    plug("board1");
    EXPECT_EQ("passed", waitFor("finished", "board1")["result"].asString()) << "the watch went on";
    int status = -1;
    const Json::Value summary = stopWatch(SIGTERM, status);
    EXPECT_EQ(pulled["exitStatus"].asInt(), status) << "the worst board's status";
    EXPECT_EQ(1u, summary["passed"].asUInt());
    EXPECT_EQ(1u, summary["failed"].asUInt());
    EXPECT_EQ(1u, summary["failedBy"]["pulled"].asUInt());
}

TEST_F(WatchTest, ANodeThatCannotBeOpenedIsReportedAndTriedAgainWithoutEndingTheWatch)
{
    // A directory matches the pattern and exists, but no port opens on it.
    ASSERT_EQ(0, ::mkdir(link("board9").c_str(), 0755));
    startWatch({});
    std::string line;
    unsigned tries = 0;
    while (tries < 2 && m_watch.readLine(line, kEventBoundMs))
    {
        tries += contains(line, link("board9") + ": cannot open it yet: ") && contains(line, "; trying again") ? 1 : 0;
    }
    EXPECT_EQ(2u, tries) << "reported, and tried again";
    m_watch.signal(SIGTERM);
    const std::string rest = m_watch.drain(kEventBoundMs);
    EXPECT_EQ(0, m_watch.wait(kEventBoundMs)) << "no board came, none failed";
    EXPECT_TRUE(contains(rest, "Watch summary: 0 boards, 0 passed, 0 failed.\n")) << rest;
    EXPECT_TRUE(contains(rest, "Stopped by SIGTERM; exit status 0.\n")) << rest;
}
} // namespace

// A port's name comes from outside (a device pattern, a link anyone may make): its
// control characters must neither reach a terminal nor start a line of their own
// that a script reading one line per event would take for another board's.
TEST_F(WatchTest, AnEventLineCarriesAPortsControlCharactersEscaped)
{
    const std::string name = "board\x1b]0;x\x07\nforged: passed in 0.01 s (exit status 0)";
    plug(name);
    startWatch({});
    std::string text, line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBoundMs);
    while (std::chrono::steady_clock::now() < deadline && m_watch.readLine(line, kEventBoundMs))
    {
        text += line + "\n";
        // Only a finished board's line ends in its exit status.
        if (!line.empty() && line.back() == ')')
        {
            break;
        }
    }
    int status = -1;
    m_watch.signal(SIGINT);
    status = m_watch.wait(kEventBoundMs);
    EXPECT_EQ(0, status) << text;
    EXPECT_TRUE(contains(text, "board\\x1b]0;x\\x07\\x0aforged: passed in 0.01 s (exit status 0): passed in "))
        << text;
    EXPECT_EQ(std::string::npos, text.find("\nforged")) << text;
    for (char c : text)
    {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "a raw control byte in: " << text;
    }
}
