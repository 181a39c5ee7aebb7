// The board log: one parseable line per record, whatever a crash left before it, and
// the passed records the reprogram check finds.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardRecord.h"
#include "Process.h"

using namespace navrixflash;
using testsupport::TempDir;

namespace
{
// A complete record whose parts agree with its result: anything but "passed" also gets a failed
// write stage, a spent serial number and exit status 3. Tests change single fields afterwards.
BoardRecord recordOf(const std::string &uniqueId, const std::string &result, uint32_t serial)
{
    BoardRecord record;
    record.time = "2027-01-04T08:00:00.000+00:00";
    record.host = "station1";
    record.port = "/dev/ttyUSB0";
    record.usbVendorProduct = "0403:6001";
    record.usbSerialNumber = "FT1";
    record.uniqueId = uniqueId;
    record.version = "K2.1.0";
    record.imageFile = "app.hex";
    record.imageSize = 1234;
    record.imageSha256 = std::string(64, 'a');
    record.hasSerialNumber = true;
    record.serialNumber = serial;
    record.serialNumberState = result == "passed" ? SerialNumberState::Programmed : SerialNumberState::Spent;
    record.stages = {{"erase", true, 0.5, 4096}, {"write", result == "passed", 1.25, 2000}};
    record.result = result;
    record.detail = result == "passed" ? "success" : "verify-failed";
    record.exitStatus = result == "passed" ? 0 : 3;
    return record;
}

// Splits at line ends and keeps empty lines, and also a last piece that has no line end, so a torn
// or blank line in the log can be counted. "a\n\nb" gives "a", "" and "b"; a text that ends in a
// line end adds nothing after it.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin))
    {
        lines.push_back(text.substr(begin, end - begin));
    }
    if (begin < text.size())
    {
        lines.push_back(text.substr(begin));
    }
    return lines;
}

// True only for a JSON object: a fragment that happens to be a valid number or string is no
// record.
bool parses(const std::string &line, Json::Value &value)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(line.data(), line.data() + line.size(), &value, nullptr) && value.isObject();
}

TEST(BoardRecord, IsOneLineOfTheDocumentedFields)
{
    const std::string line = recordOf("0013A5C7-4E2B9F10", "passed", 1000).toJsonLine();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ('\n', line.back());
    // The first line end is also the last byte, so there is none inside the record.
    EXPECT_EQ(line.size() - 1, line.find('\n')) << line;
    Json::Value value;
    ASSERT_TRUE(parses(line, value)) << line;
    EXPECT_EQ("station1", value["host"].asString());
    EXPECT_EQ("0403:6001", value["usb"]["vendorProduct"].asString());
    EXPECT_EQ("FT1", value["usb"]["serialNumber"].asString());
    EXPECT_EQ("0013A5C7-4E2B9F10", value["uniqueId"].asString());
    EXPECT_EQ("app.hex", value["image"]["file"].asString());
    EXPECT_EQ(1234u, value["image"]["size"].asUInt());
    EXPECT_EQ(1000u, value["serialNumber"].asUInt());
    EXPECT_EQ("programmed", value["serialNumberState"].asString());
    ASSERT_EQ(2u, value["stages"].size());
    EXPECT_EQ("write", value["stages"][1]["stage"].asString());
    EXPECT_EQ(2000u, value["stages"][1]["bytes"].asUInt());
    EXPECT_DOUBLE_EQ(1.25, value["stages"][1]["seconds"].asDouble());
    EXPECT_EQ(0, value["exitStatus"].asInt());
    EXPECT_TRUE(value["error"].isNull());

    // What is not known is null, not left out: a reader finds every field.
    BoardRecord bare;
    bare.result = "abandoned";
    bare.hasExitStatus = false;
    ASSERT_TRUE(parses(bare.toJsonLine(), value));
    for (const char *field : {"port", "usb", "uniqueId", "version", "image", "serialNumber", "serialNumberState",
                              "error", "exitStatus"})
    {
        // Membership is asked first because JsonCpp's operator[] on a non-const value adds a
        // missing member as null. Asking for null alone would pass for a field that was left out.
        EXPECT_TRUE(value.isMember(field) && value[field].isNull()) << field;
    }
}

// The line end inside the error text must be escaped in the file and come back unchanged when
// parsed, as must the two UTF-8 bytes at its end.
TEST(BoardRecord, TextWithLineEndsOrOtherBytesStaysOnOneLine)
{
    BoardRecord record = recordOf("1", "failed", 1);
    record.error = "Error: line one\nline two \xC3\xA9";
    const std::string line = record.toJsonLine();
    EXPECT_EQ(line.size() - 1, line.find('\n')) << line;
    Json::Value value;
    ASSERT_TRUE(parses(line, value));
    EXPECT_EQ(record.error, value["error"].asString());
}

TEST(BoardRecord, TimeIsIso8601WithTheZone)
{
    const char *saved = std::getenv("TZ");
    // The value is copied because setenv may replace the text that getenv's pointer refers to.
    // Later the pointer only tells whether TZ was set at all, and so whether to restore or to
    // unset it.
    const std::string before = saved ? saved : "";
    // POSIX zone rules need no time-zone database.
    for (const auto &zone : {std::make_pair("UTC0", "+00:00"), std::make_pair("IST-5:30", "+05:30"),
                             std::make_pair("EST5", "-05:00")})
    {
        ::setenv("TZ", zone.first, 1);
        ::tzset();
        const std::string time = isoTimeNow();
        // Ten characters of date, the T, eight of time, a point, three of milliseconds and six of
        // zone make 29, which puts the T at 10, the point at 19 and the zone at 23. POSIX rules
        // count west as positive, so "IST-5:30" reads "+05:30".
        ASSERT_EQ(29u, time.size()) << time;
        EXPECT_EQ('T', time[10]) << time;
        EXPECT_EQ('.', time[19]) << time;
        EXPECT_EQ(zone.second, time.substr(23)) << time;
    }
    saved ? ::setenv("TZ", before.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

// Each test gets a fixture of its own, and with it a fresh folder and a log that does not exist
// yet.
class BoardLogTest : public ::testing::Test
{
protected:
    std::string path() const { return m_dir.file("boards.log"); }
    TempDir m_dir;
};

// A process killed in the middle of its record's write: the records before it and the
// one after it all parse; only the torn one does not.
TEST_F(BoardLogTest, ACrashMidRecordLeavesEveryOtherLineParseable)
{
    {
        FileBoardLog log(path());
        log.append(recordOf("A", "passed", 1));
        log.append(recordOf("B", "failed", 2));
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The log takes its write function as a parameter. This one puts half the bytes into the
        // file and kills the process, so the record is torn at a known place. SIGKILL cannot be
        // caught, so the return merely completes the signature.
        FileBoardLog log(path(), [](int fd, const void *bytes, size_t count) {
            const ssize_t half = ::write(fd, bytes, count / 2);
            ::raise(SIGKILL);
            return half;
        });
        log.append(recordOf("C", "passed", 3));
        ::_exit(0);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Had append come back, the child would have ended by _exit and not by the signal, and the
    // test would stop here.
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
    {
        FileBoardLog log(path());
        // The torn half has no line end. The log has to close that line before D goes in, or D
        // would be glued to it and lost as well; four lines instead of three show that it did.
        log.append(recordOf("D", "passed", 4));
    }
    const std::vector<std::string> lines = linesOf(testsupport::readFile(path()));
    ASSERT_EQ(4u, lines.size()) << testsupport::readFile(path());
    Json::Value value;
    const char *ids[] = {"A", "B", nullptr, "D"};
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (ids[i] == nullptr)
        {
            EXPECT_FALSE(parses(lines[i], value)) << "the torn record: " << lines[i];
            continue;
        }
        ASSERT_TRUE(parses(lines[i], value)) << i << ": " << lines[i];
        EXPECT_EQ(ids[i], value["uniqueId"].asString());
    }
    FileBoardLog log(path());
    std::string when;
    EXPECT_TRUE(log.findPassed("D", when));
    EXPECT_FALSE(log.findPassed("C", when)) << "a torn record counts for nothing";
}

// Boards of a gang finish at once and append together. Records of many lengths cross
// page boundaries, where a record half written must not pass for a torn line: every
// line is one whole record, none empty, none lost.
TEST_F(BoardLogTest, ProcessesAppendingAtOnceLeaveOneWholeLineEach)
{
    const int kProcesses = 8, kEach = 250;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            int status = 0;
            // Nothing may escape the child: an exception would carry on into the test runner's
            // copy in this process. It becomes exit status 1, and _exit leaves without running the
            // destructors of the parent's fixture.
            try
            {
                FileBoardLog log(path());
                for (int i = 0; i < kEach; ++i)
                {
                    BoardRecord record = recordOf(std::to_string(p) + "-" + std::to_string(i), "passed", i);
                    // Lengths run from 300 to 1199 and differ between processes: for p = 2 and i =
                    // 30, (1110 + 22) % 900 is 232, giving 532 characters.
                    record.error = std::string(300 + (i * 37 + p * 11) % 900, 'x');
                    log.append(record);
                }
            }
            catch (const std::exception &)
            {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
    {
        int raw = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &raw, 0));
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    }
    const std::vector<std::string> lines = linesOf(testsupport::readFile(path()));
    size_t empty = 0, broken = 0;
    std::set<std::string> ids;
    for (const std::string &line : lines)
    {
        Json::Value value;
        empty += line.empty() ? 1 : 0;
        broken += !line.empty() && !parses(line, value) ? 1 : 0;
        // The set finds what counting lines cannot: one record lost and another written twice
        // would still make 2000 lines, but only 1999 ids.
        ids.insert(value["uniqueId"].asString());
    }
    EXPECT_EQ(0u, empty);
    EXPECT_EQ(0u, broken);
    EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), lines.size());
    EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), ids.size());
}

TEST_F(BoardLogTest, AWriteCutShortIsAnError)
{
    // The write function leaves out the last byte and reports that honestly, so the short count
    // alone must make append throw.
    FileBoardLog log(path(), [](int fd, const void *bytes, size_t count) { return ::write(fd, bytes, count - 1); });
    EXPECT_THROW(log.append(recordOf("A", "passed", 1)), std::runtime_error);
}

// Neither a result other than "passed" nor an id that merely begins with the one asked for ("AB"
// for "A") counts. The time handed back is the one stored in the passed record.
TEST_F(BoardLogTest, OnlyAPassedRecordOfTheSameBoardCounts)
{
    FileBoardLog log(path());
    std::string when;
    EXPECT_FALSE(log.findPassed("A", when)) << "an empty log";
    log.append(recordOf("A", "failed", 1));
    log.append(recordOf("AB", "passed", 2));
    for (const char *result : {"refused", "pulled"})
    {
        log.append(recordOf("A", result, 3));
    }
    EXPECT_FALSE(log.findPassed("A", when));
    BoardRecord passed = recordOf("A", "passed", 4);
    passed.time = "2027-01-05T09:00:00.000+00:00";
    log.append(passed);
    EXPECT_TRUE(log.findPassed("A", when));
    EXPECT_EQ(passed.time, when);
    EXPECT_FALSE(log.findPassed("0013", when));
}

// Whatever characters an id holds, and wherever else they appear in a record, only
// that board's own passed records count, and the latest gives the time.
TEST_F(BoardLogTest, APassedBoardIsFoundWhateverItsIdHolds)
{
    // Quotes, backslash, slash, tab, a two-byte UTF-8 letter and a NUL: characters that JSON
    // escapes or may write in several ways, so a plain text search for the id would not do. The
    // last one needs its length, or it would end at the NUL.
    const std::vector<std::string> ids = {"B0A0D001-12345678",  "with \"quotes\"", "back\\slash",
                                          "slash/and space",    "caf\xc3\xa9",       "tab\there",
                                          std::string("nul\0in", 6)};
    FileBoardLog log(path());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The id also stands in another board's port, and in a failed record of its own.
        BoardRecord other = recordOf("OTHER" + std::to_string(i), "passed", 100 + i);
        other.port = ids[i];
        log.append(other);
        log.append(recordOf(ids[i], "failed", 200 + i));
    }
    std::string when;
    // All ids are asked for before any passed record of theirs is written, while each already
    // stands in the log twice: as a port and in a failed record.
    for (const std::string &id : ids)
    {
        EXPECT_FALSE(log.findPassed(id, when)) << "'" << id << "' has no passed record yet";
    }
    for (size_t i = 0; i < ids.size(); ++i)
    {
        for (const char *time : {"2027-01-04T10:00:00.000+00:00", "2027-01-04T11:00:00.000+00:00"})
        {
            BoardRecord passed = recordOf(ids[i], "passed", 300 + i);
            passed.time = time;
            log.append(passed);
        }
    }
    for (const std::string &id : ids)
    {
        // Emptied for each id, because all of them expect the same time and one left from the id
        // before would pass for an answer.
        when.clear();
        EXPECT_TRUE(log.findPassed(id, when)) << "'" << id << "'";
        EXPECT_EQ("2027-01-04T11:00:00.000+00:00", when) << "'" << id << "'";
    }
    EXPECT_FALSE(log.findPassed("B0A0D001", when)) << "part of an id is no id";
}

TEST_F(BoardLogTest, AnUnwritableLogIsRefusedWithItsReason)
{
    try
    {
        // The folders above the log do not exist and are not created; the constructor itself
        // throws, with the system's reason in its message.
        FileBoardLog log(m_dir.file("no/such/folder.log"));
        FAIL() << "opened a log in a missing folder";
    }
    catch (const std::runtime_error &error)
    {
        EXPECT_EQ("Error: cannot open the board log '" + m_dir.file("no/such/folder.log") +
                      "': No such file or directory",
                  std::string(error.what()));
    }
}
} // namespace
