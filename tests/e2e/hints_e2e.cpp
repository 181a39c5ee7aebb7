// The extra line navrix prints after a message that would leave a user stuck: a host
// without CAN sockets, and a USB serial adapter whose latency timer slows every packet.
#include <gtest/gtest.h>

#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestText.h"

using namespace testsupport;

namespace
{

std::string describe(const ProcessResult &result)
{
    return "exit " + std::to_string(result.exitStatus) + "\n--- out:\n" + result.out + "--- err:\n" + result.err;
}

bool hostHasCanSockets()
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

TEST(CanHint, HostWithoutCanSocketsPointsToTheSerialPort)
{
    if (hostHasCanSockets())
    {
        GTEST_SKIP() << "this host has CAN sockets";
    }
    const ProcessResult result = runProcess({NAVRIX_BIN, "--", "get-property", "1"});
    EXPECT_EQ(1, result.exitStatus) << describe(result);
    EXPECT_EQ("Socket creation failed: Address family not supported by protocol\n", result.err);
    EXPECT_EQ("Cannot open Master Board\n"
              "this host has no CAN support; for a serial port use -p /dev/ttyUSB0[,speed]\n",
              result.out);

    // In JSON mode standard output carries the document only, and there is none.
    const ProcessResult json = runProcess({NAVRIX_BIN, "-j", "--", "get-property", "1"});
    EXPECT_EQ(1, json.exitStatus) << describe(json);
    EXPECT_EQ("", json.out);
}

// Sets an environment variable for the runs of one test.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const std::string &value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { unsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
};

TEST(LatencyHint, UsbAdapterWithASlowTimerIsNamedWithTheFileThatSetsIt)
{
    ASSERT_STRNE("", SIMTARGET_BIN) << "this build has no simtarget";
    TempDir dir;
    SimTarget target(SIMTARGET_BIN, dir.file("state"));
    ASSERT_TRUE(target.start());
    // The simulated target's line is /dev/pts/N: a fake sysfs gives "N" a latency timer,
    // and a link stands for the name a user would type, as under /dev/serial/by-id.
    const std::string device = target.port().substr(target.port().rfind('/') + 1);
    const std::string sysfs = dir.file("sys");
    const std::string timerFile = sysfs + "/bus/usb-serial/devices/" + device + "/latency_timer";
    std::filesystem::create_directories(sysfs + "/bus/usb-serial/devices/" + device);
    const std::string link = dir.file("usb-FTDI_FT232R_A1B2C3-if00-port0");
    ASSERT_EQ(0, symlink(target.port().c_str(), link.c_str()));
    ScopedEnvironment root("NAVRIX_SYSFS_ROOT", sysfs);

    struct Case
    {
        std::string timer;
        std::string port;
        std::string warning;
    };
    const Case cases[] = {
        {"16\n", target.port() + ",115200",
         "Warning: " + target.port() + " has a USB latency timer of 16 ms; each packet waits for it. Set it to 1 (echo 1 > " +
             timerFile + ") for up to 4x faster transfers\n"},
        {"16\n", link + ",230400",
         "Warning: " + link + " has a USB latency timer of 16 ms; each packet waits for it. Set it to 1 (echo 1 > " +
             timerFile + ") for up to 8x faster transfers\n"},
        {"1\n", target.port() + ",115200", ""},
    };
    for (const Case &c : cases)
    {
        testsupport::writeFile(timerFile, c.timer);
        const ProcessResult result = runProcess({NAVRIX_BIN, "-p", c.port, "--", "get-property", "1"});
        EXPECT_EQ(0, result.exitStatus) << describe(result);
        EXPECT_EQ(c.warning + "Ping responded in 1 attempt(s)\n", result.out.substr(0, result.out.find("Inject")))
            << describe(result);
        EXPECT_TRUE(contains(result.out, "Current Version = ")) << describe(result);
        EXPECT_EQ("", result.err);
    }
}
} // namespace
