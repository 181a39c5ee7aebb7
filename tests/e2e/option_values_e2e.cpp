// Option values on the real binaries of both programs: every option that takes one,
// given last without it or with an empty one, ends the run with a message and status
// 1, never by a signal; and navrix-flash refuses a transport that is no programming
// transport before it opens anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "Pty.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
struct ValueCase
{
    const char *program; // NAVRIX_BIN or NAVRIX_FLASH_BIN
    std::vector<std::string> args;
    int status;
    // A text the run must print, on standard output or standard error.
    std::string message;
};

std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
    {
        text += " '" + a + "'";
    }
    return text;
}

// Each option that takes a value, as a long option last, with an empty word, with an
// empty value after "=", and as a short option last where it has one.
std::vector<ValueCase> flashCases()
{
    struct Option
    {
        const char *longName;
        char letter; // 0: long only
    };
    const Option options[] = {{"port", 'p'},  {"vantro", 'b'},    {"timeout", 't'}, {"format", 0}, {"address", 0},
                              {"erase", 0},   {"unlock-key", 0}, {"read", 0},      {"size", 0}};
    std::vector<ValueCase> cases;
    for (const Option &o : options)
    {
        const std::string longOption = std::string("--") + o.longName;
        const std::string name = o.letter ? std::string("-") + o.letter + "/" + longOption : longOption;
        const std::string empty = "Error: " + name + " was given an empty value.\n";
        const std::string required = "navrix-flash: argument required for " + longOption + " option.\n";
        cases.push_back({NAVRIX_FLASH_BIN, {longOption}, 1, required});
        cases.push_back({NAVRIX_FLASH_BIN, {longOption, "", "app.hex"}, 1, empty});
        cases.push_back({NAVRIX_FLASH_BIN, {longOption + "=", "app.hex"}, 1, empty});
        if (o.letter)
        {
            const std::string shortOption = std::string("-") + o.letter;
            const std::string shortRequired = "navrix-flash: argument required for " + shortOption + " option.\n";
            cases.push_back({NAVRIX_FLASH_BIN, {shortOption}, 1, shortRequired});
            cases.push_back({NAVRIX_FLASH_BIN, {"-q" + std::string(1, o.letter)}, 1, shortRequired});
            cases.push_back({NAVRIX_FLASH_BIN, {shortOption, "", "app.hex"}, 1, empty});
        }
    }
    return cases;
}

std::vector<ValueCase> navrixCases()
{
    const std::string noPort = "Error: You must specify the COM port identifier string with the -p/--port option.\n";
    const std::string portName = "Error: The -p/--port option needs a port name";
    const std::string busFunction = "Error: The -b/--vantro option needs a bus function";
    const std::string timeout = "Error:  is not valid for option -t/--timeout.\n";
    return {
        {NAVRIX_BIN, {"-p"}, 1, noPort},
        {NAVRIX_BIN, {"--port"}, 1, "navrix: argument required for --port option.\n"},
        {NAVRIX_BIN, {"-p", "", "--", "reset"}, 1, portName},
        {NAVRIX_BIN, {"--port=", "--", "reset"}, 1, portName},
        // A missing -b or -t value once was ignored: the run went on without it.
        {NAVRIX_BIN, {"-b"}, 1, "navrix: argument required for -b option.\n"},
        {NAVRIX_BIN, {"--vantro"}, 1, "navrix: argument required for --vantro option.\n"},
        {NAVRIX_BIN, {"-b", "", "--", "reset"}, 1, busFunction},
        {NAVRIX_BIN, {"--vantro=", "--", "reset"}, 1, busFunction},
        {NAVRIX_BIN, {"-t"}, 1, "navrix: argument required for -t option.\n"},
        {NAVRIX_BIN, {"-b", "spi", "-t"}, 1, "navrix: argument required for -t option.\n"},
        {NAVRIX_BIN, {"--timeout"}, 1, "navrix: argument required for --timeout option.\n"},
        {NAVRIX_BIN, {"-t", "", "--", "reset"}, 1, timeout},
        {NAVRIX_BIN, {"--timeout=", "--", "reset"}, 1, timeout},
        // -u takes its value only when one is there: without one it chooses USB with
        // the default ids, and with no command the usage is the whole run.
        {NAVRIX_BIN, {"-u"}, 0, "usage: navrix "},
        {NAVRIX_BIN, {"--usb="}, 0, "usage: navrix "},
        // An empty value keeps the default ids, which name no device here.
        {NAVRIX_BIN, {"-u", "", "--", "reset"}, 1, "Error: no USB HID device has the ids 0x1209:0x0001"},
    };
}

TEST(OptionValues, MissingOrEmptyEndsWithAMessageAndNeverASignal)
{
    std::vector<ValueCase> cases = flashCases();
    const std::vector<ValueCase> navrix = navrixCases();
    cases.insert(cases.end(), navrix.begin(), navrix.end());
    for (const ValueCase &c : cases)
    {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), c.program);
        const std::string what = std::string(c.program).substr(std::string(c.program).rfind('/') + 1) + joined(c.args);
        ProcessResult r = testsupport::runProcess(argv, 30000);
        ASSERT_FALSE(r.timedOut) << what;
        EXPECT_EQ(c.status, r.exitStatus) << what << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << what << "\n" << r.out << r.err;
    }
}

TEST(OptionValues, ARunThatOpensNoPortForAnOptionErrorSendsNothing)
{
    testsupport::TempDir dir;
    const std::string image = dir.file("odd.bin");
    testsupport::writeFile(image, std::string(1001, '\x5A'));
    struct Case
    {
        std::vector<std::string> options; // after -p <pty>
        std::string error;
    };
    const Case cases[] = {
        {{",115200", "-b", "gpio,set,B,4,1", image}, "Error: -b gpio sets the Vantro adapter's pins, a job for navrix"},
        {{",115200", "-b", "clock,1", "--read", dir.file("back.bin")}, "Error: -b clock sets the Vantro adapter's clock"},
        // A third field, once dropped with the speed.
        {{",115200,8N1", "--dry-run", image},
         "Error: '8N1' is not valid for option -p/--port, which takes <name>[,<speed>] and nothing after it.\n"},
        {{",1152OO", "--dry-run", image}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
    };
    for (const Case &c : cases)
    {
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        std::vector<std::string> argv = {NAVRIX_FLASH_BIN, "-p", pty.slavePath() + c.options[0]};
        argv.insert(argv.end(), c.options.begin() + 1, c.options.end());
        ProcessResult r = testsupport::runProcess(argv, 30000);
        ASSERT_FALSE(r.timedOut) << joined(argv);
        EXPECT_EQ(1, r.exitStatus) << joined(argv) << "\n" << r.err;
        EXPECT_EQ(0u, r.err.find(c.error)) << r.err;
        EXPECT_EQ("", r.out);
        // navrix-flash has ended, so anything it wrote, a bridge reset or a ping, would be queued by now.
        EXPECT_TRUE(pty.readMaster(16, 0).empty()) << joined(argv);
    }
}
} // namespace
