/*
 * Checks which messages get through the static Log functions to the installed Logger, and in what
 * exact form. LoggingTest puts a CaptureLogger in place of the current logger for each test and
 * restores the old one afterwards, because Log keeps one logger for the whole process. The tests
 * without that fixture cover Log with no logger installed and FileLogger used directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Process.h"
#include "orvo/Logging.h"

namespace
{
// Collects what reaches the sink so a test sees exactly what would be printed.
class CaptureLogger : public Logger
{
public:
    // Messages are joined without separators, so order, missing text and added line ends all show
    // in one comparison.
    std::string text;

protected:
    void _log(const char *msg) override { text += msg; }
};

class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = Log::getLogger();
        Log::setLogger(&m_logger);
    }
    // m_logger is destroyed with the fixture, so without this Log would keep a pointer to a dead
    // object.
    void TearDown() override { Log::setLogger(m_previous); }

    // Logs one message through every facade level and returns what passed.
    std::string logAllLevels(Logger::log_level_t filter)
    {
        // Cleared first because the table test calls this repeatedly on the same logger.
        m_logger.text.clear();
        m_logger.setFilterLevel(filter);
        Log::urgent("U");
        Log::json("J");
        Log::error("E");
        Log::warning("W");
        Log::info("I");
        Log::info2("I2");
        Log::debug("D");
        Log::debug2("D2");
        return m_logger.text;
    }

    CaptureLogger m_logger;
    Logger *m_previous = nullptr;
};

TEST_F(LoggingTest, FilterLevelDecidesWhichFacadeMessagesPass)
{
    struct Case
    {
        Logger::log_level_t filter;
        const char *expected;
    };
    // Each string lists the passing markers in call order. JSON is no ordinary step on the scale:
    // "J" passes at kJson alone, while "I2" needs kDebug or higher.
    const Case cases[] = {
        {Logger::kUrgent, "U"},
        // JSON mode: only the document and urgent messages.
        {Logger::kJson, "UJ"},
        {Logger::kWarning, "UEW"},
        {Logger::kInfo, "UEWI"},
        // Verbose and debug drop the JSON text but keep every text message.
        {Logger::kDebug, "UEWII2D"},
        {Logger::kDebug2, "UEWII2DD2"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.expected, logAllLevels(c.filter)) << "filter level " << c.filter;
    }
}

// The filter applies when a message is logged, so text that already passed stays and hidden text
// does not reappear later.
TEST_F(LoggingTest, NewFilterLevelTakesEffectWithTheNextMessage)
{
    m_logger.setFilterLevel(Logger::kJson);
    Log::json("{doc}");
    Log::info("hidden");
    m_logger.setFilterLevel(Logger::kDebug);
    Log::json("{gone}");
    Log::info("shown");
    EXPECT_EQ("{doc}shown", m_logger.text);
}

TEST_F(LoggingTest, FormatsWithoutLimitAndAddsNothing)
{
    // Long enough to expose truncation by a fixed-size buffer of a few kilobytes.
    std::string longText(5000, 'x');
    Log::info("%s|%d|%02x|", longText.c_str(), -7, 0xA);
    Log::info("next");
    EXPECT_EQ(longText + "|-7|0a|next", m_logger.text);
}

TEST_F(LoggingTest, StringMessagesAreNeverReadAsFormats)
{
    // Read as a format, "%s" and "%n" would fetch arguments that were not passed. The second call
    // gives no level and must still pass the default filter.
    Log::log(Logger::kInfo, std::string("100%s done %d"));
    Log::log(std::string("%n%x"));
    EXPECT_EQ("100%s done %d%n%x", m_logger.text);
}

TEST_F(LoggingTest, ByteTraceOnlyAtDebug2)
{
    m_logger.setFilterLevel(Logger::kDebug);
    EXPECT_FALSE(Log::isByteTraceEnabled());
    m_logger.setFilterLevel(Logger::kDebug2);
    EXPECT_TRUE(Log::isByteTraceEnabled());
}

TEST(LogWithoutLogger, EveryCallIsHarmless)
{
    Logger *previous = Log::getLogger();
    Log::setLogger(nullptr);
    Log::info("nothing %d", 1);
    Log::json("nothing");
    Log::log(std::string("nothing"));
    // A non-fatal check, so a failure still reaches the line that restores the previous logger.
    EXPECT_FALSE(Log::isByteTraceEnabled());
    EXPECT_EQ(nullptr, Log::getLogger());
    Log::setLogger(previous);
}

TEST(FileLoggerTest, ReplacesTheFileAndIsCompleteAfterEveryMessage)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("bootloader.log");
    testsupport::writeFile(path, "old contents\n");
    // Opened over an existing file, whose old text must be gone. The logger stays open while the
    // file is read back, so each message has to be flushed at once. Declared after dir, it is also
    // destroyed before the directory object.
    FileLogger logger(path.c_str());
    logger.log(Logger::kInfo, "first %d\n", 1);
    EXPECT_EQ("first 1\n", testsupport::readFile(path));
    logger.log(Logger::kInfo, "second\n");
    EXPECT_EQ("first 1\nsecond\n", testsupport::readFile(path));
}
} // namespace
