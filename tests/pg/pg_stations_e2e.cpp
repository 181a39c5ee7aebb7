// navrix-flash processes as the stations of one line on one PostgreSQL database,
// against simulated targets: numbers from one sequence, records in one table, and
// what a station does when the database goes away and comes back.
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoardRecords.h"
#include "ImageFiles.h"
#include "PgCluster.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using testsupport::contains;
using testsupport::ImageChunk;
using testsupport::PgCluster;
using testsupport::ProcessResult;
using testsupport::randomBytes;
using testsupport::SimTarget;
using testsupport::TempDir;

namespace
{
const uint32_t kSerialAddress = 0x7000;


std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> found;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin))
    {
        found.push_back(text.substr(begin, end - begin));
    }
    return found;
}

class PgStationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cluster = PgCluster::instance();
        if (m_cluster == nullptr)
        {
            GTEST_SKIP() << PgCluster::skipReason();
        }
        m_database = "line_" + std::to_string(++s_databases);
        m_uri = m_cluster->freshDatabase(m_database);
        setImage({{0x8000, randomBytes(5000, 1)}, {0x20000, randomBytes(1024, 2)}});
    }

    void setImage(const std::vector<ImageChunk> &chunks)
    {
        testsupport::writeFile(m_dir.file("image.hex"), testsupport::intelHex(chunks));
    }

    void startBoards(size_t count, const std::vector<std::string> &extra = {})
    {
        for (size_t i = m_boards.size(); i < count; ++i)
        {
            std::vector<std::string> args = {"--property", testsupport::uniqueIdProperty("C0A0D", i)};
            args.insert(args.end(), extra.begin(), extra.end());
            m_boards.emplace_back(new SimTarget(SIMTARGET_BIN, stateDir(i)));
            ASSERT_TRUE(m_boards.back()->start(args)) << "board " << i;
        }
    }

    std::string stateDir(size_t i) const { return m_dir.file("state" + std::to_string(i)); }
    // Each station keeps its own state, as a host of its own would.
    std::string stationState(size_t station) const { return m_dir.file("station" + std::to_string(station)); }

    // navrix-flash as station `station` on board `board`, with the line's database
    // for both the log and the numbers.
    std::vector<std::string> stationArgs(size_t station, size_t board, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = {"/usr/bin/env", "XDG_STATE_HOME=" + stationState(station), NAVRIX_FLASH_BIN,
                                         "-p", m_boards[board]->port() + ",115200", "--log", m_uri,
                                         "--serial-number", m_uri + ":0x7000"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_dir.file("image.hex"));
        return args;
    }

    ProcessResult station(size_t station, size_t board, const std::vector<std::string> &options = {})
    {
        return testsupport::runProcess(stationArgs(station, board, options), 120000, m_dir.path());
    }

    std::vector<std::vector<std::string>> query(const std::string &sql) { return m_cluster->query(m_database, sql); }

    // The spool of station `station` for the line's database: its lines.
    std::vector<std::string> spool(size_t station) const { return lines(testsupport::readFile(spoolFile(station))); }
    // The one file in the station's spool folder; empty when there is none.
    std::string spoolFile(size_t station) const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(stationState(station) + "/navrix", error))
        {
            files.push_back(entry.path().string());
        }
        EXPECT_GE(1u, files.size());
        return files.empty() ? std::string() : files[0];
    }

    uint32_t serialInFlash(size_t i) const
    {
        return testsupport::flashWordAt(stateDir(i) + "/flash.bin", kSerialAddress);
    }

    bool touched(size_t i) const { return testsupport::flashWasTouched(m_boards[i]->events()); }

    static int s_databases;
    PgCluster *m_cluster = nullptr;
    std::string m_database;
    std::string m_uri;
    TempDir m_dir;
    std::vector<std::unique_ptr<SimTarget>> m_boards;
};

int PgStationsTest::s_databases = 0;

// Eight stations start at once on a database that holds nothing yet: all of them
// create the schema they find missing, take from one sequence and record.
TEST_F(PgStationsTest, EightStationsRacingOnOneSequenceGiveEightNumbersAndKeepEightRecords)
{
    const size_t kStations = 8;
    startBoards(kStations);
    std::vector<ProcessResult> runs(kStations);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kStations; ++i)
    {
        threads.emplace_back([this, i, &runs] { runs[i] = station(i, i); });
    }
    for (std::thread &thread : threads)
    {
        thread.join();
    }
    std::set<uint32_t> inFlash;
    for (size_t i = 0; i < kStations; ++i)
    {
        EXPECT_EQ(0, runs[i].exitStatus) << "station " << i << "\n" << runs[i].out << runs[i].err;
        inFlash.insert(serialInFlash(i));
    }
    EXPECT_EQ((std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}), inFlash);

    const auto records = query("SELECT serial_number, result, serial_number_state, port, record->>'port', "
                               "record->>'uniqueId', unique_id FROM navrix_board_record ORDER BY serial_number");
    ASSERT_EQ(kStations, records.size());
    std::set<std::string> ports;
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(std::to_string(i + 1), records[i][0]);
        EXPECT_EQ("passed", records[i][1]);
        EXPECT_EQ("programmed", records[i][2]);
        EXPECT_EQ(records[i][3], records[i][4]) << "the columns are the record's own";
        EXPECT_EQ(records[i][5], records[i][6]);
        ports.insert(records[i][3]);
    }
    EXPECT_EQ(kStations, ports.size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"8", "8"}}),
              query("SELECT count(*), count(settled_at) FROM navrix_serial_taken"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}}),
              query("SELECT count(*) FROM pg_class WHERE relname = 'navrix_board_record'"));
}

// The server goes away while a station programs a board (its number taken), stays
// away for the next board, and comes back: the first board keeps its record in
// the spool, the second is not programmed, and the next run sends the spool once.
TEST_F(PgStationsTest, AServerStoppedMidRunLosesNoRecordAndGivesNoNumberTwice)
{
    // A line of 115200 baud: the write lasts long enough to stop the server in it.
    setImage({{0x8000, randomBytes(24 * 1024, 3)}});
    startBoards(1);
    startBoards(2, {"--baud", "115200"});
    startBoards(5);
    ASSERT_EQ(0, station(0, 0).exitStatus);

    testsupport::BackgroundProcess slow;
    ASSERT_TRUE(slow.start(stationArgs(0, 1), m_dir.file("slow.err")));
    ASSERT_TRUE(m_boards[1]->waitForEvent("command tag=0x4 ")) << m_boards[1]->events();
    ASSERT_TRUE(m_cluster->stop());
    const std::string slowOut = slow.drain(120000);
    EXPECT_EQ(0, slow.wait(120000)) << slowOut << testsupport::readFile(m_dir.file("slow.err"));
    const std::string slowErr = testsupport::readFile(m_dir.file("slow.err"));
    EXPECT_TRUE(contains(slowErr, "is out of reach")) << slowErr;
    EXPECT_TRUE(contains(slowErr, "the board's record is kept in the spool '" + stationState(0) + "/navrix/board-log-"))
        << slowErr;
    EXPECT_TRUE(contains(slowOut, "Board record: kept in the spool '")) << slowOut;
    EXPECT_EQ(2u, serialInFlash(1));
    const std::vector<std::string> spooled = spool(0);
    ASSERT_EQ(1u, spooled.size());

    // Without the database no number can be taken: the board is left alone.
    ProcessResult down = station(0, 2);
    EXPECT_EQ(1, down.exitStatus) << down.out << down.err;
    EXPECT_TRUE(contains(down.err, "cannot connect to the database")) << down.err;
    EXPECT_FALSE(touched(2)) << m_boards[2]->events();
    EXPECT_EQ(1u, spool(0).size());
    // Nor with a board log of its own on the disk: the number is what is missing.
    ProcessResult noNumber = testsupport::runProcess(
        {NAVRIX_FLASH_BIN, "-p", m_boards[2]->port() + ",115200", "--log", m_dir.file("own.log"), "--serial-number",
         m_uri + ":0x7000", m_dir.file("image.hex")},
        60000, m_dir.path());
    EXPECT_EQ(1, noNumber.exitStatus) << noNumber.err;
    EXPECT_TRUE(contains(noNumber.err, "Error: --serial-number: cannot connect to the database postgresql://navrix:***@/"))
        << noNumber.err;
    EXPECT_TRUE(contains(noNumber.err, "; no board was programmed")) << noNumber.err;
    EXPECT_FALSE(touched(2)) << m_boards[2]->events();

    ASSERT_TRUE(m_cluster->start());
    ProcessResult back = station(0, 3);
    EXPECT_EQ(0, back.exitStatus) << back.out << back.err;
    EXPECT_TRUE(contains(back.err, "Note: 1 board record kept in the spool '")) << back.err;
    EXPECT_TRUE(spool(0).empty());
    EXPECT_EQ(3u, serialInFlash(3));

    // A record sent again (a connection that broke with its commit unknown leaves
    // it in the spool too) is not kept twice.
    testsupport::writeFile(spoolFile(0), spooled[0] + "\n");
    ProcessResult again = station(0, 4);
    EXPECT_EQ(0, again.exitStatus) << again.err;
    EXPECT_TRUE(spool(0).empty());

    const auto records = query("SELECT serial_number, result, port FROM navrix_board_record ORDER BY serial_number");
    ASSERT_EQ(4u, records.size());
    const std::string ports[] = {m_boards[0]->port(), m_boards[1]->port(), m_boards[3]->port(), m_boards[4]->port()};
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(std::to_string(i + 1), records[i][0]);
        EXPECT_EQ("passed", records[i][1]);
        EXPECT_EQ(ports[i], records[i][2]);
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"4", "4"}}),
              query("SELECT count(*), count(settled_at) FROM navrix_serial_taken"));
}

// The password is in the URI the operator gives; it is in nothing navrix-flash
// writes: not its text or JSON output, not its -d trace, not its messages when the
// server refuses it, not the record.
TEST_F(PgStationsTest, ThePasswordIsMaskedEverywhere)
{
    startBoards(2);
    ProcessResult good = station(0, 0, {"-d"});
    EXPECT_EQ(0, good.exitStatus) << good.err;
    ProcessResult json = station(0, 1, {"-j"});
    EXPECT_EQ(0, json.exitStatus) << json.err;
    std::string wrongUri = m_uri;
    wrongUri.replace(wrongUri.find(PgCluster::password()), std::string(PgCluster::password()).size(), "n0t-Th1s-0ne");
    ProcessResult wrong = testsupport::runProcess(
        {NAVRIX_FLASH_BIN, "-d", "-p", m_boards[0]->port() + ",115200", "--log", wrongUri, "--serial-number",
         wrongUri + ":0x7000", m_dir.file("image.hex")},
        60000, m_dir.path());
    EXPECT_EQ(1, wrong.exitStatus);
    EXPECT_TRUE(contains(wrong.err, "password authentication failed")) << wrong.err;
    EXPECT_TRUE(contains(wrong.err, "postgresql://navrix:***@/")) << wrong.err;
    ProcessResult malformed =
        testsupport::runProcess({NAVRIX_FLASH_BIN, "--serial-number", m_uri, m_dir.file("image.hex")}, 30000);
    EXPECT_EQ(1, malformed.exitStatus);
    EXPECT_TRUE(contains(malformed.err, "is not valid for option --serial-number")) << malformed.err;

    const auto records = query("SELECT record::text FROM navrix_board_record");
    ASSERT_EQ(2u, records.size());
    const std::string texts[] = {good.out, good.err, json.out, json.err, wrong.out,
                                 wrong.err, malformed.err, records[0][0], records[1][0]};
    for (const std::string &text : texts)
    {
        EXPECT_FALSE(contains(text, PgCluster::password())) << text;
        EXPECT_FALSE(contains(text, "n0t-Th1s-0ne")) << text;
    }
    EXPECT_TRUE(contains(good.out, "from the sequence navrix_serial_number in postgresql://navrix:***@/")) << good.out;
}
} // namespace
