// navrix-flash on a real kernel CAN stack: --list finds the CAN interfaces (and,
// in a machine with a USB serial adapter, the adapter) in the kernel's own sysfs,
// and the update sequence (unlock, program, read back, secure-boot file, the mass
// erase that clears security) runs against simtarget on the bus.
#include <gtest/gtest.h>

#include <json/json.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ImageFiles.h"
#include "Process.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
const int kEventBoundMs = 30000;
// Bounds a whole run of the program, while kEventBoundMs bounds only the wait for a target to
// start listening.
const int kRunBoundMs = 300000;
const char kPacketTimeout[] = "20000";
// Given both to the target on its command line and to the flash tool in a key file, so the two
// sides agree. The trace check further down spells out the same digits by hand and has to change
// with it.
const char kKey[] = "3C5A7E91D2B4F608";

std::string busInterface()
{
    const char *name = getenv("NAVRIX_CAN_IF");
    return name && *name ? name : "vcan0";
}

std::string describe(const ProcessResult &result)
{
    return "exit " + std::to_string(result.exitStatus) + "\nstdout:\n" + result.out + "stderr:\n" + result.err;
}

TEST(FlashListOnCan, ListsTheCanInterfacesAndAUsbSerialAdapterFromTheKernel)
{
    const std::string name = busInterface();
    if (if_nametoindex(name.c_str()) == 0)
    {
        GTEST_SKIP() << "no CAN interface " << name;
    }
    const ProcessResult text = runProcess({NAVRIX_FLASH_BIN, "--list"}, kRunBoundMs);
    ASSERT_EQ(0, text.exitStatus) << describe(text);
    // The line break is part of the expected text, so nothing may follow "up" on that line.
    EXPECT_TRUE(contains(text.out, name + ": CAN, up\n")) << text.out;

    const ProcessResult json = runProcess({NAVRIX_FLASH_BIN, "--list", "-j"}, kRunBoundMs);
    ASSERT_EQ(0, json.exitStatus) << describe(json);
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(json.out, document)) << json.out;
    bool found = false;
    // The machine may have other CAN interfaces, so the entry is searched for and not expected at
    // a fixed place. If the document has no "can" list, the loop does not run and found stays
    // false.
    for (const Json::Value &can : document["can"])
    {
        found = found || (can["interface"].asString() == name && can["up"].asBool());
    }
    EXPECT_TRUE(found) << json.out;

    // The machine of the serial tier has an FTDI adapter; this one may not.
    if (::access("/sys/class/tty/ttyUSB0/device", F_OK) == 0)
    {
        EXPECT_TRUE(contains(text.out, "/dev/ttyUSB0: serial, driver ftdi_sio, USB 0403:6001")) << text.out;
    }
}

// Runs one simulated target as node 9, the node that flash() addresses, so the two numbers must
// change together. The directory is declared before the target process and is therefore destroyed
// after it.
class FlashOnCan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (if_nametoindex(m_name.c_str()) == 0)
        {
            GTEST_SKIP() << "no CAN interface " << m_name;
        }
    }

    void TearDown() override
    {
        // A skipped test, or one whose target did not start, has nothing to stop.
        if (m_target.running())
        {
            m_target.stop();
        }
    }

    // A fatal assertion in here only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    void startTarget(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = {SIMTARGET_BIN, "--can", m_name, "--node", "9", "--state", m_dir.file("state"),
                                         "--log", m_dir.file("events.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_target.start(args, m_dir.file("simtarget.err")));
        // A frame sent before the target has bound its socket would be lost, so no test goes on
        // until the target has logged that it is listening.
        ASSERT_TRUE(waitForText(m_dir.file("events.log"), "listening can=", kEventBoundMs))
            << readFile(m_dir.file("simtarget.err"));
    }

    ProcessResult flash(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN, "-p", m_name + ",9", "-t", kPacketTimeout};
        args.insert(args.end(), options.begin(), options.end());
        return runProcess(args, kRunBoundMs, m_dir.path());
    }

    const std::string m_name = busInterface();
    TempDir m_dir;
    BackgroundProcess m_target;
};

// The three runs share one target process and their order matters: the read fetches what the first
// run programmed. Only the first run is given the key.
TEST_F(FlashOnCan, UnlocksProgramsReadsBackAndSendsASecureBootFile)
{
    ASSERT_NO_FATAL_FAILURE(startTarget({"--secure", "--key", kKey}));
    const std::vector<uint8_t> app = testsupport::randomBytes(2048, 41);
    testsupport::writeFile(m_dir.file("app.bin"), std::string(app.begin(), app.end()));
    testsupport::writeFile(m_dir.file("key.txt"), std::string(kKey) + "\n");

    const ProcessResult program =
        flash({"-d", "--unlock-key", m_dir.file("key.txt"), "--address", "0x8000", m_dir.file("app.bin")});
    ASSERT_EQ(0, program.exitStatus) << describe(program);
    EXPECT_TRUE(contains(program.out, "Unlocked the target's flash.\n")) << program.out;
    // The 0c in the header is the length, twelve bytes: the four readable ones and the eight
    // masked key bytes. The two masked bytes before them are the CRC. The trace goes to standard
    // error because of -d.
    EXPECT_TRUE(contains(program.err, "[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]\n"))
        << "the key and the CRC over it masked in the trace";
    // The key is looked for in halves of four bytes, as plain digits and as spaced bytes in
    // reverse order, so that even half a key in either form is found. The CRC is included because
    // it is computed over the key.
    for (const std::string &form : {std::string("3c5a7e91"), std::string("d2b4f608"), std::string("91 7e 5a 3c"),
                                    std::string("08 f6 b4 d2"), testsupport::securityDisableCrcAsTraced(kKey)})
    {
        EXPECT_FALSE(contains(program.out + program.err, form)) << form;
    }

    const ProcessResult read = flash({"--read", m_dir.file("back.bin"), "--address", "0x8000", "--size", "2048"});
    ASSERT_EQ(0, read.exitStatus) << describe(read);
    EXPECT_EQ(std::string(app.begin(), app.end()), readFile(m_dir.file("back.bin")));

    const std::vector<uint8_t> sb = testsupport::randomBytes(700, 42);
    testsupport::writeFile(m_dir.file("update.sb"), std::string(sb.begin(), sb.end()));
    const ProcessResult send = flash({m_dir.file("update.sb")});
    ASSERT_EQ(0, send.exitStatus) << describe(send);
    // Compares with the file the target stored, so the proof does not rest on what the flash tool
    // reports about itself.
    EXPECT_EQ(std::string(sb.begin(), sb.end()), readFile(m_dir.file("state") + "/received.sb"));
}

// Three boards on one bus, each answering on its own identifier: each board's
// process must see only its own board's frames, not report the others' as foreign.
TEST(FlashGangOnCan, ThreeBoardsOnOneBusAreProgrammedWithoutReadingEachOthersFrames)
{
    const std::string name = busInterface();
    if (if_nametoindex(name.c_str()) == 0)
    {
        GTEST_SKIP() << "no CAN interface " << name;
    }
    TempDir dir;
    const std::vector<std::string> nodes = {"5", "6", "7"};
    std::vector<std::unique_ptr<BackgroundProcess>> targets;
    for (const std::string &node : nodes)
    {
        // Each board gets its own state directory and log. Waiting for each log in turn means that
        // all three are listening before the flash tool starts.
        targets.emplace_back(new BackgroundProcess);
        const std::string events = dir.file("events" + node + ".log");
        ASSERT_TRUE(targets.back()->start({SIMTARGET_BIN, "--can", name, "--node", node, "--state",
                                           dir.file("state" + node), "--log", events},
                                          dir.file("simtarget" + node + ".err")));
        ASSERT_TRUE(waitForText(events, "listening can=", kEventBoundMs))
            << readFile(dir.file("simtarget" + node + ".err"));
    }
    // An odd size, so that every board also gets the write unit's padding.
    const std::vector<uint8_t> app = testsupport::randomBytes(1001, 44);
    // The hex file carries the address 0x8000 itself, so the command line needs no --address as
    // the binary file did.
    testsupport::writeFile(dir.file("odd.hex"), testsupport::intelHex({{0x8000, app}}));

    std::vector<std::string> args = {NAVRIX_FLASH_BIN, "-t", kPacketTimeout};
    for (const std::string &node : nodes)
    {
        // One -p for each board puts all three into a single run of the program.
        args.insert(args.end(), {"-p", name + "," + node});
    }
    args.push_back(dir.file("odd.hex"));
    const ProcessResult run = runProcess(args, kRunBoundMs, dir.path());
    for (std::unique_ptr<BackgroundProcess> &target : targets)
    {
        // The targets are stopped before the first assertion on the run, so they end even if it
        // failed, and before their flash files are read.
        target->stop();
    }
    ASSERT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_FALSE(contains(run.out + run.err, "Invalid id")) << describe(run);
    for (const std::string &node : nodes)
    {
        EXPECT_TRUE(contains(run.out, "[" + name + "," + node + "] ")) << run.out;
        const std::string flash = readFile(dir.file("state" + node) + "/flash.bin");
        // The file must reach 0x8000 plus 1001, that is 33769 bytes. Checking this first matters
        // because substr throws when its start lies beyond the end of the string.
        ASSERT_GE(flash.size(), 0x8000u + app.size()) << "node " << node;
        EXPECT_EQ(std::string(app.begin(), app.end()), flash.substr(0x8000, app.size())) << "node " << node;
    }
}

TEST_F(FlashOnCan, EraseAllUnsecureClearsASecuredTarget)
{
    // The target is secured, but no key is given to either side: the mass erase has to open it
    // without one.
    ASSERT_NO_FATAL_FAILURE(startTarget({"--secure"}));
    testsupport::writeFile(m_dir.file("app.hex"),
                           testsupport::intelHex({{0x8000, testsupport::randomBytes(1024, 43)}}));
    const ProcessResult run = flash({"--erase", "all-unsecure", m_dir.file("app.hex")});
    ASSERT_EQ(0, run.exitStatus) << describe(run);
    EXPECT_TRUE(contains(run.out, "Success: 1024 bytes written and verified.\n")) << run.out;
    // The target's own log must show that the command arrived, so the result is not judged by the
    // flash tool's output alone.
    EXPECT_TRUE(contains(readFile(m_dir.file("events.log")), "command tag=0xd "));
}
} // namespace
