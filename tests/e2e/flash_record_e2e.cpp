// navrix-flash on a production line, against simulated targets each with its own
// unique device id: the board log (--log), the refusal of a board that already
// passed, and serial numbers from a counter file written into each board's flash.
#include <gtest/gtest.h>

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BoardRecords.h"
#include "ImageFiles.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using testsupport::contains;
using testsupport::ImageChunk;
using testsupport::ProcessResult;
using testsupport::randomBytes;
using testsupport::SimTarget;
using testsupport::TempDir;

namespace
{
// The tests lean on this layout. The first chunk runs from 0x8000 to 0x9387 and so covers 0x8010,
// which one test has read back wrongly and another tries to overlay with a serial number; its byte
// there must not be 0xFF, or the overlay would be allowed. The second chunk starts far above, at
// 0x20000.
const std::vector<ImageChunk> kImage = {{0x8000, randomBytes(5000, 1)}, {0x20000, randomBytes(1024, 2)}};
// Free flash below the image; its sector is erased for the word alone.
const uint32_t kSerialAddress = 0x7000;
const char kTargetKey[] = "A5C3E1F7B9D2846E"; // simtarget's default key

// Builds the id text that a board should appear with in the log, and has to agree with what
// uniqueIdProperty makes of the same index in startBoards. The index gives both varying fields:
// board 3 yields B0A0D003-12345678-9ABCDEF0-00000015, since 3 * 7 is 21, or 0x15.
std::string uniqueIdOf(size_t board)
{
    char text[64];
    std::snprintf(text, sizeof(text), "B0A0D%03zX-12345678-9ABCDEF0-%08zX", board, board * 7);
    return text;
}

// A board's index ties everything together: its place in m_boards, its state directory and its
// unique id all come from the same number. The log and the counter file are shared by all runs of
// a test, so a later run sees what an earlier one recorded.
class FlashRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::writeFile(m_dir.file("image.hex"), testsupport::intelHex(kImage)); }

    // Brings the number of started boards up to count, so count is a total and boards already
    // there are kept. The extra arguments go to each board started by this call. It returns
    // nothing because ASSERT_TRUE can only stand in a function returning void.
    void startBoards(size_t count, const std::vector<std::string> &extra = {})
    {
        for (size_t i = m_boards.size(); i < count; ++i)
        {
            std::vector<std::string> args = {"--property", testsupport::uniqueIdProperty("B0A0D", i)};
            args.insert(args.end(), extra.begin(), extra.end());
            m_boards.emplace_back(new SimTarget(SIMTARGET_BIN, stateDir(i)));
            ASSERT_TRUE(m_boards.back()->start(args)) << "board " << i;
        }
    }

    std::string stateDir(size_t i) const { return m_dir.file("state" + std::to_string(i)); }

    // navrix-flash on the boards named, with the log and the counter of the test.
    ProcessResult flash(const std::vector<size_t> &boards, const std::vector<std::string> &options,
                        const std::string &address = "0x7000")
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN};
        for (size_t i : boards)
        {
            args.push_back("-p");
            args.push_back(m_boards[i]->port() + ",115200");
        }
        args.insert(args.end(), {"--log", logPath(), "--serial-number", counterPath() + ":" + address});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_dir.file("image.hex"));
        return testsupport::runProcess(args, 120000, m_dir.path());
    }

    std::string logPath() const { return m_dir.file("boards.log"); }
    std::string counterPath() const { return m_dir.file("counter"); }
    // Each call reads the log file anew, so a vector kept from an earlier call stays as the log
    // was then.
    std::vector<Json::Value> records() const { return testsupport::boardLogRecords(testsupport::readFile(logPath())); }

    // The serial number's word in board i's flash.
    uint32_t serialInFlash(size_t i) const
    {
        // Reads the simulator's flash file directly rather than through navrix-flash, so the check
        // does not depend on what the tool reports about its own work.
        return testsupport::flashWordAt(stateDir(i) + "/flash.bin", kSerialAddress);
    }

    // Looks at the board's events since it started, not just those of the latest run, so it fits
    // tests in which no run so far should have changed the flash.
    bool touched(size_t i) const { return testsupport::flashWasTouched(m_boards[i]->events()); }

    TempDir m_dir;
    std::vector<std::unique_ptr<SimTarget>> m_boards;
};

TEST_F(FlashRecordTest, AGangOfFourGetsFourConsecutiveNumbersAndFourPassedRecords)
{
    startBoards(4);
    // The file holds the next number to give out: starting at 5000, four boards take 5000 to 5003
    // and 5004 is left for the next run.
    testsupport::writeFile(counterPath(), "5000\n");
    ProcessResult run = flash({0, 1, 2, 3}, {});
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;

    const std::vector<Json::Value> log = records();
    ASSERT_EQ(4u, log.size());
    std::set<uint32_t> numbers;
    std::set<std::string> ports;
    for (const Json::Value &record : log)
    {
        EXPECT_EQ("passed", record["result"].asString()) << record;
        EXPECT_EQ(0, record["exitStatus"].asInt());
        EXPECT_EQ("programmed", record["serialNumberState"].asString());
        EXPECT_EQ("K2.1.0", record["version"].asString());
        EXPECT_EQ(m_dir.file("image.hex"), record["image"]["file"].asString());
        EXPECT_EQ(testsupport::readFile(m_dir.file("image.hex")).size(), record["image"]["size"].asUInt64());
        EXPECT_EQ(64u, record["image"]["sha256"].asString().size());
        EXPECT_TRUE(record["usb"].isNull()) << "a pty is no USB device";
        std::vector<std::string> stages;
        for (const Json::Value &stage : record["stages"])
        {
            stages.push_back(stage["stage"].asString());
            EXPECT_TRUE(stage["done"].asBool());
            EXPECT_GT(stage["bytes"].asUInt64(), 0u);
        }
        EXPECT_EQ((std::vector<std::string>{"erase", "write", "verify"}), stages);
        // Each record is its own board's: the port's target has the id and the number.
        size_t board = m_boards.size();
        // The test assumes no order of records, so the port is what links one to a board. An index
        // equal to the number of boards means that no port matched, and the assertion below stops
        // there before the index is used.
        for (size_t i = 0; i < m_boards.size(); ++i)
        {
            board = record["port"].asString() == m_boards[i]->port() ? i : board;
        }
        ASSERT_LT(board, m_boards.size()) << record;
        EXPECT_EQ(uniqueIdOf(board), record["uniqueId"].asString());
        EXPECT_EQ(record["serialNumber"].asUInt(), serialInFlash(board)) << "board " << board;
        numbers.insert(record["serialNumber"].asUInt());
        ports.insert(record["port"].asString());
    }
    // Which board gets which number is left open. A set drops duplicates, so equality with four
    // values also proves that no number was given twice.
    EXPECT_EQ((std::set<uint32_t>{5000, 5001, 5002, 5003}), numbers);
    EXPECT_EQ(4u, ports.size());
    EXPECT_EQ("5004\n", testsupport::readFile(counterPath()));
}

// Many boards take their numbers at once, while every other board's number is still
// marked taken by a live run: none of those may pass for an orphan, and the one a dead
// run left must be logged once, by one of them.
TEST_F(FlashRecordTest, AGangOfManyGetsDistinctNumbersOneRecordEachAndLogsAnOrphanOnce)
{
    const size_t kBoards = 32;
    startBoards(kBoards);
    // With the counter at 100, number 99 counts as already handed out, so a marker for it with no
    // live run behind it is an orphan.
    testsupport::writeFile(counterPath(), "100\n");
    // Left by a run that died after advancing the counter past 99, before its record.
    testsupport::writeFile(counterPath() + ".taken.99", "");
    std::vector<size_t> all;
    for (size_t i = 0; i < kBoards; ++i)
    {
        all.push_back(i);
    }
    ProcessResult run = flash(all, {});
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "\n32 of 32 targets succeeded; exit status 0.\n")) << run.out;

    std::set<uint32_t> numbers;
    std::set<std::string> ports;
    size_t abandoned = 0;
    for (const Json::Value &record : records())
    {
        // The orphan's record belongs to no board of this run, so it is counted and skipped before
        // the port lookup, which would find no match. The log should thus hold 33 records: 32
        // passed and one abandoned.
        if (record["result"].asString() == "abandoned")
        {
            ++abandoned;
            EXPECT_EQ(99u, record["serialNumber"].asUInt()) << record;
            EXPECT_EQ("spent", record["serialNumberState"].asString());
            continue;
        }
        EXPECT_EQ("passed", record["result"].asString()) << record;
        size_t board = kBoards;
        for (size_t i = 0; i < kBoards; ++i)
        {
            board = record["port"].asString() == m_boards[i]->port() ? i : board;
        }
        ASSERT_LT(board, kBoards) << record;
        EXPECT_EQ(uniqueIdOf(board), record["uniqueId"].asString());
        EXPECT_EQ(record["serialNumber"].asUInt(), serialInFlash(board)) << "board " << board;
        EXPECT_TRUE(numbers.insert(record["serialNumber"].asUInt()).second) << "given twice: " << record;
        EXPECT_TRUE(ports.insert(record["port"].asString()).second) << "a second record: " << record;
    }
    EXPECT_EQ(1u, abandoned) << "the orphan is logged once";
    EXPECT_EQ(kBoards, ports.size());
    ASSERT_EQ(kBoards, numbers.size());
    // Thirty-two distinct numbers whose lowest is 100 and highest is 131 leave no room for a gap,
    // so these checks prove the whole run of numbers without listing it.
    EXPECT_EQ(100u, *numbers.begin());
    EXPECT_EQ(100u + kBoards - 1, *numbers.rbegin());
    EXPECT_EQ(std::to_string(100 + kBoards) + "\n", testsupport::readFile(counterPath()));
    for (uint32_t number = 99; number < 100 + kBoards; ++number)
    {
        EXPECT_NE(0, ::access((counterPath() + ".taken." + std::to_string(number)).c_str(), F_OK))
            << "number " << number << " is settled: its marker is gone";
    }
}

// One log and one counter carry through four runs, so each step depends on the ones before: the
// boards take 7 and 8, the refused run takes nothing, and the allowed run takes 9.
TEST_F(FlashRecordTest, ABoardThatPassedIsRefusedUnlessReprogrammingIsAllowed)
{
    startBoards(2);
    testsupport::writeFile(counterPath(), "7\n");
    ASSERT_EQ(0, flash({0}, {}).exitStatus);
    ASSERT_EQ(7u, serialInFlash(0));

    // Another board with the same image is no reprogramming.
    ProcessResult other = flash({1}, {});
    EXPECT_EQ(0, other.exitStatus) << other.err;
    EXPECT_EQ(8u, serialInFlash(1));

    ProcessResult again = flash({0}, {});
    EXPECT_EQ(2, again.exitStatus) << again.out << again.err;
    const std::vector<Json::Value> passed = records();
    ASSERT_EQ(3u, passed.size());
    EXPECT_TRUE(contains(again.err, "Error: the board with unique id " + uniqueIdOf(0) + " already passed at " +
                                        passed[0]["time"].asString() + " (board log '" + logPath() +
                                        "'); it was left as it is. Give --allow-reprogram to program it again\n"))
        << again.err;
    EXPECT_EQ("refused", passed[2]["result"].asString());
    EXPECT_EQ(2, passed[2]["exitStatus"].asInt());
    EXPECT_TRUE(passed[2]["serialNumber"].isNull()) << "a refused board takes no number";
    EXPECT_EQ("9\n", testsupport::readFile(counterPath()));
    EXPECT_EQ(7u, serialInFlash(0));

    ProcessResult allowed = flash({0}, {"--allow-reprogram"});
    EXPECT_EQ(0, allowed.exitStatus) << allowed.out << allowed.err;
    EXPECT_TRUE(contains(allowed.out, "Note: the board " + uniqueIdOf(0) + " already passed at ")) << allowed.out;
    // An allowed rerun takes a fresh number and writes it over the old one: board 0 goes from 7 to
    // 9.
    EXPECT_EQ(9u, serialInFlash(0));
    const std::vector<Json::Value> log = records();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("passed", log[3]["result"].asString());
    EXPECT_EQ(9u, log[3]["serialNumber"].asUInt());
}

TEST_F(FlashRecordTest, ABoardThatFailsAfterTakingANumberLogsItAsSpent)
{
    // The simulator falsifies the byte at 0x8010 when it is read, so erase and write go through
    // and the failure first shows in verify, after the number has been taken.
    startBoards(1, {"--flip-read", "0x8010"});
    testsupport::writeFile(counterPath(), "40\n");
    ProcessResult run = flash({0}, {});
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    const std::vector<Json::Value> log = records();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("failed", log[0]["result"].asString());
    EXPECT_EQ("verify-failed", log[0]["detail"].asString());
    EXPECT_EQ(3, log[0]["exitStatus"].asInt());
    EXPECT_EQ(40u, log[0]["serialNumber"].asUInt());
    EXPECT_EQ("spent", log[0]["serialNumberState"].asString());
    EXPECT_TRUE(contains(log[0]["error"].asString(), "verify failed at 0x00008010")) << log[0];
    // The failed board's 40 is not handed back, so the next board would get 41.
    EXPECT_EQ("41\n", testsupport::readFile(counterPath()));
}

TEST_F(FlashRecordTest, ABoardPulledMidWriteIsRecordedAsPulledWithItsNumberSpent)
{
    // A slow target keeps the write going long enough to cut the line in it.
    startBoards(1, {"--latency-ms", "20"});
    testsupport::writeFile(counterPath(), "60\n");
    testsupport::BackgroundProcess process;
    // Started in the background and not through flash(), which returns only once the run has
    // ended; the board must be killed while the tool is still at work.
    ASSERT_TRUE(process.start({NAVRIX_FLASH_BIN, "-p", m_boards[0]->port() + ",115200", "--log", logPath(),
                               "--serial-number", counterPath() + ":0x7000", m_dir.file("image.hex")},
                              m_dir.file("flash.err")));
    // The first data frame shows that writing has begun. Killing the board earlier could end the
    // run in another stage, and then the two stages expected below would not match.
    ASSERT_TRUE(m_boards[0]->waitForEvent("data-frame")) << m_boards[0]->events();
    m_boards[0]->kill();
    EXPECT_EQ(20, process.wait(30000)) << testsupport::readFile(m_dir.file("flash.err"));

    const std::vector<Json::Value> log = records();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("pulled", log[0]["result"].asString()) << log[0];
    EXPECT_EQ(60u, log[0]["serialNumber"].asUInt());
    EXPECT_EQ("spent", log[0]["serialNumberState"].asString());
    const Json::Value &stages = log[0]["stages"];
    ASSERT_EQ(2u, stages.size()) << log[0];
    EXPECT_EQ("write", stages[1]["stage"].asString());
    EXPECT_FALSE(stages[1]["done"].asBool()) << "the write was cut short";
    EXPECT_EQ("61\n", testsupport::readFile(counterPath()));
}

TEST_F(FlashRecordTest, ASerialNumberPlaceTheImageOrTheFlashCannotTakeIsRefusedBeforeTheBoard)
{
    startBoards(1);
    testsupport::writeFile(counterPath(), "1\n");
    struct Case
    {
        const char *address;
        const char *message;
    };
    // The first two addresses can be refused from the option and the image alone: 0x7002 leaves 2
    // when divided by 4, and 0x8010 lies inside the first chunk. The last two need the target's
    // memory map: 0x1FFF8000 is where its RAM starts, and 0x1000 lies below the flash open to
    // programs.
    const Case cases[] = {
        {"0x7002", "Error: --serial-number: the address 0x00007002 is not a multiple of 4"},
        {"0x8010", "Error: --serial-number: the word at 0x00008010 would overwrite the image's own byte at "
                   "0x00008010; give an address the image leaves free or erased (0xFF)"},
        {"0x1FFF8000", "Error: --serial-number: the word at 0x1fff8000 lies outside the target's program flash"},
        {"0x1000", "Error: --serial-number: the word at 0x00001000 lies outside the target's program flash"},
    };
    for (const Case &c : cases)
    {
        ProcessResult run = flash({0}, {}, c.address);
        EXPECT_EQ(1, run.exitStatus) << c.address << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(touched(0)) << c.address;
    }
    EXPECT_EQ("1\n", testsupport::readFile(counterPath()));
    // The image's own refusals come before the board is reached; the flash's after.
    EXPECT_EQ(2u, records().size());
    for (const Json::Value &record : records())
    {
        EXPECT_EQ("refused", record["result"].asString());
        EXPECT_TRUE(record["serialNumber"].isNull());
    }
}

TEST_F(FlashRecordTest, TheUnlockKeyNeverReachesTheLog)
{
    startBoards(1, {"--secure"});
    testsupport::writeFile(counterPath(), "1\n");
    testsupport::writeFile(m_dir.file("key"), std::string(kTargetKey) + "\n");
    ProcessResult run = flash({0}, {"--unlock-key", m_dir.file("key")});
    // Success on a secured board shows that the key was really used, without which its absence
    // from the log would prove little.
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
    const std::string log = testsupport::readFile(logPath());
    ASSERT_EQ(1u, records().size());
    std::string lower = kTargetKey;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Looks for each half of the key in three spellings: upper-case hex, lower-case hex and
    // decimal. Searching by halves also catches the whole key, and finds it when it is split into
    // two 32-bit words.
    const std::string words[] = {std::string(kTargetKey, 8), std::string(kTargetKey + 8, 8), lower.substr(0, 8),
                                 lower.substr(8), std::to_string(std::stoul(std::string(kTargetKey, 8), nullptr, 16)),
                                 std::to_string(std::stoul(std::string(kTargetKey + 8, 8), nullptr, 16))};
    for (const std::string &word : words)
    {
        EXPECT_FALSE(contains(log, word)) << word << " in " << log;
    }
}

// No board is started and no port is given: these combinations are refused from the command line
// alone, with exit status 1.
TEST_F(FlashRecordTest, TheOptionsGoWithProgrammingOnly)
{
    struct Case
    {
        std::vector<std::string> args;
        const char *message;
    };
    // The last case lacks the colon and the address that the counter option needs after the file
    // name.
    const Case cases[] = {
        {{"--log", "l", "--verify-only", "image.hex"}, "Error: --log, --serial-number and --allow-reprogram go with"},
        {{"--serial-number", "c:0x7000", "--inspect", "image.hex"}, "go with programming an image"},
        {{"--log", "l", "--read", "out.bin"}, "go with programming an image"},
        {{"--log", "l", "app.sb"}, "go with programming an image"},
        {{"--allow-reprogram", "image.hex"}, "Error: --allow-reprogram lets a board with a passed record"},
        {{"--serial-number", "counter", "image.hex"}, "Error: counter is not valid for option --serial-number"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult run = testsupport::runProcess(args, 30000, m_dir.path());
        EXPECT_EQ(1, run.exitStatus) << c.args[0];
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
}
} // namespace
