// The database forms' own pieces against the test cluster, in this process: the
// schema made by many at once, a record sent twice, and the numbers a run left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardRecord.h"
#include "PgBoardLog.h"
#include "PgCluster.h"
#include "PgSerialSequence.h"
#include "Process.h"
#include "TempDir.h"

using namespace navrixflash;
using testsupport::PgCluster;

namespace
{
class PgStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cluster = PgCluster::instance();
        if (m_cluster == nullptr)
        {
            GTEST_SKIP() << PgCluster::skipReason();
        }
    }

    std::string fresh()
    {
        m_database = "store_" + std::to_string(++s_databases);
        return m_cluster->freshDatabase(m_database);
    }

    std::vector<std::vector<std::string>> query(const std::string &sql) { return m_cluster->query(m_database, sql); }

    static int s_databases;
    PgCluster *m_cluster = nullptr;
    std::string m_database;
    testsupport::TempDir m_dir;
};

int PgStoreTest::s_databases = 0;

BoardRecord passedRecord(const std::string &uniqueId, uint32_t number)
{
    BoardRecord record;
    record.time = isoTimeNow();
    record.host = hostName();
    record.uniqueId = uniqueId;
    record.hasSerialNumber = true;
    record.serialNumber = number;
    record.serialNumberState = SerialNumberState::Programmed;
    record.result = "passed";
    return record;
}

// Eight stations that start together on an empty database each find the schema
// missing; every one of them must come up, in round after round.
TEST_F(PgStoreTest, EightStationsOpeningAtOnceCreateTheSchemaOnce)
{
    const int kStations = 8;
    for (int round = 0; round < 12; ++round)
    {
        const std::string uri = fresh();
        std::atomic<int> ready(0);
        std::vector<std::string> failures(kStations);
        std::vector<std::thread> threads;
        for (int i = 0; i < kStations; ++i)
        {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kStations)
                {
                    std::this_thread::yield();
                }
                try
                {
                    if (i % 2 == 0)
                    {
                        PgBoardLog log(uri, m_dir.file("spool" + std::to_string(i)));
                    }
                    else
                    {
                        PgSerialSequence sequence(uri);
                        sequence.check();
                    }
                }
                catch (const std::exception &e)
                {
                    failures[i] = e.what();
                }
            });
        }
        for (std::thread &thread : threads)
        {
            thread.join();
        }
        for (int i = 0; i < kStations; ++i)
        {
            EXPECT_EQ("", failures[i]) << "round " << round << ", station " << i;
        }
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"3"}}),
                  query("SELECT count(*) FROM pg_class WHERE relname IN ('navrix_board_record', "
                        "'navrix_serial_taken', 'navrix_serial_number')"));
    }
}

// A spooled record whose first send was committed after all (the reply was what
// got lost) is left out by its key when the spool is sent, and the spool emptied.
TEST_F(PgStoreTest, ARecordSentAgainFromTheSpoolIsKeptOnce)
{
    const std::string uri = fresh();
    const std::string spoolPath = m_dir.file("spool");
    PgBoardLog log(uri, spoolPath);
    const std::string key = newRecordKey();
    EXPECT_EQ(32u, key.size());
    EXPECT_NE(key, newRecordKey());
    const std::string line = spoolLine(key, passedRecord("AAAA-0001", 5).toJsonLine());
    // Sent once, and the same line twice more: a resend and a duplicate in the spool.
    testsupport::writeFile(spoolPath, line);
    EXPECT_EQ(1u, log.sendSpool());
    testsupport::writeFile(spoolPath, line + line + "{\"key\":\"torn");
    EXPECT_EQ(2u, log.sendSpool());
    EXPECT_EQ("", testsupport::readFile(spoolPath));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{key, "5", "AAAA-0001"}}),
              query("SELECT record_key, serial_number, unique_id FROM navrix_board_record"));
    std::string time;
    EXPECT_TRUE(log.findPassed("AAAA-0001", time));
    EXPECT_FALSE(log.findPassed("AAAA-0002", time));
}

// A take adopts the numbers this host's runs took and left without a record once
// those runs have ended, and only those.
TEST_F(PgStoreTest, ATakeAdoptsOnlyTheNumbersOfEndedRunsOfThisHost)
{
    const std::string uri = fresh();
    PgSerialSequence sequence(uri);
    sequence.check();
    // The test cluster's first process is a live process of this host, for sure.
    const std::string live = processIdentity();
    testsupport::BackgroundProcess child;
    ASSERT_TRUE(child.start({"/bin/sleep", "600"}));
    std::string running = processIdentity();
    {
        // The child's identity, made as its own process would make it.
        std::string boot = running.substr(0, running.find(' '));
        const std::string stat = testsupport::readFile("/proc/" + std::to_string(child.pid()) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 3; i <= 22 && (fields >> field); ++i)
        {
        }
        running = boot + " " + std::to_string(child.pid()) + " " + field;
    }
    ASSERT_TRUE(processRunning(running));
    ASSERT_TRUE(processRunning(live));
    const std::string ended = running.substr(0, running.find(' ')) + " 4194999 12345";
    ASSERT_FALSE(processRunning(ended));
    const std::string host = hostName();
    m_cluster->query(m_database, "INSERT INTO navrix_serial_taken (serial_number, host, process) VALUES "
                                 "(101, '" + host + "', '" + ended + "'), "
                                 "(102, '" + host + "', '" + running + "'), "
                                 "(103, 'another-station', '" + ended + "'), "
                                 "(104, '" + host + "', '" + ended + "'), "
                                 "(105, '" + host + "', '" + ended + "')");
    m_cluster->query(m_database, "UPDATE navrix_serial_taken SET settled_at = now() WHERE serial_number = 105");
    // 104 has its record: the run ended after keeping it, before settling.
    PgBoardLog log(uri, m_dir.file("spool"));
    log.append(passedRecord("BBBB-0104", 104));
    m_cluster->query(m_database, "UPDATE navrix_serial_taken SET settled_at = NULL WHERE serial_number = 104");

    std::vector<uint32_t> orphans;
    const uint32_t number = sequence.take(orphans);
    EXPECT_EQ(1u, number) << "the sequence's first number";
    EXPECT_EQ((std::vector<uint32_t>{101}), orphans);
    std::vector<uint32_t> none;
    EXPECT_EQ(2u, sequence.take(none));
    EXPECT_TRUE(none.empty()) << "an adopted number is this process's now";
    sequence.settle(number);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}}),
              query("SELECT count(*) FROM navrix_serial_taken WHERE serial_number = 1 AND settled_at IS NOT NULL"));
    child.stop();
}

// The sequence ends where a 32-bit word does: its last number is given, then a take
// fails and gives none.
TEST_F(PgStoreTest, TheSequenceEndsAtTheLast32BitNumber)
{
    const std::string uri = fresh();
    PgSerialSequence sequence(uri);
    sequence.check();
    query("SELECT setval('navrix_serial_number', 4294967295, false)");
    std::vector<uint32_t> orphans;
    EXPECT_EQ(4294967295u, sequence.take(orphans));
    try
    {
        sequence.take(orphans);
        ADD_FAILURE() << "a number past the last one was given";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("no number was given")) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("reached maximum value")) << e.what();
    }
}
} // namespace
