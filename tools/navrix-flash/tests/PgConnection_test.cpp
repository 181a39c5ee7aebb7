// The parts of the database forms that need no server: telling a URI from a file,
// keeping its password out of everything shown, and where a station's spool goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PgBoardLog.h"
#include "PgConnection.h"
#include "ProductionStores.h"
#include "SerialCounter.h"

using namespace navrixflash;

namespace
{
TEST(DatabaseUri, IsToldApartFromAFileByItsPrefix)
{
    const struct
    {
        const char *where;
        bool uri;
    } cases[] = {
        {"postgresql://line@db/line", true}, {"postgres://db", true},      {"postgresql:///line?host=/run/pg", true},
        {"boards.log", false},               {"postgresql:/db", false},    {"./postgresql://db", false},
        {"Postgresql://db", false},          {"", false},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.uri, isDatabaseUri(c.where)) << c.where;
    }
}

TEST(DatabaseUri, ShowsEveryPasswordMasked)
{
    const struct
    {
        const char *uri;
        const char *shown;
    } cases[] = {
        {"postgresql://line:s3cret@db/line", "postgresql://line:***@db/line"},
        {"postgresql://line:p%40ss@db:5432/line?sslmode=require", "postgresql://line:***@db:5432/line?sslmode=require"},
        {"postgresql://line:s3cret@/line?host=/tmp/pg", "postgresql://line:***@/line?host=/tmp/pg"},
        {"postgresql:///line?host=/run/pg&password=s3cret&user=line",
         "postgresql:///line?host=/run/pg&password=***&user=line"},
        {"postgres://line:one@db/line?password=two", "postgres://line:***@db/line?password=***"},
        // A ':' and an '@' after the first '/' belong to the database name, not a user part.
        {"postgresql://db/line:x@y", "postgresql://db/line:x@y"},
        {"postgresql://line@db/line", "postgresql://line@db/line"},
        {"postgresql://line:@db/line", "postgresql://line:***@db/line"},
        {"boards.log", "boards.log"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.shown, maskedUri(c.uri)) << c.uri;
    }
}

TEST(DatabaseUri, ScrubsThePasswordAsWrittenAndDecodedFromMessages)
{
    const std::vector<std::string> secrets = uriPasswords("postgresql://line:p%40ss@db/line?password=w0rd");
    EXPECT_EQ((std::vector<std::string>{"p%40ss", "p@ss", "w0rd", "w0rd"}), secrets);
    EXPECT_EQ("user line, password *** or *** or ***; again ***",
              withoutSecrets("user line, password p@ss or p%40ss or w0rd; again p@ss", secrets));
    EXPECT_TRUE(uriPasswords("postgresql://line@db/line").empty());
}

TEST(DatabaseUri, TakesTheSerialNumberAddressAfterTheLastColon)
{
    std::string where;
    uint32_t address = 0;
    EXPECT_EQ("", parseSerialNumberOption("postgresql://line:s3cret@db:5432/line:0x7000", where, address));
    EXPECT_EQ("postgresql://line:s3cret@db:5432/line", where);
    EXPECT_EQ(0x7000u, address);

    const std::string error = parseSerialNumberOption("postgresql://line:s3cret@db/line", where, address);
    EXPECT_NE(std::string::npos, error.find("Error: postgresql://line:***@db/line is not valid for option "
                                            "--serial-number"))
        << error;
    EXPECT_EQ(std::string::npos, error.find("s3cret")) << error;
    EXPECT_EQ("the sequence navrix_serial_number in postgresql://line:***@db/line",
              serialNumberSourceName("postgresql://line:s3cret@db/line"));
    EXPECT_EQ("the counter serial.txt", serialNumberSourceName("serial.txt"));
}

// The environment of one test, put back after it.
class SpoolPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"XDG_STATE_HOME", "HOME"})
        {
            const char *value = std::getenv(name);
            m_saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
    void TearDown() override
    {
        for (const Saved &saved : m_saved)
        {
            saved.set ? ::setenv(saved.name, saved.value.c_str(), 1) : ::unsetenv(saved.name);
        }
    }

    struct Saved
    {
        const char *name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

TEST_F(SpoolPathTest, LiesInTheUsersStateAndNamesTheDatabaseNotThePassword)
{
    ::setenv("HOME", "/home/op", 1);
    ::unsetenv("XDG_STATE_HOME");
    const std::string path = defaultSpoolPath("postgresql://line:one@db/line");
    const std::string prefix = "/home/op/.local/state/navrix/board-log-";
    ASSERT_EQ(prefix, path.substr(0, prefix.size())) << path;
    EXPECT_EQ(prefix.size() + 16 + 6, path.size()) << path;
    EXPECT_EQ(".spool", path.substr(path.size() - 6));

    EXPECT_EQ(path, defaultSpoolPath("postgresql://line:two@db/line")) << "a new password keeps the spool";
    EXPECT_NE(path, defaultSpoolPath("postgresql://line:one@db/other")) << "another database, another spool";
    EXPECT_NE(path, defaultSpoolPath("postgresql://line:one@db2/line"));

    ::setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ("/var/state/navrix/" + path.substr(path.rfind('/') + 1), defaultSpoolPath("postgresql://line:one@db/line"));
    // A relative state folder is no folder, as the XDG rules have it.
    ::setenv("XDG_STATE_HOME", "state", 1);
    EXPECT_EQ(path, defaultSpoolPath("postgresql://line:one@db/line"));
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_THROW(defaultSpoolPath("postgresql://db/line"), std::runtime_error);
}
} // namespace
