// navrix, navrix-flash and simtarget on real kernel serial drivers: the host on a
// USB serial adapter (ftdi_sio, /dev/ttyUSB0), the simulated target on a 16550
// UART (8250, /dev/ttyS1), the two wired back to back. The target's state files
// are the independent witness of what arrived; the adapter is unplugged through
// its USB "authorized" switch, as a user pulls the cable.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "BoardRecords.h"
#include "ImageFiles.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
using SteadyClock = std::chrono::steady_clock;

// Code runs many times slower in the virtual machine: every bound is generous.
const int kEventBoundMs = 30000;
const int kRunBoundMs = 180000;
// How long a run may take to end after its adapter is unplugged before the test
// calls it a hang; the figure measured is printed beside it.
const int kUnplugExitBoundMs = 2000;
const char kPacketTimeout[] = "20000";
const uint32_t kRamAddress = 0x1FFF8000;
// The FTDI adapter's USB vendor id.
const char kFtdiVendor[] = "0403";

std::string envOr(const char *name, const char *fallback)
{
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

const std::string &hostPort()
{
    static const std::string port = envOr("NAVRIX_SERIAL_HOST", "/dev/ttyUSB0");
    return port;
}

const std::string &targetPort()
{
    static const std::string port = envOr("NAVRIX_SERIAL_TARGET", "/dev/ttyS1");
    return port;
}

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string describe(const ProcessResult &result)
{
    return "status " + std::to_string(result.exitStatus) + (result.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + result.out + "--- stderr\n" + result.err;
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// Polls `done` every few milliseconds until it holds or the bound runs out.
template <typename Condition>
bool waitUntil(Condition done, int boundMs = kEventBoundMs)
{
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    while (!done())
    {
        if (SteadyClock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The adapter's USB "authorized" switches: writing 0 disconnects the driver at
// once, as pulling the cable does; 1 plugs it back in.
std::vector<std::string> adapterSwitches()
{
    std::vector<std::string> switches;
    const std::string root = "/sys/bus/usb/devices";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(root.c_str()), closedir);
    if (!dir)
    {
        return switches;
    }
    while (const dirent *entry = readdir(dir.get()))
    {
        const std::string device = root + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && readFile(device + "/idVendor").compare(0, 4, kFtdiVendor) == 0)
        {
            switches.push_back(device + "/authorized");
        }
    }
    return switches;
}

bool setAdapter(bool plugged)
{
    const std::vector<std::string> switches = adapterSwitches();
    for (const std::string &path : switches)
    {
        std::ofstream authorized(path);
        authorized << (plugged ? "1" : "0") << std::flush;
        if (!authorized)
        {
            return false;
        }
    }
    return !switches.empty();
}

// The adapter is back once its device opens again after enumeration.
bool adapterIsBack()
{
    return waitUntil([] {
        const int fd = open(hostPort().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
        {
            return false;
        }
        close(fd);
        return true;
    });
}

// A measured figure, printed and kept in NAVRIX_SERIAL_FIGURES when it names a
// file, so that the tier's runner can report it after a passing run too.
void recordFigure(const std::string &line)
{
    printf("[ measured ] %s\n", line.c_str());
    const char *path = getenv("NAVRIX_SERIAL_FIGURES");
    if (path && *path)
    {
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

class SerialTier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!exists(hostPort()) || !exists(targetPort()))
        {
            GTEST_SKIP() << "no real serial line " << hostPort() << " <-> " << targetPort()
                         << " here; tests/serial/run-serial-tier runs these tests in a virtual machine";
        }
    }

    void TearDown() override
    {
        // A test that failed with the adapter unplugged leaves it plugged for the next.
        if (exists(hostPort()) || adapterSwitches().empty())
        {
            return;
        }
        setAdapter(true);
        adapterIsBack();
    }

    // simtarget on the UART, ready once its event log says it is listening.
    void startTarget(int speed = 115200, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {SIMTARGET_BIN, "--device", targetPort() + "," + std::to_string(speed),
                                         "--state", stateDir(), "--log", eventLog()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_target.start(args, m_dir.file("simtarget.stderr")));
        ASSERT_TRUE(waitForEvent("listening device=" + targetPort()))
            << readFile(m_dir.file("simtarget.stderr"));
    }

    bool waitForEvent(const std::string &event)
    {
        return waitUntil([&] { return contains(events(), event); });
    }

    std::string events() const { return readFile(eventLog()); }
    std::string eventLog() const { return m_dir.file("events.log"); }
    std::string stateDir() const { return m_dir.file("state"); }
    std::string ram(size_t count) const { return readFile(stateDir() + "/ram.bin").substr(0, count); }

    std::vector<std::string> navrixArgs(const std::vector<std::string> &command, int speed = 115200,
                                        const std::vector<std::string> &options = {}) const
    {
        std::vector<std::string> args = {NAVRIX_BIN, "-p", hostPort() + "," + std::to_string(speed), "-t",
                                         kPacketTimeout};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    ProcessResult navrix(const std::vector<std::string> &command, int speed = 115200,
                         const std::vector<std::string> &options = {})
    {
        return runProcess(navrixArgs(command, speed, options), kRunBoundMs, m_dir.path());
    }

    std::vector<std::string> flashArgs(const std::string &image, const std::vector<std::string> &options = {}) const
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN, "-p", hostPort() + ",115200", "-t", kPacketTimeout};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image);
        return args;
    }

    // 64 KiB written to the target's RAM and read back, both compared with the file sent.
    void roundTrip(const std::string &content, int speed)
    {
        const std::string sent = m_dir.file("sent.bin");
        const std::string back = m_dir.file("back.bin");
        writeFile(sent, content);
        const std::string size = std::to_string(content.size());
        ProcessResult write = navrix({"write-memory", hex32(kRamAddress), sent}, speed);
        ASSERT_EQ(0, write.exitStatus) << describe(write);
        EXPECT_EQ(content, ram(content.size())) << "the target's RAM differs from the bytes sent";
        ProcessResult read = navrix({"read-memory", hex32(kRamAddress), size, back}, speed);
        ASSERT_EQ(0, read.exitStatus) << describe(read);
        EXPECT_TRUE(readFile(back) == content) << "the bytes read back differ from the bytes sent";
    }

    TempDir m_dir;
    BackgroundProcess m_target;
};

TEST_F(SerialTier, GetPropertyIsAnsweredOverTheRealLine)
{
    startTarget();
    ProcessResult run = navrix({"get-property", "current-version"});
    EXPECT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_TRUE(contains(run.out, "Response status = 0 (0x0) Success.\n")) << describe(run);
    EXPECT_TRUE(contains(events(), "command tag=0x7 ")) << events();
}

class SerialSpeed : public SerialTier, public ::testing::WithParamInterface<int>
{
};

TEST_P(SerialSpeed, SixtyFourKiBAreWrittenAndReadBackEqual)
{
    startTarget(GetParam());
    roundTrip(testsupport::randomText(64 * 1024, 11), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialSpeed, ::testing::Values(115200, 57600));

TEST_F(SerialTier, BytesACookedTerminalWouldTranslateSurviveBothWays)
{
    // Carriage return, line feed, XON, XOFF, interrupt, suspend, delete, NUL and 0xFF:
    // each one a cooked line would turn into another byte, a signal or nothing.
    const std::string cooked = {'\x0D', '\x0A', '\x11', '\x13', '\x03', '\x1A', '\x7F', '\x00', '\xFF'};
    std::string payload;
    while (payload.size() < 64 * 1024)
    {
        payload += cooked;
    }
    payload.resize(64 * 1024);
    startTarget();
    roundTrip(payload, 115200);
}

TEST_F(SerialTier, NavrixFlashProgramsAndVerifiesAHexImage)
{
    const std::vector<ImageChunk> image = {{0x8000, testsupport::randomBytes(20000, 12)},
                                           {0x20000, testsupport::randomBytes(1024, 13)}};
    writeFile(m_dir.file("image.hex"), testsupport::intelHex(image));
    startTarget();
    ProcessResult run = runProcess(flashArgs(m_dir.file("image.hex")), kRunBoundMs, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_TRUE(contains(run.out, "Success: 21024 bytes written and verified.\n")) << describe(run);
    const std::string flash = readFile(stateDir() + "/flash.bin");
    for (const ImageChunk &chunk : image)
    {
        ASSERT_GE(flash.size(), chunk.address + chunk.bytes.size());
        EXPECT_TRUE(flash.compare(chunk.address, chunk.bytes.size(),
                                  std::string(chunk.bytes.begin(), chunk.bytes.end())) == 0)
            << "flash at " << hex32(chunk.address);
    }
}

TEST_F(SerialTier, AGangRunProgramsTheTargetOnTheRealLineBesideOneOnAPseudoTerminal)
{
    const std::vector<ImageChunk> image = {{0x8000, testsupport::randomBytes(8192, 14)}};
    writeFile(m_dir.file("image.hex"), testsupport::intelHex(image));
    startTarget();
    SimTarget other(SIMTARGET_BIN, m_dir.file("other-state"));
    ASSERT_TRUE(other.start());
    std::vector<std::string> args = flashArgs(m_dir.file("image.hex"), {"-p", other.port() + ",115200"});
    ProcessResult run = runProcess(args, kRunBoundMs, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_TRUE(contains(run.out, "Summary of 2 targets:\n")) << describe(run);
    const std::string bytes(image[0].bytes.begin(), image[0].bytes.end());
    for (const std::string &state : {stateDir(), m_dir.file("other-state")})
    {
        const std::string flash = readFile(state + "/flash.bin");
        ASSERT_GE(flash.size(), 0x8000u + bytes.size()) << state;
        EXPECT_TRUE(flash.compare(0x8000, bytes.size(), bytes) == 0) << state;
    }
}

TEST_F(SerialTier, APortInUseRefusesEverySecondProgramAtOnceAndTheFirstRunEndsIntact)
{
    startTarget();
    const std::string content = testsupport::randomText(64 * 1024, 15);
    writeFile(m_dir.file("sent.bin"), content);
    BackgroundProcess first;
    ASSERT_TRUE(first.start(navrixArgs({"write-memory", hex32(kRamAddress), m_dir.file("sent.bin")}),
                            m_dir.file("first.stderr")));
    ASSERT_TRUE(waitForEvent("data-frame")) << events();

    const std::string busyHost = "Error: serial port " + hostPort() + " is in use by another process\n";
    const std::string busyTarget = "Error: serial port " + targetPort() + " is in use by another process\n";
    writeFile(m_dir.file("image.hex"), testsupport::intelHex({{0x8000, testsupport::randomBytes(256, 16)}}));
    struct Second
    {
        const char *what;
        std::vector<std::string> args;
        std::string message;
    };
    const Second seconds[] = {
        {"navrix on the host's port", navrixArgs({"get-property", "1"}), busyHost},
        {"navrix-flash on the host's port", flashArgs(m_dir.file("image.hex")), busyHost},
        {"navrix on the port simtarget serves",
         {NAVRIX_BIN, "-p", targetPort() + ",115200", "--", "get-property", "1"},
         busyTarget},
        {"a second simtarget",
         {SIMTARGET_BIN, "--device", targetPort() + ",115200", "--state", m_dir.file("state2")},
         "simtarget: error: " + targetPort() + " is in use by another process\n"},
    };
    for (const Second &second : seconds)
    {
        SCOPED_TRACE(second.what);
        ProcessResult run = runProcess(second.args, kRunBoundMs, m_dir.path());
        EXPECT_EQ(1, run.exitStatus) << describe(run);
        EXPECT_TRUE(contains(run.err, second.message)) << describe(run);
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(0, first.wait(kRunBoundMs)) << readFile(m_dir.file("first.stderr"));
    EXPECT_EQ(content, ram(content.size())) << "the first run's bytes were disturbed";
}

struct UnplugCase
{
    const char *name;
    const char *cutEvent; // in the target's log once the transfer is under way
    int status;
    const char *stage; // navrix-flash's stage in the message; empty for navrix
};

void PrintTo(const UnplugCase &c, std::ostream *out)
{
    *out << c.name;
}

class Unplug : public SerialTier, public ::testing::WithParamInterface<UnplugCase>
{
};

TEST_P(Unplug, EndsTheRunAtOnceWithTheWentAwayErrorAndTheNextRunAfterReplugSucceeds)
{
    const UnplugCase &c = GetParam();
    ASSERT_FALSE(adapterSwitches().empty()) << "no FTDI adapter in /sys/bus/usb/devices";
    startTarget();
    const std::string content = testsupport::randomText(64 * 1024, 17);
    writeFile(m_dir.file("sent.bin"), content);
    writeFile(m_dir.file("image.hex"), testsupport::intelHex({{0x10000, std::vector<uint8_t>(content.begin(), content.end())}}));
    std::vector<std::string> args;
    const std::string name = c.name;
    if (name == "write")
    {
        args = navrixArgs({"write-memory", hex32(kRamAddress), m_dir.file("sent.bin")});
    }
    else if (name == "read")
    {
        args = navrixArgs({"read-memory", hex32(kRamAddress), "65536", m_dir.file("back.bin")});
    }
    else
    {
        args = flashArgs(m_dir.file("image.hex"));
    }
    // The longest packet time-out there is: only noticing the unplug can end the run.
    args[4] = "4294967295";
    BackgroundProcess run;
    ASSERT_TRUE(run.start(args, m_dir.file("run.stderr")));
    ASSERT_TRUE(waitForEvent(c.cutEvent)) << events();

    const SteadyClock::time_point unplugged = SteadyClock::now();
    ASSERT_TRUE(setAdapter(false));
    const int status = run.wait(kRunBoundMs);
    const long long exitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - unplugged).count();
    recordFigure(std::string("unplug mid-") + c.name + ": the run ended " + std::to_string(exitMs) +
                 " ms after the unplug");

    const std::string err = readFile(m_dir.file("run.stderr"));
    const std::string out = run.drain(1000);
    EXPECT_EQ(c.status, status) << out << err;
    EXPECT_LT(exitMs, kUnplugExitBoundMs) << "a hang, not the end of a run";
    const std::string lost = "Error: serial device " + hostPort() + " went away";
    if (name == "read")
    {
        // The partial file stays, and the message counts exactly the bytes it holds.
        const std::string back = m_dir.file("back.bin");
        const std::string held = readFile(back);
        EXPECT_LT(held.size(), content.size());
        EXPECT_TRUE(contains(out + err, lost + "\nThe output file '" + back + "' holds the first " +
                                            std::to_string(held.size()) + " bytes read.\n"))
            << out << err;
    }
    else if (*c.stage == '\0')
    {
        EXPECT_TRUE(contains(out + err, lost + "\n")) << out << err;
    }
    else
    {
        EXPECT_TRUE(contains(err, lost + " during " + c.stage + " at 0x000")) << err;
        EXPECT_TRUE(contains(err, "; the target's flash content is unknown\n")) << err;
    }

    ASSERT_TRUE(setAdapter(true));
    ASSERT_TRUE(adapterIsBack()) << hostPort() << " did not come back";
    ProcessResult next = navrix({"get-property", "1"});
    EXPECT_EQ(0, next.exitStatus) << describe(next);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Unplug,
                         ::testing::Values(UnplugCase{"write", "data-frame", 1, ""},
                                           UnplugCase{"read", "data-sent", 1, ""},
                                           UnplugCase{"flash", "data-frame", 20, "write"}),
                         [](const ::testing::TestParamInfo<UnplugCase> &info) { return std::string(info.param.name); });

TEST_F(SerialTier, TheAdapterTakesOddRatesAndNavrixRefusesOnesItsDriverCannotMake)
{
    startTarget();
    // The emulated line is not paced, so a host at a rate near the target's still talks to it.
    for (int speed : {115201, 250000, 76800})
    {
        SCOPED_TRACE(speed);
        ProcessResult run = navrix({"get-property", "1"}, speed);
        EXPECT_EQ(0, run.exitStatus) << describe(run);
        EXPECT_FALSE(contains(run.out + run.err, "Warning")) << describe(run);
    }
    const size_t before = events().size();
    ProcessResult tooFast = navrix({"get-property", "1"}, 12000000);
    EXPECT_EQ(1, tooFast.exitStatus) << describe(tooFast);
    EXPECT_TRUE(contains(tooFast.out + tooFast.err, "Error: serial port " + hostPort() + " cannot run at 12000000 baud: its driver set "))
        << describe(tooFast);
    EXPECT_FALSE(contains(events().substr(before), "ping")) << "nothing is sent at a rate the line does not run at";
}

TEST_F(SerialTier, TheUartRefusesRatesAboveItsClockForNavrixAndSimtargetAlike)
{
    ProcessResult host = runProcess({NAVRIX_BIN, "-p", targetPort() + ",230400", "--", "get-property", "1"},
                                    kRunBoundMs, m_dir.path());
    EXPECT_EQ(1, host.exitStatus) << describe(host);
    EXPECT_TRUE(contains(host.out + host.err, "Error: serial port " + targetPort() + " cannot run at 230400 baud"))
        << describe(host);

    ProcessResult target = runProcess(
        {SIMTARGET_BIN, "--device", targetPort() + ",230400", "--state", stateDir()}, kRunBoundMs, m_dir.path());
    EXPECT_EQ(1, target.exitStatus) << describe(target);
    EXPECT_TRUE(contains(target.err, "simtarget: error: cannot run " + targetPort() + " at 230400 baud"))
        << describe(target);

    // At the UART's own top rate simtarget serves it.
    startTarget(115200);
}

TEST_F(SerialTier, TheLatencyTimerIsReadFromTheRealAttributeAndWarnedAboutOnlyWhenSlow)
{
    const std::string base = hostPort().substr(hostPort().rfind('/') + 1);
    const std::string attribute = "/sys/bus/usb-serial/devices/" + base + "/latency_timer";
    ASSERT_TRUE(exists(attribute)) << "the adapter has no latency timer to read";
    ASSERT_EQ("0", readFile(attribute).substr(0, 1)) << "the emulated adapter's timer reads 0";
    startTarget();

    ProcessResult fast = navrix({"get-property", "1"});
    EXPECT_EQ(0, fast.exitStatus) << describe(fast);
    EXPECT_FALSE(contains(fast.out + fast.err, "latency timer")) << describe(fast);

    // The same adapter behind a sysfs tree whose timer is at the usual 16 ms.
    const std::string sysfs = m_dir.file("sys");
    const std::string fake = sysfs + "/bus/usb-serial/devices/" + base;
    ASSERT_EQ(0, system(("mkdir -p '" + fake + "'").c_str()));
    writeFile(fake + "/latency_timer", "16\n");
    std::vector<std::string> args = {"/usr/bin/env", "NAVRIX_SYSFS_ROOT=" + sysfs};
    const std::vector<std::string> run = navrixArgs({"get-property", "1"});
    args.insert(args.end(), run.begin(), run.end());
    ProcessResult slow = runProcess(args, kRunBoundMs, m_dir.path());
    EXPECT_EQ(0, slow.exitStatus) << describe(slow);
    EXPECT_TRUE(contains(slow.out + slow.err, "Warning: " + hostPort() +
                                                  " has a USB latency timer of 16 ms; each packet waits for it. Set "
                                                  "it to 1 (echo 1 > " + fake + "/latency_timer)"))
        << describe(slow);
}

TEST_F(SerialTier, NavrixFlashListsTheAdapterAndTheUartFromTheKernel)
{
    const ProcessResult list = runProcess({NAVRIX_FLASH_BIN, "--list"}, kRunBoundMs);
    ASSERT_EQ(0, list.exitStatus) << describe(list);
    EXPECT_TRUE(contains(list.out, hostPort() + ": serial, driver ftdi_sio, USB " + kFtdiVendor + ":6001"))
        << list.out;
    EXPECT_TRUE(contains(list.out, ", latency timer ")) << list.out;
    // The UART's line names the UART's own driver, not the serial core's port layer
    // that kernels from 6.5 put between the two.
    const size_t uart = list.out.find(targetPort() + ": serial");
    ASSERT_NE(std::string::npos, uart) << list.out;
    const std::string uartLine = list.out.substr(uart, list.out.find('\n', uart) - uart);
    EXPECT_TRUE(contains(uartLine, ", driver ")) << uartLine;
    EXPECT_FALSE(contains(uartLine, ", driver port")) << uartLine;
}

// The FTDI driver takes DTR and RTS and reads them back as set, though the emulated
// line carries them to nothing: unlike on a pseudo-terminal, --enter and --leave run,
// and the run between them goes on as usual over the port they drove.
TEST_F(SerialTier, NavrixFlashDrivesTheAdaptersModemLinesAroundARun)
{
    const std::vector<uint8_t> app = testsupport::randomBytes(2048, 15);
    writeFile(m_dir.file("app.bin"), std::string(app.begin(), app.end()));
    startTarget();
    ProcessResult run = runProcess(flashArgs(m_dir.file("app.bin"), {"-V", "--address", "0x8000", "--enter",
                                                                     "dtr=1,rts=0", "--leave", "rts=1,wait=20,rts=0"}),
                                   kRunBoundMs, m_dir.path());
    ASSERT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_TRUE(contains(run.out, "Success: 2048 bytes written and verified.\n")) << describe(run);
    EXPECT_TRUE(contains(run.err, "--enter: drove the lines of " + hostPort() + "\n")) << describe(run);
    EXPECT_TRUE(contains(run.err, "--leave: drove the lines of " + hostPort() + "\n")) << describe(run);
    const std::string flash = readFile(stateDir() + "/flash.bin");
    ASSERT_GE(flash.size(), 0x8000u + app.size());
    EXPECT_TRUE(flash.compare(0x8000, app.size(), std::string(app.begin(), app.end())) == 0);
}

TEST_F(SerialTier, NavrixFlashUnlocksProgramsAndReadsBackOverTheRealLine)
{
    const char key[] = "3C5A7E91D2B4F608";
    startTarget(115200, {"--secure", "--key", key});
    const std::vector<uint8_t> app = testsupport::randomBytes(4096, 14);
    writeFile(m_dir.file("app.bin"), std::string(app.begin(), app.end()));
    writeFile(m_dir.file("key.txt"), std::string(key) + "\n");
    ProcessResult program = runProcess(
        flashArgs(m_dir.file("app.bin"), {"-d", "--unlock-key", m_dir.file("key.txt"), "--address", "0x8000"}),
        kRunBoundMs, m_dir.path());
    ASSERT_EQ(0, program.exitStatus) << describe(program);
    EXPECT_TRUE(contains(program.err, " 06 00 00 02 ** ** ** ** ** ** ** **]\n")) << "the key masked in the trace";
    for (const char *form : {"3c5a7e91", "d2b4f608", "91 7e 5a 3c", "08 f6 b4 d2"})
    {
        EXPECT_FALSE(contains(program.out + program.err, form)) << form;
    }
    const std::string back = m_dir.file("back.hex");
    ProcessResult read = runProcess({NAVRIX_FLASH_BIN, "-p", hostPort() + ",115200", "-t", kPacketTimeout, "--read",
                                     back, "--address", "0x8000", "--size", "4096"},
                                    kRunBoundMs, m_dir.path());
    ASSERT_EQ(0, read.exitStatus) << describe(read);
    // Intel HEX by the name: the first record holds the first 16 bytes written.
    std::string record = ":10800000";
    for (size_t i = 0; i < 16; ++i)
    {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", app[i]);
        record += hex;
    }
    EXPECT_EQ(0u, readFile(back).find(record)) << readFile(back).substr(0, 100);
}
// The adapter's USB ids as --list shows them and --match takes them: "0403:6001".
std::string adapterIds()
{
    const std::vector<std::string> switches = adapterSwitches();
    if (switches.empty())
    {
        return std::string();
    }
    const std::string device = switches[0].substr(0, switches[0].rfind('/'));
    return readFile(device + "/idVendor").substr(0, 4) + ":" + readFile(device + "/idProduct").substr(0, 4);
}

// The JSON lines of a running navrix-flash --watch -j, read as they come and kept.
class WatchEvents
{
public:
    explicit WatchEvents(BackgroundProcess &watch) : m_watch(watch) {}

    // The next event of `kind` (on `port`, when one is named) after the last one
    // waited for; null when the bound ran out or the watch ended first.
    Json::Value waitFor(const std::string &kind, const std::string &port = "")
    {
        for (;;)
        {
            for (; m_next < m_seen.size(); ++m_next)
            {
                const Json::Value &event = m_seen[m_next];
                if (event["event"].asString() == kind && (port.empty() || event["port"].asString() == port))
                {
                    return m_seen[m_next++];
                }
            }
            std::string line;
            if (!m_watch.readLine(line, kEventBoundMs))
            {
                return Json::Value();
            }
            Json::Value event;
            Json::CharReaderBuilder builder;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &event, nullptr) && event.isObject())
                << line;
            m_seen.push_back(event);
        }
    }

    // How many events of `kind` came from index `from` on.
    size_t count(const std::string &kind, size_t from) const
    {
        size_t n = 0;
        for (size_t i = from; i < m_seen.size(); ++i)
        {
            n += m_seen[i]["event"].asString() == kind ? 1 : 0;
        }
        return n;
    }
    size_t seen() const { return m_seen.size(); }
    std::string all() const
    {
        std::string text;
        for (const Json::Value &event : m_seen)
        {
            Json::StreamWriterBuilder builder;
            builder["indentation"] = "";
            text += Json::writeString(builder, event) + "\n";
        }
        return text;
    }

private:
    BackgroundProcess &m_watch;
    std::vector<Json::Value> m_seen;
    size_t m_next = 0;
};


// Board i's unique id, as simtarget answers property 18 and as the record shows it.
std::string watchedIdProperty(unsigned board)
{
    char text[80];
    std::snprintf(text, sizeof(text), "18=0x5E41A%03X,0x0BADCAFE,0x13572468,0x%08X", board, board * 11);
    return text;
}

std::string watchedId(unsigned board)
{
    char text[64];
    std::snprintf(text, sizeof(text), "5E41A%03X-0BADCAFE-13572468-%08X", board, board * 11);
    return text;
}

// A production line on the real adapter: the watch runs on, and each time the
// adapter is plugged in there is a new board behind it (a new simtarget with its
// own unique id on the UART). Each board is programmed once while it stays plugged
// in, gets the next serial number in its flash and one record in the log.
TEST_F(SerialTier, WatchModeProgramsEachBoardPluggedInOnceWithTheNextSerialNumber)
{
    const unsigned kBoards = 3;
    const uint32_t kFirstNumber = 100;
    const uint32_t kSerialAddress = 0x7000;
    const std::string ids = adapterIds();
    ASSERT_FALSE(ids.empty()) << "no FTDI adapter in /sys/bus/usb/devices";
    writeFile(m_dir.file("image.hex"), testsupport::intelHex({{0x8000, testsupport::randomBytes(4096, 21)}}));
    const std::string counter = m_dir.file("counter");
    const std::string log = m_dir.file("boards.log");
    writeFile(counter, std::to_string(kFirstNumber) + "\n");

    // Unplugged before the watch starts, so that the first board is a plug-in too.
    ASSERT_TRUE(setAdapter(false));
    ASSERT_TRUE(waitUntil([] { return !exists(hostPort()); })) << hostPort() << " stayed after the unplug";
    BackgroundProcess watch;
    ASSERT_TRUE(watch.start({NAVRIX_FLASH_BIN, "--watch", "--match", ids + ",115200", "-t", kPacketTimeout, "-j",
                             "--log", log, "--serial-number", counter + ":" + hex32(kSerialAddress),
                             m_dir.file("image.hex")},
                            m_dir.file("watch.stderr")));
    WatchEvents events(watch);
    ASSERT_FALSE(events.waitFor("watching").isNull()) << readFile(m_dir.file("watch.stderr"));

    for (unsigned board = 0; board < kBoards; ++board)
    {
        const std::string state = m_dir.file("board" + std::to_string(board));
        const std::string boardLog = state + ".events.log";
        BackgroundProcess target;
        ASSERT_TRUE(target.start({SIMTARGET_BIN, "--device", targetPort() + ",115200", "--state", state, "--log",
                                  boardLog, "--property", watchedIdProperty(board)},
                                 state + ".stderr"));
        ASSERT_TRUE(waitUntil([&] { return contains(readFile(boardLog), "listening device=" + targetPort()); }))
            << readFile(state + ".stderr");

        const size_t cycleFrom = events.seen();
        const SteadyClock::time_point plugged = SteadyClock::now();
        ASSERT_TRUE(setAdapter(true));
        // The board's event log is the witness on the wire: the ping first, then the first command.
        ASSERT_TRUE(waitUntil([&] { return contains(readFile(boardLog), "\nping\n"); }))
            << "board " << board << " was never pinged\n" << events.all() << readFile(m_dir.file("watch.stderr"));
        const long long toPing =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - plugged).count();
        ASSERT_TRUE(waitUntil([&] { return contains(readFile(boardLog), "\ncommand tag="); }));
        const long long toCommand =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - plugged).count();
        recordFigure("watch, board " + std::to_string(board + 1) + ": pinged " + std::to_string(toPing) +
                     " ms and its first command " + std::to_string(toCommand) +
                     " ms after the plug-in (authorized=1)");

        const Json::Value finished = events.waitFor("finished", hostPort());
        ASSERT_FALSE(finished.isNull()) << events.all() << readFile(m_dir.file("watch.stderr"));
        EXPECT_EQ("passed", finished["result"].asString()) << finished;
        EXPECT_EQ(watchedId(board), finished["uniqueId"].asString()) << finished;

        ASSERT_TRUE(setAdapter(false));
        ASSERT_FALSE(events.waitFor("vanished", hostPort()).isNull()) << events.all();
        // Between the plug-in and the pull-out, one start and one session on the board.
        EXPECT_EQ(1u, events.count("started", cycleFrom)) << events.all();
        // write-memory of the image's start: once per programming.
        const std::string imageWrite = "command tag=0x4 flags=0x1 params=0x8000,";
        size_t writes = 0;
        const std::string boardEvents = readFile(boardLog);
        for (size_t at = boardEvents.find(imageWrite); at != std::string::npos;
             at = boardEvents.find(imageWrite, at + 1))
        {
            ++writes;
        }
        EXPECT_EQ(1u, writes) << "board " << board << " programmed " << writes << " times";
        target.stop();
    }

    watch.signal(SIGINT);
    const Json::Value summary = events.waitFor("summary");
    EXPECT_EQ(0, watch.wait(kRunBoundMs)) << events.all() << readFile(m_dir.file("watch.stderr"));
    ASSERT_FALSE(summary.isNull()) << events.all();
    EXPECT_EQ(kBoards, summary["passed"].asUInt()) << summary;
    EXPECT_EQ(0u, summary["failed"].asUInt()) << summary;

    const std::vector<Json::Value> records = testsupport::boardLogRecords(readFile(log));
    ASSERT_EQ(kBoards, records.size()) << readFile(log);
    for (unsigned board = 0; board < kBoards; ++board)
    {
        const Json::Value &record = records[board];
        EXPECT_EQ("passed", record["result"].asString()) << record;
        EXPECT_EQ(hostPort(), record["port"].asString()) << record;
        EXPECT_EQ(ids, record["usb"]["vendorProduct"].asString()) << record;
        EXPECT_EQ(watchedId(board), record["uniqueId"].asString()) << record;
        EXPECT_EQ(kFirstNumber + board, record["serialNumber"].asUInt()) << record;
        // The number is in the board's own flash, little-endian at its place.
        const std::string flash = readFile(m_dir.file("board" + std::to_string(board)) + "/flash.bin");
        ASSERT_GE(flash.size(), kSerialAddress + 4) << "board " << board;
        uint32_t word = 0;
        for (int b = 3; b >= 0; --b)
        {
            word = (word << 8) | static_cast<uint8_t>(flash[kSerialAddress + b]);
        }
        EXPECT_EQ(kFirstNumber + board, word) << "board " << board;
    }
    EXPECT_EQ(std::to_string(kFirstNumber + kBoards) + "\n", readFile(counter));
}
} // namespace
