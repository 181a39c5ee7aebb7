// The command line of the real navrix binary: usage and version texts, option
// errors, invalid commands and the interrupt, compared as whole outputs with their
// exit statuses.
#include <gtest/gtest.h>

#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Process.h"
#include "crc16.h"
#include "Pty.h"

using namespace testsupport;

namespace
{
std::string goldenFile(const char *name)
{
    std::string here = __FILE__;
    return testsupport::readFile(here.substr(0, here.rfind('/')) + "/golden/" + name);
}

const std::string kSynopsis =
    "usage: navrix [-?|--help] [-v|--version] [-p|--port <name>[,<speed>]]\n"
    "              [-b|--vantro spi[,<speed>,<polarity>,<phase>,lsb|msb] | i2c,[<address>,<speed>] | "
    "gpio,config,<port>,<pin>,<muxVal> | gpio,set,<port>,<pin>,<level> | can,<speed>,<txid>,<rxid>]\n"
    "              [-u|--usb [[[<vid>,]<pid>]]] [-V|--verbose] [-d|--debug]\n"
    "              [-j|--json] [-n|--noping] [-t|--timeout <ms>] [-f|--fail]\n"
    "              -- command <args...>\n";

std::string usage()
{
    return kSynopsis + goldenFile("help.txt");
}

ProcessResult navrix(std::vector<std::string> args)
{
    args.insert(args.begin(), NAVRIX_BIN);
    return testsupport::runProcess(args, 60000);
}

struct CliCase
{
    std::vector<std::string> args;
    std::string out; // "<usage>" at the end stands for the whole usage text
    std::string err;
    int status;
};

std::string expand(const std::string &out)
{
    const std::string marker = "<usage>";
    size_t at = out.find(marker);
    return at == std::string::npos ? out : out.substr(0, at) + usage();
}

void expectRun(const CliCase &c)
{
    std::string joined;
    for (const std::string &a : c.args)
    {
        joined += " '" + a + "'";
    }
    ProcessResult r = navrix(c.args);
    ASSERT_FALSE(r.timedOut) << joined;
    EXPECT_EQ(expand(c.out), r.out) << joined;
    EXPECT_EQ(c.err, r.err) << joined;
    EXPECT_EQ(c.status, r.exitStatus) << joined;
}

TEST(NavrixCli, UsageAndVersion)
{
    const CliCase cases[] = {
        {{}, "<usage>", "", 0},
        {{"--"}, "<usage>", "", 0},
        {{"-?"}, "<usage>", "", 0},
        {{"--help"}, "<usage>", "", 0},
        {{"-HELP"}, "<usage>", "", 0},
        {{"-n"}, "<usage>", "", 0},
        {{"-v"},
         "navrix 1.2.0\nCopyright (c) 2026 The navrix authors.\n"
         "Released under the MIT License; see the LICENSE file for details.\n",
         "", 0},
    };
    for (const CliCase &c : cases)
    {
        expectRun(c);
    }
}

TEST(NavrixCli, OptionValueErrorsEndWithStatusOneWithoutRunningTheCommand)
{
    const std::string nodeId = "Error: You must specify a valid node ID with the -p/--port option.\n";
    const std::string baud = "Error: You must specify a valid baud rate with the -p/--port option.\n";
    const std::string conflict = "Error: You cannot specify both -u and -p options.\n";
    // A script sees only the status: a refused value must not look like a run that went well.
    const CliCase cases[] = {
        {{"-p", "can1,0", "--", "get-property", "1"}, nodeId + "<usage>", "", 1},
        {{"-p", "can1,x", "--", "get-property", "1"}, nodeId + "<usage>", "", 1},
        // A node id must fit the 16-bit identifier field.
        {{"-p", "can0,65536", "--", "reset"}, nodeId + "<usage>", "", 1},
        // Numbers too large for the field are refused, never wrapped into small ones.
        {{"-p", "can0,4294967301", "--", "reset"}, nodeId + "<usage>", "", 1},
        {{"-p", "/dev/ttyUSB0,4294967297", "--", "reset"}, baud + "<usage>", "", 1},
        {{"-p", "/dev/ttyUSB0,abc", "--", "reset"}, baud + "<usage>", "", 1},
        {{"-p", "COM3,0", "--", "reset"}, baud + "<usage>", "", 1},
        {{"-p", "", "--", "reset"},
         "Error: The -p/--port option needs a port name, e.g. -p can0,5 or -p /dev/ttyUSB0,115200.\n<usage>", "", 1},
        {{"-b", ",", "--", "reset"},
         "Error: The -b/--vantro option needs a bus function, e.g. -b spi or -b i2c.\n<usage>", "", 1},
        {{"-p"},
         "Error: You must specify the COM port identifier string with the -p/--port option.\n<usage>",
         "navrix: argument required for -p option.\n", 1},
        {{"-p", "COM3", "-u"}, conflict + "<usage>", "", 1},
        {{"-u", "-p", "COM3"}, conflict + "<usage>", "", 1},
        {{"-b", "uart", "--", "reset"}, "Error: uart is not valid for option -b/--vantro.\n<usage>", "", 1},
        {{"-t", "abc", "--", "reset"}, "Error: abc is not valid for option -t/--timeout.\n<usage>", "", 1},
        {{"-t", "-1", "--", "reset"}, "Error: -1 is not valid for option -t/--timeout.\n<usage>", "", 1},
        // Too large for the 32-bit time-out: never wrapped to 0 (no wait at all).
        {{"-t", "0x100000000", "--", "reset"}, "Error: 0x100000000 is not valid for option -t/--timeout.\n<usage>", "",
         1},
        {{"-t", "99999999999999999999", "--", "reset"},
         "Error: 99999999999999999999 is not valid for option -t/--timeout.\n<usage>", "", 1},
        {{"-p", "x,abc", "--", "reset"}, baud + "<usage>", "", 1},
        // -u errors print no usage.
        {{"-u", "1,0x10000", "--", "reset"}, "Error: 0x10000 is not valid pid for option -u.\n", "", 1},
        {{"-u", "0x10000,1", "--", "reset"}, "Error: 0x10000 is not valid vid for option -u.\n", "", 1},
        // An optional value takes the following word when it is not an option.
        {{"-u", "get-property", "1"}, "Error: get-property is not valid pid for option -u.\n", "", 1},
    };
    for (const CliCase &c : cases)
    {
        expectRun(c);
    }
}

TEST(NavrixCli, ParserErrorsEndWithStatusOne)
{
    const CliCase cases[] = {
        {{"-x", "--", "reset"}, "", "navrix: unknown option -x.\n", 1},
        {{"--xyz"}, "", "navrix: unknown option --xyz.\n", 1},
        {{"--ver"}, "", "navrix: ambiguous option --ver.\n", 1},
    };
    for (const CliCase &c : cases)
    {
        expectRun(c);
    }
}

TEST(NavrixCli, InvalidCommandsEndWithStatusOne)
{
    const CliCase cases[] = {
        {{"--", "frobnicate", "1", "2"}, "Error: invalid command or arguments 'frobnicate 1 2'\n", "", 1},
        {{"--", "read-memory", "0x0"}, "Error: invalid command or arguments 'read-memory 0x0'\n", "", 1},
        {{"--", "Reset"}, "Error: invalid command or arguments 'Reset'\n", "", 1},
        // JSON mode keeps standard output for the document: the message goes to standard error.
        {{"-j", "--", "frobnicate", "1", "2"}, "", "Error: invalid command or arguments 'frobnicate 1 2'\n", 1},
        // The last of -V, -d and -j wins.
        {{"-V", "-j", "--", "frobnicate"}, "", "Error: invalid command or arguments 'frobnicate'\n", 1},
        {{"-j", "-V", "--", "frobnicate"}, "Error: invalid command or arguments 'frobnicate'\n", "", 1},
        // A security key is never echoed in the clear, also when it is refused.
        {{"--", "flash-security-disable", "A5C3E1F7B9D2846"},
         "Error: invalid command or arguments 'flash-security-disable ***************'\n", "", 1},
        // ... wherever it stands among the words.
        {{"--", "flash-security-disable", "x", "3C1D5E7F9A0B2C4D"},
         "Error: invalid command or arguments 'flash-security-disable * ****************'\n", "", 1},
        {{"--", "flash-security-disable", "3C1D5E7F9A0B2C4D", "3C1D"},
         "Error: invalid command or arguments 'flash-security-disable **************** ****'\n", "", 1},
        // Addresses and counts that are not whole numbers of at most 32 bits.
        {{"--", "write-memory", "abc", "app.bin"}, "Error: invalid command or arguments 'write-memory abc app.bin'\n",
         "", 1},
        {{"--", "flash-erase-region", "0x1000", "4k"},
         "Error: invalid command or arguments 'flash-erase-region 0x1000 4k'\n", "", 1},
        {{"--", "read-memory", "0x100000000", "16"},
         "Error: invalid command or arguments 'read-memory 0x100000000 16'\n", "", 1},
        {{"--", "execute", "0x1000x", "0", "0x20001000"},
         "Error: invalid command or arguments 'execute 0x1000x 0 0x20001000'\n", "", 1},
        {{"-b", "spi,0", "--", "reset"}, "Error: spi is not valid for option -b/--vantro.\n", "", 1},
        {{"-u", "0x1209,0x0010", "--", "reset"}, "Error: no USB HID device has the ids 0x1209:0x0010\n", "", 1},
        {{"-p", "/nonexistent/hidraw9", "--", "reset"},
         "Error: cannot open HID device /nonexistent/hidraw9: No such file or directory\n", "", 1},
        {{"-p", "/dev/null/hidraw0,57600", "--", "reset"},
         "Error: a HID device takes no speed or node id: -p /dev/null/hidraw0.\n<usage>", "", 1},
    };
    for (const CliCase &c : cases)
    {
        expectRun(c);
    }
}

TEST(NavrixCli, MissingCanInterfaceFailsToOpen)
{
    // "can" alone designates no interface at all; a host without CAN sockets says so too.
    const int canSocket = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    const std::string hint =
        canSocket < 0 ? "this host has no CAN support; for a serial port use -p /dev/ttyUSB0[,speed]\n" : "";
    if (canSocket >= 0)
    {
        close(canSocket);
    }
    ProcessResult r = navrix({"-p", "can", "--", "reset"});
    EXPECT_EQ("Cannot open Master Board\n" + hint, r.out);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(1, r.exitStatus);
}

TEST(NavrixCli, SilentSerialTargetFailsThePing)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ProcessResult r = navrix({"-p", pty.slavePath() + ",115200", "-t", "500", "--", "reset"});
    EXPECT_EQ("Error: Initial ping failure: No response received for ping command.\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.exitStatus);
    // Exactly one ping: the serial transport is pinged without retries. navrix has
    // ended, so everything it wrote is already queued.
    EXPECT_EQ((std::vector<uint8_t>{0x5A, 0xA6}), pty.readMaster(16, 0));
}

TEST(NavrixCli, InvalidNumbersAreRefusedBeforeAnythingIsSent)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ProcessResult r = navrix({"-p", pty.slavePath() + ",115200", "--", "flash-erase-region", "0x1000", "4k"});
    EXPECT_EQ("Error: invalid command or arguments 'flash-erase-region 0x1000 4k'\n", r.out);
    EXPECT_EQ(1, r.exitStatus);
    // navrix has ended, so anything it wrote, even a ping, would be queued by now.
    EXPECT_TRUE(pty.readMaster(16, 0).empty());
}

TEST(NavrixCli, InterruptWarnsAndExitsWith128PlusTheSignal)
{
    const std::string warning =
        "\nWarning: Operation canceled!\n- The target device must be reset before sending any further commands.\n";
    for (int sig : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(sig);
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        testsupport::BackgroundProcess run;
        ASSERT_TRUE(run.start({NAVRIX_BIN, "-p", pty.slavePath() + ",115200", "-t", "60000", "--", "reset"}));
        ASSERT_EQ((std::vector<uint8_t>{0x5A, 0xA6}), pty.readMaster(2, 30000));
        // Answer the ping, take the reset command frame and leave it unacknowledged:
        // navrix then waits for the target for up to a minute.
        std::vector<uint8_t> pingResponse = {0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00};
        uint16_t crc = crc16_compute(pingResponse.data(), static_cast<uint32_t>(pingResponse.size()));
        pingResponse.push_back(static_cast<uint8_t>(crc));
        pingResponse.push_back(static_cast<uint8_t>(crc >> 8));
        ASSERT_TRUE(pty.writeMaster(pingResponse));
        ASSERT_EQ(10u, pty.readMaster(10, 30000).size());
        run.signal(sig);
        // An interrupted run is never a success: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(128 + sig, run.wait(30000));
        const std::string out = run.drain(10000);
        ASSERT_GE(out.size(), warning.size()) << out;
        EXPECT_EQ(warning, out.substr(out.size() - warning.size()));
    }
}
} // namespace
