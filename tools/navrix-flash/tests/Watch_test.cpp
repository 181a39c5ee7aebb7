// A watch's bookkeeping: each board's way from plug-in to pull-out, the result
// words, and the summary.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "FlashPlan.h"
#include "Watch.h"

using namespace navrixflash;

namespace
{
BoardNode board(const std::string &node)
{
    BoardNode b;
    b.node = node;
    return b;
}

TEST(BoardTracker, ProgramsABoardOncePerPlugIn)
{
    BoardTracker tracker;
    EXPECT_TRUE(tracker.appeared(board("/dev/ttyUSB0"), 100));
    EXPECT_EQ(std::vector<std::string>{"/dev/ttyUSB0"}, tracker.due(100));
    tracker.started("/dev/ttyUSB0");
    EXPECT_TRUE(tracker.due(100).empty());
    EXPECT_FALSE(tracker.appeared(board("/dev/ttyUSB0"), 150)) << "still there while it runs";
    tracker.finished("/dev/ttyUSB0", 200);
    EXPECT_EQ(BoardTracker::State::Done, tracker.state("/dev/ttyUSB0"));
    EXPECT_FALSE(tracker.appeared(board("/dev/ttyUSB0"), 300)) << "a second add without a removal is no plug-in";
    EXPECT_TRUE(tracker.due(300).empty());
    EXPECT_EQ(UINT64_MAX, tracker.nextDueMs());

    EXPECT_FALSE(tracker.vanished("/dev/ttyUSB0")) << "it was done, not running";
    EXPECT_FALSE(tracker.known("/dev/ttyUSB0"));
    EXPECT_TRUE(tracker.appeared(board("/dev/ttyUSB0"), 400));
    EXPECT_EQ(std::vector<std::string>{"/dev/ttyUSB0"}, tracker.due(400)) << "plugged in again, programmed again";
}

TEST(BoardTracker, ANodeThatCannotBeOpenedIsTriedAgainLater)
{
    BoardTracker tracker;
    tracker.appeared(board("/dev/ttyACM0"), 1000);
    tracker.openFailed("/dev/ttyACM0", 1000);
    EXPECT_EQ(1u, tracker.openFailures("/dev/ttyACM0"));
    EXPECT_TRUE(tracker.due(1000 + kReopenMs - 1).empty());
    EXPECT_EQ(1000 + kReopenMs, tracker.nextDueMs());
    EXPECT_EQ(std::vector<std::string>{"/dev/ttyACM0"}, tracker.due(1000 + kReopenMs));
    tracker.openFailed("/dev/ttyACM0", 1000 + kReopenMs);
    EXPECT_EQ(2u, tracker.openFailures("/dev/ttyACM0"));
    tracker.started("/dev/ttyACM0");
    EXPECT_EQ(BoardTracker::State::Running, tracker.state("/dev/ttyACM0"));

    // One that goes away before it could be opened is forgotten, not pulled.
    tracker.appeared(board("/dev/ttyACM1"), 1000);
    tracker.openFailed("/dev/ttyACM1", 1000);
    EXPECT_FALSE(tracker.vanished("/dev/ttyACM1"));
    EXPECT_FALSE(tracker.known("/dev/ttyACM1"));
}

TEST(BoardTracker, ABoardPulledWhileRunningIsPulledAndMayComeBack)
{
    BoardTracker tracker;
    tracker.appeared(board("/dev/ttyUSB0"), 0);
    tracker.started("/dev/ttyUSB0");
    EXPECT_TRUE(tracker.vanished("/dev/ttyUSB0"));
    EXPECT_TRUE(tracker.pulled("/dev/ttyUSB0"));
    tracker.finished("/dev/ttyUSB0", 50);
    EXPECT_FALSE(tracker.known("/dev/ttyUSB0")) << "gone, so nothing waits for its removal";

    // Pulled and plugged in again before its run noticed: the new plug-in waits its turn.
    tracker.appeared(board("/dev/ttyUSB1"), 0);
    tracker.started("/dev/ttyUSB1");
    tracker.vanished("/dev/ttyUSB1");
    EXPECT_TRUE(tracker.appeared(board("/dev/ttyUSB1"), 60));
    EXPECT_TRUE(tracker.due(60).empty()) << "not while the old run still holds the node";
    tracker.finished("/dev/ttyUSB1", 70);
    EXPECT_EQ(std::vector<std::string>{"/dev/ttyUSB1"}, tracker.due(70));
}

TEST(WatchResult, OnlyAZeroStatusPasses)
{
    const struct
    {
        int status;
        bool pulled;
        const char *result;
    } cases[] = {
        {kFlashExit_Success, false, "passed"},
        {kFlashExit_Success, true, "passed"},
        {kFlashExit_VerifyFailed, false, "failed"},
        {kFlashExit_NoResponse, true, "pulled"},
        {kFlashExit_Refused, false, "refused"},
        {kFlashExit_Error, false, "failed"},
        {kFlashExit_Interrupted, false, "failed"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.result, watchResult(c.status, c.pulled)) << c.status << (c.pulled ? " pulled" : "");
    }
    EXPECT_EQ("pulled during write; content unknown", pulledDetail("write"));
    EXPECT_EQ("pulled during connect, before anything was erased", pulledDetail("connect"));
}

TEST(WatchSummary, CountsByResultTimesEachBoardAndEndsWithTheWorstStatus)
{
    WatchSummary none;
    EXPECT_EQ(0, none.exitStatus());
    EXPECT_EQ("Watch summary: 0 boards, 0 passed, 0 failed.\nexit status 0.\n", none.text());

    WatchSummary summary;
    summary.boards = {{"/dev/a", "passed", 0, 1.0, ""},
                      {"/dev/b", "failed", kFlashExit_VerifyFailed, 2.0, ""},
                      {"/dev/c", "pulled", kFlashExit_NoResponse, 6.0, ""},
                      {"/dev/d", "refused", kFlashExit_Refused, 3.0, ""}};
    summary.signal = SIGINT;
    EXPECT_EQ(kFlashExit_NoResponse, summary.exitStatus());
    EXPECT_EQ("Watch summary: 4 boards, 1 passed, 3 failed (1 failed, 1 pulled, 1 refused).\n"
              "Time per board: mean 3.00 s, worst 6.00 s.\n"
              "Stopped by SIGINT; exit status 20.\n",
              summary.text());
    Json::Value json;
    ASSERT_TRUE(Json::Reader().parse(summary.json(), json));
    EXPECT_EQ("summary", json["event"].asString());
    EXPECT_EQ(4u, json["boards"].asUInt());
    EXPECT_EQ(1u, json["passed"].asUInt());
    EXPECT_EQ(3u, json["failed"].asUInt());
    EXPECT_EQ(1u, json["failedBy"]["pulled"].asUInt());
    EXPECT_DOUBLE_EQ(3.0, json["meanSeconds"].asDouble());
    EXPECT_DOUBLE_EQ(6.0, json["worstSeconds"].asDouble());
    EXPECT_EQ("SIGINT", json["signal"].asString());
    EXPECT_EQ(20, json["exitStatus"].asInt());
    EXPECT_EQ(summary.json().size() - 1, summary.json().find('\n')) << "one line: " << summary.json();
}

// Records a database could not take stay in the spool: the summary says how many
// wait there, so the line knows they are not lost and not yet in the database.
TEST(WatchSummary, SaysHowManyRecordsWaitInEachSpool)
{
    WatchSummary summary;
    summary.boards = {{"/dev/a", "passed", 0, 1.0, "/s/line.spool"},
                      {"/dev/b", "passed", 0, 1.0, ""},
                      {"/dev/c", "failed", kFlashExit_VerifyFailed, 1.0, "/s/line.spool"}};
    EXPECT_NE(std::string::npos,
              summary.text().find("2 board records kept in the spool '/s/line.spool' until the board log's "
                                  "database answers again.\n"))
        << summary.text();
    Json::Value json;
    ASSERT_TRUE(Json::Reader().parse(summary.json(), json));
    EXPECT_EQ(2u, json["spooledRecords"].asUInt());

    summary.boards.resize(2);
    summary.boards[0].recordSpool.clear();
    EXPECT_EQ(std::string::npos, summary.text().find("spool")) << summary.text();
    ASSERT_TRUE(Json::Reader().parse(summary.json(), json));
    EXPECT_EQ(0u, json["spooledRecords"].asUInt());
}
} // namespace
