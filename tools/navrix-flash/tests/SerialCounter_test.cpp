// The serial-number counter file: numbers given once across processes, a run killed
// at any point of a take, a full disk; and the word the number is written as.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Process.h"
#include "SerialCounter.h"

using namespace navrixflash;
using testsupport::TempDir;
using Step = CounterFile::Step;

namespace
{
// Runs CounterFile on a real file in a temporary folder, with forked children acting as other
// runs, then checks the helpers that parse the option and put the number into a firmware image.
// The fixture starts the counter at 100, so expected numbers count up from there. take() gives a
// number and fills a list of orphans, numbers spent by runs that ended without settling them;
// settle() closes a number. A hook given to the constructor is called with each Step and can kill
// the process or return an errno value to make that step fail.
const Step g_steps[] = {Step::Lock,          Step::Read,   Step::Mark,       Step::WriteTemporary,
                        Step::SyncTemporary, Step::Rename, Step::SyncFolder, Step::Unlock};

// The raw text, line end included, so that a test compares the exact bytes.
std::string counterOf(const TempDir &dir)
{
    return testsupport::readFile(dir.file("counter"));
}

// Entries whose names start with a dot are skipped, "." and ".." among them. A folder that cannot
// be opened gives an empty list, which then fails the caller's comparison.
std::vector<std::string> filesIn(const TempDir &dir)
{
    std::vector<std::string> names;
    DIR *folder = ::opendir(dir.path().c_str());
    while (dirent *entry = folder ? ::readdir(folder) : nullptr)
    {
        if (entry->d_name[0] != '.')
        {
            names.push_back(entry->d_name);
        }
    }
    if (folder)
    {
        ::closedir(folder);
    }
    // readdir promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process; its exit status, or 128 + the signal that ended it.
template <typename Body> int inChild(Body body)
{
    // The child has its own copy of memory, so a failed expectation in `body` would never reach
    // the parent's test result. A body reports by its exit status instead: 0 when it returns, 3
    // when it throws, or its own _exit.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Nothing of the child may return into the test runner.
        try
        {
            body();
        }
        catch (...)
        {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // SIGKILL is 9, so a killed child gives 137, which no body here uses as an exit status.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

class SerialCounterTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so every test has its own folder and starts
    // from 100.
    void SetUp() override { testsupport::writeFile(m_dir.file("counter"), "100\n"); }
    std::string path() const { return m_dir.file("counter"); }

    TempDir m_dir;
};

TEST_F(SerialCounterTest, TakesAdvanceTheCounterAndSettledNumbersLeaveNothingBehind)
{
    CounterFile counter(path());
    counter.check();
    std::vector<uint32_t> orphans;
    EXPECT_EQ(100u, counter.take(orphans));
    // Number 100 is not settled yet, but this run still holds it, so it must not show up as an
    // orphan.
    EXPECT_EQ(101u, counter.take(orphans));
    EXPECT_EQ("102\n", counterOf(m_dir));
    EXPECT_TRUE(orphans.empty());
    counter.settle(100);
    counter.settle(101);
    // Settling clears what a take leaves for its number; the lock file stays.
    EXPECT_EQ((std::vector<std::string>{"counter", "counter.lock"}), filesIn(m_dir));
}

TEST_F(SerialCounterTest, ProcessesRacingOnOneFileNeverGiveANumberTwice)
{
    const int kProcesses = 4, kTakes = 50;
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close(pipeEnds[0]);
            // Built after the fork, so each process opens the file for itself, as separate runs
            // would.
            CounterFile counter(path());
            for (int i = 0; i < kTakes; ++i)
            {
                std::vector<uint32_t> orphans;
                const uint32_t number = counter.take(orphans);
                counter.settle(number);
                const std::string line = std::to_string(number) + "\n";
                // POSIX keeps a pipe write of up to PIPE_BUF bytes in one piece, so these short
                // lines from four processes cannot mix.
                if (::write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                {
                    ::_exit(2);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // read() returns 0 only when every write end is closed, which is why the parent closed its own
    // first; otherwise this loop would never end.
    while ((n = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
    {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    for (pid_t pid : children)
    {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    }
    std::vector<uint32_t> numbers;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin))
    {
        numbers.push_back(static_cast<uint32_t>(std::stoul(text.substr(begin, end - begin))));
    }
    // 4 processes times 50 takes make 200 numbers. The count must hold before the loop below can
    // show that none is missing.
    ASSERT_EQ(size_t(kProcesses * kTakes), numbers.size());
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        // Sorted and without gaps, place i holds 100 + i, up to 299 at i = 199. A number given
        // twice shifts the rest and fails here.
        ASSERT_EQ(100 + i, numbers[i]) << "given twice or skipped near " << numbers[i];
    }
    EXPECT_EQ(std::to_string(100 + kProcesses * kTakes) + "\n", counterOf(m_dir));
}

// A run killed before its step: before the rename nothing was spent and the next take
// gives the same number; from the rename on the number is spent, and the next take
// reports it as an orphan, so every number is either given or reported.
class KilledTake : public SerialCounterTest, public ::testing::WithParamInterface<Step>
{
};

TEST_P(KilledTake, GivesNoNumberTwiceAndReportsEverySpentOne)
{
    const Step killedAt = GetParam();
    const int status = inChild([&] {
        // The hook is asked before its step is done, and 0 lets the step go on. SIGKILL cannot be
        // caught, so no destructor or handler tidies up after the take.
        CounterFile counter(path(), [killedAt](Step step) {
            if (step == killedAt)
            {
                ::raise(SIGKILL);
            }
            return 0;
        });
        std::vector<uint32_t> orphans;
        counter.take(orphans);
    });
    // Proves that the take reached this step; a take that never announced it would exit with 0 and
    // the checks below would mean nothing.
    ASSERT_EQ(128 + SIGKILL, status);

    // Killed at Rename, the rename has not happened yet and the counter still says 100. Only the
    // two steps after it find the number spent.
    const bool spent = killedAt == Step::SyncFolder || killedAt == Step::Unlock;
    CounterFile counter(path());
    std::vector<uint32_t> orphans;
    const uint32_t number = counter.take(orphans);
    EXPECT_EQ(spent ? 101u : 100u, number);
    // The braces make a list holding the one value 100, not a hundred zeros.
    EXPECT_EQ(spent ? std::vector<uint32_t>{100} : std::vector<uint32_t>{}, orphans);
    counter.settle(number);
    for (uint32_t orphan : orphans)
    {
        counter.settle(orphan);
    }
    // Reported once: a settled orphan is no orphan for the next take.
    std::vector<uint32_t> later;
    // 102 after a spent number, 101 otherwise.
    EXPECT_EQ(number + 1, counter.take(later));
    EXPECT_TRUE(later.empty());
}

std::string stepName(const ::testing::TestParamInfo<Step> &info)
{
    // Indexed by the enum's value, so the names must stay in the order of Step, one for each
    // value. googletest accepts only letters and digits in these names safely, hence no spaces.
    const char *names[] = {"Lock", "Read", "Mark", "WriteTemporary", "SyncTemporary", "Rename", "SyncFolder", "Unlock"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledTake, ::testing::ValuesIn(g_steps), stepName);

TEST_F(SerialCounterTest, ARunKilledAfterItsTakeLeavesItsNumberAsAnOrphan)
{
    // Unlike KilledTake, the take finishes here, unlock included; what the run never reaches is
    // settle().
    const int status = inChild([&] {
        CounterFile counter(path());
        std::vector<uint32_t> orphans;
        counter.take(orphans);
        ::raise(SIGKILL);
    });
    ASSERT_EQ(128 + SIGKILL, status);
    CounterFile counter(path());
    std::vector<uint32_t> orphans;
    EXPECT_EQ(101u, counter.take(orphans));
    EXPECT_EQ(std::vector<uint32_t>{100}, orphans);
}

TEST_F(SerialCounterTest, ANumberHeldByALiveRunIsNoOrphan)
{
    // Stays in scope until the child has ended, so number 100 has a live holder throughout.
    CounterFile first(path());
    std::vector<uint32_t> orphans;
    EXPECT_EQ(100u, first.take(orphans));
    // Another process's take sees the marker of a run still going.
    const int status = inChild([&] {
        // The child takes through an object of its own and must get 101 with no orphans; _exit
        // carries that verdict to the parent.
        CounterFile other(path());
        std::vector<uint32_t> found;
        const uint32_t number = other.take(found);
        ::_exit(number == 101 && found.empty() ? 0 : 1);
    });
    EXPECT_EQ(0, status);
}

// A full disk (or any failed write) before the rename hands out nothing: the counter
// keeps the number for the next take, and no file of the take is left.
class FailedTake : public SerialCounterTest, public ::testing::WithParamInterface<Step>
{
};

TEST_P(FailedTake, HandsOutNoNumberAndLeavesTheCounterAsItWas)
{
    const Step failing = GetParam();
    {
        // A nonzero return stands for the errno of a failed step. The block destroys this counter
        // before the folder is looked at.
        CounterFile counter(path(), [failing](Step step) { return step == failing ? ENOSPC : 0; });
        std::vector<uint32_t> orphans;
        try
        {
            counter.take(orphans);
            FAIL() << "a take went on past a full disk";
        }
        catch (const std::runtime_error &error)
        {
            // The message must give the system's reason and also say that no number was spent, so
            // the user knows the run can be repeated.
            EXPECT_NE(std::string::npos, std::string(error.what()).find("No space left on device; no number was given"))
                << error.what();
        }
    }
    EXPECT_EQ("100\n", counterOf(m_dir));
    EXPECT_EQ((std::vector<std::string>{"counter", "counter.lock"}), filesIn(m_dir));
    CounterFile counter(path());
    std::vector<uint32_t> orphans;
    EXPECT_EQ(100u, counter.take(orphans));
    EXPECT_TRUE(orphans.empty());
}

// Steps after the rename are left out because the number is spent by then; the next test covers
// that side.
INSTANTIATE_TEST_SUITE_P(BeforeTheRename, FailedTake,
                         ::testing::Values(Step::Mark, Step::WriteTemporary, Step::SyncTemporary, Step::Rename),
                         stepName);

TEST_F(SerialCounterTest, AFailureAfterTheRenameSpendsTheNumber)
{
    {
        // The rename is done when the folder sync fails, so the file already says 101 although
        // take() throws. Number 100 may not be given again and has to come back as an orphan.
        CounterFile counter(path(), [](Step step) { return step == Step::SyncFolder ? EIO : 0; });
        std::vector<uint32_t> orphans;
        EXPECT_THROW(counter.take(orphans), std::runtime_error);
    }
    CounterFile counter(path());
    std::vector<uint32_t> orphans;
    EXPECT_EQ(101u, counter.take(orphans));
    EXPECT_EQ(std::vector<uint32_t>{100}, orphans);
}

TEST_F(SerialCounterTest, ACounterThatIsNoDecimalLineIsRefused)
{
    struct Case
    {
        const char *content;
        const char *message;
    };
    // 4294967296 is 2^32, one past the last 32-bit number: a well-formed counter that has run out,
    // so it gets its own message. One more, 4294967297, is a value no take could have written and
    // is refused as malformed.
    const Case cases[] = {
        {"", "must hold one line: the next number to give, in decimal"},
        {"abc\n", "must hold one line"},
        {"12 \n", "must hold one line"},
        {"-1\n", "must hold one line"},
        {"0x10\n", "must hold one line"},
        {"12\n13\n", "must hold one line"},
        {"4294967297\n", "must hold one line"},
        {"4294967296\n", "has given every 32-bit number"},
    };
    for (const Case &c : cases)
    {
        testsupport::writeFile(path(), c.content);
        CounterFile counter(path());
        std::vector<uint32_t> orphans;
        try
        {
            counter.take(orphans);
            ADD_FAILURE() << "took a number from '" << c.content << "'";
        }
        catch (const std::runtime_error &error)
        {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
        }
        // A refused counter keeps its bytes, so the user can still see what was in it.
        EXPECT_EQ(c.content, counterOf(m_dir));
    }
    // The line end may be missing on input but is written back. The last number, 2^32 - 1, can
    // still be given, and leaves the value that the last case above refuses.
    testsupport::writeFile(path(), "4294967295");
    CounterFile last(path());
    std::vector<uint32_t> orphans;
    EXPECT_EQ(4294967295u, last.take(orphans));
    EXPECT_EQ("4294967296\n", counterOf(m_dir));
}

TEST_F(SerialCounterTest, AMissingCounterIsRefusedByItsCheck)
{
    // Constructed outside the try: a missing file must not throw here, only in check().
    CounterFile counter(m_dir.file("none"));
    try
    {
        counter.check();
        FAIL() << "a missing counter passed its check";
    }
    catch (const std::runtime_error &error)
    {
        EXPECT_EQ("Error: cannot read the serial-number counter '" + m_dir.file("none") +
                      "': No such file or directory",
                  error.what());
    }
}

TEST(SerialNumberOption, SplitsAtTheLastColon)
{
    std::string where;
    uint32_t address = 0;
    // An empty result means the option was accepted. The path may hold colons itself, so only the
    // last one splits.
    EXPECT_EQ("", parseSerialNumberOption("dir:a/counter:0x7000", where, address));
    EXPECT_EQ("dir:a/counter", where);
    EXPECT_EQ(0x7000u, address);
    // In turn: no colon, no path, no address, an address that is no number, and a last colon with
    // nothing after it.
    for (const char *bad : {"counter", ":0x7000", "counter:", "counter:seven", "counter:0x7000:"})
    {
        EXPECT_NE("", parseSerialNumberOption(bad, where, address)) << bad;
    }
}

orvo::FirmwareImage imageOf(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &segments)
{
    orvo::FirmwareImage image;
    for (const auto &segment : segments)
    {
        image.add(segment.first, segment.second);
    }
    return image;
}

TEST(SerialWord, GoesWhereTheImageHasNoBytesOrOnlyErasedOnes)
{
    // The image covers 0x1000 to 0x1016: sixteen 0x11 bytes, four erased ones, 0x22 at 0x1014,
    // then two more erased.
    const orvo::FirmwareImage image =
        imageOf({{0x1000, std::vector<uint8_t>(16, 0x11)}, {0x1010, {0xFF, 0xFF, 0xFF, 0xFF, 0x22, 0xFF, 0xFF}}});
    struct Case
    {
        uint32_t address;
        const char *problem; // empty when the word fits
    };
    // 0x1002 breaks both rules and must be reported as unaligned. The word at 0xFFFFFFFC ends on
    // the last 32-bit address, so its end, 2^32, does not fit in 32 bits.
    const Case cases[] = {
        {0x0FF8, ""},                                     // free
        {0x0FFC, ""},                                     // free, touching the image
        {0x1010, ""},                                     // erased bytes of the image
        {0x1018, ""},                                     // past the end
        {0x1016, "is not a multiple of 4"},               // unaligned
        {0x1002, "is not a multiple of 4"},               // unaligned, in the image's bytes
        {0x100C, "would overwrite the image's own byte at 0x0000100c"},
        {0x1014, "would overwrite the image's own byte at 0x00001014"},
        {0xFFFFFFFC, ""},
    };
    for (const Case &c : cases)
    {
        const std::string problem = serialWordProblem(image, c.address);
        if (*c.problem == '\0')
        {
            EXPECT_EQ("", problem) << std::hex << c.address;
        }
        else
        {
            EXPECT_NE(std::string::npos, problem.find(c.problem)) << std::hex << c.address << ": " << problem;
        }
    }
}

TEST(SerialWord, IsWrittenLittleEndianInAGapOrOverErasedBytes)
{
    const orvo::FirmwareImage image = imageOf({{0x1000, {1, 2, 3, 4}}, {0x2000, {0xFF, 0xFF, 0xFF, 0xFF, 9}}});
    // 0x1004 is right where the first segment ends, so the word joins it and there are still two
    // segments.
    const orvo::FirmwareImage gap = withSerialWord(image, 0x1004, 0x0A0B0C0D);
    ASSERT_EQ(2u, gap.segments().size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0x0D, 0x0C, 0x0B, 0x0A}), gap.segments()[0].data);

    // 1000 is 0x3E8, stored as E8 03 00 00; the 9 after the word must survive.
    const orvo::FirmwareImage erased = withSerialWord(image, 0x2000, 1000);
    ASSERT_EQ(2u, erased.segments().size());
    EXPECT_EQ((std::vector<uint8_t>{0xE8, 0x03, 0, 0, 9}), erased.segments()[1].data);

    // Patching replaces a word already in place, here 0x0A0B0C0D, so the bytes need not be erased
    // ones.
    std::vector<orvo::ImageSegment> writes = gap.segments();
    patchSerialWord(writes, 0x1004, 0x11223344);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0x44, 0x33, 0x22, 0x11}), writes[0].data);
    EXPECT_EQ(gap.segments()[1].data, writes[1].data);
}
} // namespace
