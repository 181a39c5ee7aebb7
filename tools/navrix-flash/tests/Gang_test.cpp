/*
 * Exercises the parts that flash a group of targets in one run: ranking exit statuses, prefixing
 * each target's output lines, writing the closing summary, and whole runs through runGang. The
 * first three get fixed input and are compared as text or numbers. For the runs, AbsentGang writes
 * a small image, hands runGang a factory whose every open fails, and captures stdout and stderr,
 * so no board is needed; the tests then look for each target's prefixed error and its summary row.
 * Tests that change the process's descriptor limit put it back afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "Gang.h"
#include "orvo/Clock.h"
#include "orvo/TransportFactory.h"
#include "orvo/UniqueFd.h"

using namespace navrixflash;
using namespace orvo;

namespace
{
// From best to worst; 137 stands for a target's process killed by SIGKILL.
const int g_worsening[] = {0, 2, 1, 3, 20, 137, 143, 130};

TEST(GangStatus, EveryStatusIsWorseThanThoseBeforeItInEitherOrder)
{
    const size_t count = sizeof(g_worsening) / sizeof(g_worsening[0]);
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(g_worsening[i], worseStatus(g_worsening[i], g_worsening[i]));
        // Each pair is taken with the better status first, so the later entry is the expected one.
        // A plain maximum would fail: 2 stands before 1 in the order, and 143 before 130.
        for (size_t j = i + 1; j < count; ++j)
        {
            const int better = g_worsening[i], worse = g_worsening[j];
            EXPECT_EQ(worse, worseStatus(better, worse)) << better << " " << worse;
            EXPECT_EQ(worse, worseStatus(worse, better)) << better << " " << worse;
        }
    }
}

TEST(GangStatus, FoldingARunGivesItsWorstTarget)
{
    const struct
    {
        std::vector<int> statuses;
        int worst;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{0, 3, 0}, 3},
        {{2, 0, 1}, 1},
        {{3, 20, 0}, 20},
        {{1, 139, 20}, 139},
        {{0, 143, 3}, 143},
    };
    for (const auto &c : cases)
    {
        // Zero is the best status and so the neutral start of the fold. The 139 in the cases is
        // absent from g_worsening and must still rank above 20.
        int status = 0;
        for (int s : c.statuses)
        {
            status = worseStatus(status, s);
        }
        EXPECT_EQ(c.worst, status);
    }
}

TEST(LinePrefixer, PassesOnlyWholeLinesEachPrefixed)
{
    LinePrefixer lines("[/dev/pts/3] ");
    // feed returns only lines that are complete and keeps the rest, so "Wrote 10" waits until the
    // next piece brings "24 bytes" and a newline.
    EXPECT_EQ("", lines.feed("Wrote 10", 8));
    EXPECT_EQ("[/dev/pts/3] Wrote 1024 bytes\n[/dev/pts/3] Verified\n", lines.feed("24 bytes\nVerified\nSucc", 22));
    // The second newline ends an empty line, which gets its prefix like the others. Nothing is
    // pending after it, so finish has nothing to give.
    EXPECT_EQ("[/dev/pts/3] Success.\n[/dev/pts/3] \n", lines.feed("ess.\n\n", 6));
    EXPECT_EQ("", lines.finish());
}

TEST(LinePrefixer, EndsAnUnfinishedLastLine)
{
    LinePrefixer lines("[can0,5] ");
    EXPECT_EQ("", lines.feed("Error: gone", 11));
    // finish supplies the missing newline and lets go of the kept text, so a second call returns
    // nothing.
    EXPECT_EQ("[can0,5] Error: gone\n", lines.finish());
    EXPECT_EQ("", lines.finish());
}

TEST(LinePrefixer, CutsALineThatNeverEnds)
{
    LinePrefixer lines("> ");
    // 204800 bytes without a newline: feed has to stop waiting for one and pass pieces on as lines
    // of their own, each with prefix and newline.
    const std::string endless(200 * 1024, 'x');
    const std::string out = lines.feed(endless.data(), endless.size());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(0u, out.find("> x"));
    EXPECT_EQ('\n', out.back());
    std::string joined;
    size_t begin = 0;
    while (begin < out.size())
    {
        const size_t end = out.find('\n', begin);
        ASSERT_EQ(0, out.compare(begin, 2, "> "));
        joined += out.substr(begin + 2, end - begin - 2);
        begin = end + 1;
    }
    // What was not yet cut comes from finish with its own prefix, dropped here. substr throws on a
    // text shorter than two characters, so this counts on a remainder. The newline that finish
    // adds is stripped next, as the input had none.
    joined += lines.finish().substr(2);
    joined.erase(joined.find_last_not_of('\n') + 1);
    EXPECT_EQ(endless, joined);
}

TEST(GangSummary, HasARowPerTargetAndTheStatus)
{
    const std::vector<GangOutcome> outcomes = {
        {"/dev/pts/3", 0, "success", 65536, 14.2, ""},
        {"/dev/pts/14", 3, "verify-failed", 65536, 14.25, ""},
        {"can0,5", 1, "error", 0, 0.031, ""},
    };
    // The port column is as wide as the longest label, /dev/pts/14, and seconds are rounded to two
    // places, so 0.031 shows as 0.03. The last argument, 0, means that no signal stopped the run.
    const std::string text = gangSummaryText(outcomes, 3, 0);
    EXPECT_EQ("Summary of 3 targets:\n"
              "  port         result              bytes   seconds\n"
              "  /dev/pts/3   success             65536     14.20\n"
              "  /dev/pts/14  verify-failed       65536     14.25\n"
              "  can0,5       error                   0      0.03\n"
              "1 of 3 targets succeeded; exit status 3.\n",
              text);
}

TEST(GangSummary, SaysWhichSignalStoppedTheRun)
{
    const std::vector<GangOutcome> outcomes = {{"/dev/pts/3", 130, "interrupted", 4096, 1.5, ""},
                                               {"/dev/pts/4", 0, "success", 8192, 1.2, ""}};
    const std::string text = gangSummaryText(outcomes, 130, SIGINT);
    EXPECT_NE(std::string::npos, text.find("\n1 of 2 targets succeeded; stopped by SIGINT: exit status 130.\n"))
        << text;
    // The rows still carry 130, so the closing line must take status and signal from the
    // arguments. 143 is 128 plus SIGTERM's 15, as 130 is 128 plus SIGINT's 2.
    EXPECT_NE(std::string::npos, gangSummaryText(outcomes, 143, SIGTERM).find("stopped by SIGTERM: exit status 143."));
}

// A record that waits for the database is said before the closing line, counted
// per spool, so an operator knows the line's record is not yet whole.
TEST(GangSummary, CountsTheRecordsKeptInASpool)
{
    const std::vector<GangOutcome> outcomes = {{"/dev/pts/3", 0, "success", 4096, 1.5, "/s/a.spool"},
                                               {"/dev/pts/4", 0, "success", 4096, 1.2, ""},
                                               {"/dev/pts/5", 3, "verify-failed", 4096, 1.2, "/s/a.spool"}};
    // The two outcomes that name the same spool share one line with a count of 2, though one of
    // those targets failed. An empty path means that no record was kept.
    EXPECT_NE(std::string::npos,
              gangSummaryText(outcomes, 3, 0)
                  .find("\n2 board records kept in the spool '/s/a.spool' until the board log's database answers "
                        "again.\n2 of 3 targets succeeded; exit status 3.\n"))
        << gangSummaryText(outcomes, 3, 0);
    EXPECT_EQ(std::string::npos, gangSummaryText({outcomes[1]}, 0, 0).find("spool"));
}
// A clock a thousand seconds further on at every reading: a row's seconds then
// come out as whole thousands, which no steady clock gives a run that fails at once.
class ThousandSecondsClock : public Clock
{
public:
    // Reading n gives 1000 * n seconds, so two readings k apart differ by 1000 * k. sleep returns
    // at once and does not move the clock.
    duration now() override { return std::chrono::seconds(1000 * ++m_readings); }
    void sleep(duration) override {}

private:
    long m_readings = 0;
};

// Transports that are never there: each target's connection fails with a message
// of this factory's own, which shows that the targets open through it.
class AbsentTransports : public TransportFactory
{
public:
    std::unique_ptr<Peripheral> open(const Peripheral::PeripheralConfigData &) override
    {
        throw std::runtime_error("Error: no transport in this test");
    }
    Clock &clock() override { return m_clock; }

private:
    ThousandSecondsClock m_clock;
};

// A gang of the targets named run on AbsentTransports, its output captured.
struct AbsentGang
{
    explicit AbsentGang(const std::vector<std::string> &labels)
    {
        std::string pattern = testing::TempDir() + "gang-test-XXXXXX";
        // mkdtemp replaces the X's in the string itself, so directory points into pattern and is
        // valid only as long as pattern is.
        char *directory = ::mkdtemp(&pattern[0]);
        if (directory == nullptr)
        {
            // gtest's ASSERT macros cannot be used in a constructor. status stays -1 and both
            // texts stay empty, so the checks of the test that made this object fail as well.
            ADD_FAILURE() << "no temporary directory";
            return;
        }
        const std::string image = std::string(directory) + "/image.bin";
        {
            // The inner scope closes the file, so its 64 bytes are written out before runGang
            // reads the image.
            std::ofstream file(image, std::ios::binary);
            file << std::string(64, '\x5a');
        }
        FlashSettings settings;
        settings.imagePath = image;
        for (const std::string &label : labels)
        {
            GangTarget target;
            target.label = label;
            settings.gang.push_back(target);
        }
        AbsentTransports transports;
        // gtest captures at the level of the descriptors, so output that a child process writes to
        // an inherited stdout or stderr is taken too.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = runGang(settings, transports);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        // rmdir removes only an empty directory, so the image has to go first.
        std::remove(image.c_str());
        ::rmdir(directory);
    }

    // The summary's rows of the targets named, their seconds in order.
    std::vector<double> rowSeconds(const std::vector<std::string> &labels) const
    {
        std::vector<double> seconds;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line))
        {
            for (const std::string &label : labels)
            {
                // The space after the label keeps board1 from matching a row of board10. The
                // seconds are the last column, so the number starts after the last space.
                if (line.rfind("  " + label + " ", 0) == 0)
                {
                    seconds.push_back(std::stod(line.substr(line.find_last_of(' ') + 1)));
                }
            }
        }
        return seconds;
    }

    int status = -1;
    std::string out;
    std::string err;
};

TEST(GangRun, OpensAndTimesEveryTargetThroughTheTransportsItIsHanded)
{
    const std::vector<std::string> labels = {"first", "second"};
    const AbsentGang run(labels);

    EXPECT_EQ(run.status, kFlashExit_Error);
    for (const std::string &label : labels)
    {
        EXPECT_NE(run.err.find("[" + label + "] Error: no transport in this test\n"), std::string::npos) << run.err;
    }
    const std::vector<double> rows = run.rowSeconds(labels);
    for (double seconds : rows)
    {
        EXPECT_GE(seconds, 1000.0);
        EXPECT_EQ(static_cast<long>(seconds) % 1000, 0) << seconds;
    }
    // The loop above passes on an empty list, so this count is what shows that both rows were
    // found.
    EXPECT_EQ(rows.size(), 2u) << run.out;
}

// A process with many files open (a production station's own) gives a gang's pipes
// descriptors above 1024, which a wait on an fd_set could not take.
TEST(GangRun, RelaysTargetsWhoseDescriptorsLieAbove1024)
{
    const int kAbove = 1100;
    rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    const rlimit before = limit;
    // The 256 beyond kAbove are room for the gang's pipes and the files opened during the run.
    // Only the soft limit is raised, and never past the hard one.
    if (limit.rlim_cur < kAbove + 256)
    {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kAbove + 256);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kAbove + 256)
    {
        GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " leaves no room above " << kAbove;
    }
    // Every descriptor below kAbove taken, so that the gang's come after them.
    std::vector<UniqueFd> filler;
    const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(null.valid());
    for (;;)
    {
        // F_DUPFD_CLOEXEC gives the lowest free descriptor, so repeated copies fill every hole up
        // to kAbove.
        UniqueFd next(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
        ASSERT_TRUE(next.valid()) << std::strerror(errno);
        // Read before the move below hands the descriptor over to filler.
        const bool enough = next.get() >= kAbove;
        filler.push_back(std::move(next));
        if (enough)
        {
            break;
        }
    }
    // The lowest free descriptor now has to lie above kAbove, which shows that no lower one is
    // left for the gang.
    const UniqueFd probe(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
    ASSERT_GT(probe.get(), kAbove) << "the gang's descriptors would not lie above " << kAbove;

    std::vector<std::string> labels;
    for (int i = 0; i < 8; ++i)
    {
        labels.push_back("board" + std::to_string(i));
    }
    const AbsentGang run(labels);
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(run.status, kFlashExit_Error);
    for (const std::string &label : labels)
    {
        EXPECT_NE(run.err.find("[" + label + "] Error: no transport in this test\n"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.rowSeconds(labels).size(), labels.size()) << run.out;
    EXPECT_NE(run.out.find("\n0 of 8 targets succeeded; exit status 1.\n"), std::string::npos) << run.out;
}

// The usual soft limit of 1024 descriptors would end a gang of a few hundred targets
// at pipe(); the gang takes what the hard limit allows. Here a soft limit of 48 is
// too few for 24 targets' pipes (three each).
TEST(GangRun, RaisesTheSoftDescriptorLimitForItsTargetsPipes)
{
    rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    const rlimit before = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 256)
    {
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " leaves no room for the gang";
    }
    // 24 targets with three pipes each need 72 pipes, or 144 descriptors for both ends. Changing
    // only the soft limit lets the old value be set again without privileges.
    limit.rlim_cur = 48;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));

    std::vector<std::string> labels;
    for (int i = 0; i < 24; ++i)
    {
        labels.push_back("board" + std::to_string(i));
    }
    const AbsentGang run(labels);
    // Read before the old limit is put back, as it must show what runGang left in force: a soft
    // limit equal to the hard one.
    rlimit after;
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    for (const std::string &label : labels)
    {
        EXPECT_NE(run.err.find("[" + label + "] Error: no transport in this test\n"), std::string::npos) << run.err;
    }
    EXPECT_NE(run.out.find("\n0 of 24 targets succeeded; exit status 1.\n"), std::string::npos) << run.out;
}
} // namespace
