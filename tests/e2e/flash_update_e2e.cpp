// navrix-flash's update sequence against the simulated target: unlocking a secured
// flash with a key that is never shown, the mass erase that clears security,
// secure-boot files, reading a target back into a file, listing the ports from a
// sysfs tree of the test's own, and the version.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
typedef std::vector<uint8_t> bytes_t;
typedef std::vector<std::string> Words;

const char kKey[] = "3C5A7E91D2B4F608";
const char kWrongKey[] = "9E4D2A6B1F08C37D";

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string asText(const bytes_t &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Every way a key could show: as typed, its halves, its wire bytes (little-endian
// words) run together or spelled as a byte trace does, and the CRC computed over it
// of the frame that carries it, as the trace spells it.
std::vector<std::string> keyForms(const std::string &key)
{
    std::vector<std::string> forms = {lower(key), lower(key.substr(0, 8)), lower(key.substr(8)),
                                      testsupport::securityDisableCrcAsTraced(key)};
    for (size_t half = 0; half < 16; half += 8)
    {
        std::string joined, traced;
        for (int i = 6; i >= 0; i -= 2)
        {
            joined += lower(key.substr(half + i, 2));
            traced += (traced.empty() ? "" : " ") + lower(key.substr(half + i, 2));
        }
        forms.push_back(joined);
        forms.push_back(traced);
    }
    return forms;
}

void expectKeyHidden(const ProcessResult &run, const std::string &key, const std::string &how)
{
    const std::string shown = lower(run.out + run.err);
    for (const std::string &form : keyForms(key))
    {
        EXPECT_FALSE(contains(shown, form)) << "'" << form << "' shown " << how << ":\n" << run.out << run.err;
    }
}

const std::vector<ImageChunk> kImage = {{0x8000, randomBytes(5000, 11)}, {0x20000, randomBytes(1024, 12)}};

class UpdateTest : public ::testing::Test
{
protected:
    SimTarget &startTarget(const Words &args = {}, const std::string &state = "state")
    {
        m_targets.emplace_back(new SimTarget(SIMTARGET_BIN, m_dir.file(state)));
        EXPECT_TRUE(m_targets.back()->start(args));
        return *m_targets.back();
    }

    SimTarget &target(size_t i = 0) { return *m_targets[i]; }

    ProcessResult flash(const Words &options, const std::string &image = "", size_t i = 0)
    {
        Words args = {NAVRIX_FLASH_BIN, "-p", target(i).port() + ",115200"};
        args.insert(args.end(), options.begin(), options.end());
        if (!image.empty())
        {
            args.push_back(image);
        }
        return testsupport::runProcess(args, 120000, m_dir.path());
    }

    std::string write(const std::string &name, const std::string &content)
    {
        testsupport::writeFile(m_dir.file(name), content);
        return m_dir.file(name);
    }

    std::string image() { return write("image.hex", testsupport::intelHex(kImage)); }
    std::string keyFile(const std::string &key) { return write("key.txt", key.substr(0, 8) + " " + key.substr(8) + "\n"); }

    std::string flashBytes(const std::string &state = "state") const
    {
        return testsupport::readFile(m_dir.file(state) + "/flash.bin");
    }

    bool holdsTheImage(const std::string &state = "state") const
    {
        const std::string flash = flashBytes(state);
        for (const ImageChunk &chunk : kImage)
        {
            if (flash.size() < chunk.address + chunk.bytes.size() ||
                flash.compare(chunk.address, chunk.bytes.size(), asText(chunk.bytes)) != 0)
            {
                return false;
            }
        }
        return true;
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<SimTarget>> m_targets;
};

//
// --unlock-key
//

struct UnlockCase
{
    const char *name;
    bool secure;
    const char *key;
    int exitStatus;
    const char *says;     // on standard output (0) or standard error
    bool unlockSent;
    bool programmed;
};

class Unlock : public UpdateTest, public ::testing::WithParamInterface<UnlockCase>
{
};

TEST_P(Unlock, IsSentOnlyToASecuredFlashAndTheKeyIsNeverShown)
{
    const UnlockCase &c = GetParam();
    const std::vector<Words> modes = {{}, {"-V"}, {"-d"}, {"-j"}, {"--dry-run"}};
    for (const Words &mode : modes)
    {
        const std::string how = mode.empty() ? "by default" : "with " + mode[0];
        SCOPED_TRACE(how);
        m_targets.clear();
        Words args = {"--key", kKey};
        if (c.secure)
        {
            args.push_back("--secure");
        }
        startTarget(args, "state-" + std::to_string(&mode - modes.data()));
        Words options = mode;
        options.insert(options.end(), {"--unlock-key", keyFile(c.key)});
        ProcessResult run = flash(options, image());
        expectKeyHidden(run, c.key, how);
        expectKeyHidden(run, kKey, how);
        const bool dryRun = !mode.empty() && mode[0] == "--dry-run";
        const std::string events = target().events();
        if (dryRun)
        {
            EXPECT_EQ(c.secure && c.exitStatus == 2 ? 0 : c.exitStatus, run.exitStatus) << run.out << run.err;
            EXPECT_FALSE(contains(events, "command tag=0x6 ")) << "a dry run unlocks nothing";
            EXPECT_EQ(c.secure, contains(run.out, "Plan: unlock the flash with the key, erase 2 regions")) << run.out;
            continue;
        }
        EXPECT_EQ(c.exitStatus, run.exitStatus) << run.out << run.err;
        if (mode.empty())
        {
            EXPECT_TRUE(contains(c.exitStatus == 0 ? run.out : run.err, c.says)) << run.out << run.err;
        }
        EXPECT_EQ(c.unlockSent, contains(events, "command tag=0x6 ")) << events;
        EXPECT_EQ(c.programmed, holdsTheImage("state-" + std::to_string(&mode - modes.data())));
        if (c.exitStatus != 0)
        {
            EXPECT_FALSE(contains(events, "command tag=0x2 ")) << "nothing erased after a refused key";
            EXPECT_FALSE(contains(events, "command tag=0x4 "));
        }
        else if (c.unlockSent)
        {
            EXPECT_LT(events.find("command tag=0x6 "), events.find("command tag=0x2 ")) << "unlocked before erasing";
        }
        if (mode == Words{"-d"} && c.unlockSent)
        {
            EXPECT_TRUE(contains(run.err, "[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]\n"
                                          "(the CRC of a frame that carries a secret is shown as ** too")) << run.err;
        }
        if (mode == Words{"-j"})
        {
            Json::Value document;
            ASSERT_TRUE(Json::Reader().parse(run.out, document)) << run.out;
            EXPECT_EQ(c.unlockSent ? (c.exitStatus == 0 ? "unlocked" : "refused") : "not-needed",
                      document["unlock"].asString());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Unlock,
    ::testing::Values(UnlockCase{"right_key", true, kKey, 0, "Unlocked the target's flash.\n", true, true},
                      UnlockCase{"wrong_key", true, kWrongKey, 2,
                                 "Error: the target refused the unlock key: status 10001 (Command disallowed when "
                                 "security is enabled.)",
                                 true, false},
                      UnlockCase{"unsecured_target", false, kKey, 0,
                                 "The target's flash is not secured; no unlock key sent.\n", false, true}),
    [](const ::testing::TestParamInfo<UnlockCase> &info) { return std::string(info.param.name); });

TEST_F(UpdateTest, SecuredTargetWithoutAKeyIsRefusedWithBothWaysOut)
{
    startTarget({"--secure"});
    ProcessResult run = flash({}, image());
    EXPECT_EQ(2, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: the target's flash is secured")) << run.err;
    EXPECT_TRUE(contains(run.err, "--unlock-key FILE")) << run.err;
    EXPECT_TRUE(contains(run.err, "--erase all-unsecure")) << run.err;
    EXPECT_FALSE(contains(target().events(), "command tag=0x2 "));
}

TEST_F(UpdateTest, KeyFromStandardInputUnlocks)
{
    startTarget({"--secure", "--key", kKey});
    const std::string key = write("stdin-key", std::string(kKey) + "\n");
    const std::string command = std::string(NAVRIX_FLASH_BIN) + " -p " + target().port() +
                                ",115200 --unlock-key - " + image() + " < " + key;
    ProcessResult run = testsupport::runProcess({"/bin/sh", "-c", command}, 120000, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Unlocked the target's flash.\n")) << run.out;
    EXPECT_TRUE(holdsTheImage());
    expectKeyHidden(run, kKey, "from standard input");
}

TEST_F(UpdateTest, AKeyFileThatIsNoKeyIsRefusedBeforeConnectingWithoutItsContent)
{
    startTarget({"--secure"});
    const std::string almost = "3C5A7E91D2B4F6089";
    ProcessResult run = flash({"--unlock-key", write("bad-key.txt", almost + "\n")}, image());
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_TRUE(contains(run.err, "Error: the unlock key in '" + m_dir.file("bad-key.txt") + "' must be 16")) << run.err;
    expectKeyHidden(run, almost.substr(0, 16), "for a bad key file");
    EXPECT_FALSE(contains(target().events(), "ping")) << "refused before connecting";
}

TEST_F(UpdateTest, AKeyFileThatCannotBeReadIsRefusedBeforeConnectingWithTheReason)
{
    startTarget({"--secure"});
    ASSERT_EQ(0, mkdir(m_dir.file("keys").c_str(), 0755));
    const std::pair<std::string, std::string> cases[] = {
        {m_dir.file("keys"), "Is a directory"},
        {m_dir.file("no-such-key.txt"), "No such file or directory"},
    };
    for (const auto &c : cases)
    {
        ProcessResult run = flash({"--unlock-key", c.first}, image());
        EXPECT_EQ(1, run.exitStatus) << c.first;
        EXPECT_TRUE(contains(run.err, "Error: cannot read the unlock key file '" + c.first + "': " + c.second + ".\n"))
            << run.err;
    }
    EXPECT_FALSE(contains(target().events(), "ping")) << "refused before connecting";
}

TEST_F(UpdateTest, GangUnlocksEveryTargetAndShowsTheKeyNowhere)
{
    startTarget({"--secure", "--key", kKey}, "state0");
    startTarget({"--secure", "--key", kKey}, "state1");
    const Words options = {"-d", "--unlock-key", keyFile(kKey), image()};
    Words args = {NAVRIX_FLASH_BIN, "-p", target(0).port() + ",115200", "-p", target(1).port() + ",115200"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult run = testsupport::runProcess(args, 120000, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(holdsTheImage("state0"));
    EXPECT_TRUE(holdsTheImage("state1"));
    EXPECT_EQ(2u, countOf(run.out, "] Unlocked the target's flash.\n")) << run.out;
    expectKeyHidden(run, kKey, "in a gang run");
}

//
// --erase all-unsecure
//

TEST_F(UpdateTest, EraseAllUnsecureClearsASecuredFlashThenWritesAndVerifies)
{
    startTarget({"--secure"});
    ProcessResult plan = flash({"--erase", "all-unsecure", "--dry-run"}, image());
    EXPECT_EQ(0, plan.exitStatus) << plan.out << plan.err;
    EXPECT_TRUE(contains(plan.out, "Plan: erase all flash with flash-erase-all-unsecure")) << plan.out;
    EXPECT_FALSE(contains(target().events(), "command tag=0xd ")) << "a dry run erases nothing";

    ProcessResult run = flash({"--erase", "all-unsecure"}, image());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Success: 6024 bytes written and verified.\n")) << run.out;
    EXPECT_TRUE(holdsTheImage());
    const std::string events = target().events();
    EXPECT_EQ(1u, countOf(events, "command tag=0xd "));
    EXPECT_FALSE(contains(events, "command tag=0x2 ")) << "no sector erase";
    EXPECT_FALSE(contains(events, "command tag=0x1 ")) << "no plain mass erase";
}

//
// Secure-boot files
//

TEST_F(UpdateTest, SecureBootFileArrivesWholeWithNothingErasedWrittenOrRead)
{
    startTarget({"--secure"});
    const bytes_t file = randomBytes(3001, 21);
    for (const Words &how : {Words{}, Words{"--format", "sb"}})
    {
        const std::string path = write(how.empty() ? "update.sb" : "update.bin", asText(file));
        ProcessResult run = flash(how, path);
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "Sent 3001 bytes in ")) << run.out;
        EXPECT_TRUE(contains(run.out, "the target's status: 0 (Success.)")) << run.out;
        EXPECT_EQ(asText(file), testsupport::readFile(m_dir.file("state") + "/received.sb"));
        const std::string events = target().events();
        EXPECT_TRUE(contains(events, "command tag=0x8 flags=0x1 params=0xbb9\n")) << events;
        EXPECT_TRUE(contains(events, "sb-file bytes=3001 crc32=0x")) << events;
        for (const char *tag : {"0x1 ", "0x2 ", "0x3 ", "0x4 ", "0xd "})
        {
            EXPECT_FALSE(contains(events, std::string("command tag=") + tag)) << tag;
        }
    }
}

TEST_F(UpdateTest, SecureBootFileEndsByTheExitStatusContract)
{
    struct Case
    {
        const char *name;
        Words faults;
        int exitStatus;
        const char *error;
    };
    const Case cases[] = {
        {"refused mid-stream", {"--refuse-sb", "1000,10101"}, 2,
         "Error: the target refused the secure-boot file after 992 of 3001 bytes: status 10101"},
        {"silent mid-stream", {"--silent-after", "10", "-t", "300"}, 20,
         "Error: the target stopped answering during receive-sb-file"},
    };
    const std::string path = write("update.sb", asText(randomBytes(3001, 22)));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        m_targets.clear();
        Words faults;
        Words options;
        for (size_t i = 0; i < c.faults.size(); ++i)
        {
            (c.faults[i] == "-t" ? options : faults).push_back(c.faults[i]);
            if (c.faults[i] == "-t")
            {
                options.push_back(c.faults[++i]);
            }
        }
        startTarget(faults, std::string("state-") + (c.exitStatus == 2 ? "refused" : "silent"));
        ProcessResult run = flash(options, path);
        EXPECT_EQ(c.exitStatus, run.exitStatus) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, c.error)) << run.err;
    }
    EXPECT_TRUE(contains(target().events(), "command tag=0x8 "));
}

//
// --read
//

class ReadBack : public UpdateTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(ReadBack, ProgramsIntoASecondTargetTheSameBytes)
{
    const Words small = {"--flash", "0x0,0x10000,0x1000"};
    startTarget(small, "first");
    startTarget(small, "second");
    const std::vector<ImageChunk> chunks = {{0x4000, randomBytes(3000, 31)}, {0xF000, randomBytes(512, 32)}};
    ProcessResult first = flash({}, write("app.srec", testsupport::sRecords(chunks)), 0);
    ASSERT_EQ(0, first.exitStatus) << first.out << first.err;

    // All flash past the bootloader's own sectors, which a second target refuses to take.
    const std::string back = m_dir.file(std::string("back") + GetParam());
    const size_t before = target(0).events().size();
    ProcessResult read = flash({"--read", back, "--address", "0x4000"}, "", 0);
    ASSERT_EQ(0, read.exitStatus) << read.out << read.err;
    EXPECT_TRUE(contains(read.out, "Read 49152 bytes from 0x00004000-0x0000ffff")) << read.out;
    const std::string readEvents = target(0).events().substr(before);
    EXPECT_EQ(1u, countOf(readEvents, "command tag=0x3 flags=0x0 params=0x4000,0xc000\n")) << readEvents;
    for (const char *tag : {"0x1 ", "0x2 ", "0x4 ", "0xd "})
    {
        EXPECT_FALSE(contains(readEvents, std::string("command tag=") + tag)) << "a read changes nothing: " << tag;
    }

    Words program;
    if (std::string(GetParam()) == ".bin")
    {
        program = {"--address", "0x4000"};
    }
    ProcessResult second = flash(program, back, 1);
    ASSERT_EQ(0, second.exitStatus) << second.out << second.err;
    EXPECT_TRUE(contains(second.out, "Success: 49152 bytes written and verified.\n")) << second.out;
    const std::string a = flashBytes("first"), b = flashBytes("second");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a.compare(0x4000, 0xC000, b, 0x4000, 0xC000) == 0) << "both targets hold the same bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadBack, ::testing::Values(".hex", ".srec", ".bin"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param + 1);
                         });

TEST_F(UpdateTest, ReadsTheProgramFlashButTheReservedSectorsByDefault)
{
    startTarget({"--flash", "0x0,0x8000,0x1000"});
    ProcessResult run = flash({"--read", m_dir.file("program.bin")});
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ(flashBytes().substr(0x4000), testsupport::readFile(m_dir.file("program.bin")));
    EXPECT_TRUE(contains(target().events(), "command tag=0x3 flags=0x0 params=0x4000,0x4000\n"));
    EXPECT_TRUE(contains(run.out, "; left out the reserved 0x00000000-0x00003fff\n")) << run.out;

    // From the address given, to the end of the flash: the reserved region too.
    ProcessResult all = flash({"--read", m_dir.file("all.bin"), "--address", "0"});
    EXPECT_EQ(0, all.exitStatus) << all.out << all.err;
    EXPECT_EQ(flashBytes(), testsupport::readFile(m_dir.file("all.bin")));
    EXPECT_TRUE(contains(target().events(), "command tag=0x3 flags=0x0 params=0x0,0x8000\n"));
}

TEST_F(UpdateTest, ReadFailuresLeaveNoFileAndSayWhy)
{
    struct Case
    {
        const char *name;
        Words faults;
        Words options;
        int exitStatus;
        const char *error;
        bool readSent;
    };
    const Case cases[] = {
        {"short read", {"--end-read-early", "100"}, {"--size", "1024"}, 1,
         "Error: read-memory at 0x00008000 returned 100 of 1024 bytes (status 10002); '", true},
        {"fewer announced", {"--announce-less", "24"}, {"--size", "1024"}, 1,
         "returned 1000 of 1024 bytes (status 0)", true},
        {"outside the memory map", {}, {"--size", "0x80000"}, 1,
         "Error: cannot read 0x00008000-0x00087fff: it lies outside the target's flash (0x00000000-0x0007ffff) and "
         "RAM (0x1fff8000-0x20007fff)",
         false},
        {"secured", {"--secure"}, {}, 2, "Error: the target's flash is secured and cannot be read; unlock it first "
                                         "with --unlock-key FILE", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        m_targets.clear();
        startTarget(c.faults, std::string("state-") + std::to_string(&c - cases));
        const std::string out = m_dir.file("out.hex");
        Words options = {"--read", out, "--address", "0x8000"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ProcessResult run = flash(options);
        EXPECT_EQ(c.exitStatus, run.exitStatus) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, c.error)) << run.err;
        struct stat info;
        EXPECT_NE(0, ::stat(out.c_str(), &info)) << "no file, not even a part of one";
        EXPECT_NE(0, ::stat((out + ".part").c_str(), &info));
        EXPECT_EQ(c.readSent, contains(target().events(), "command tag=0x3 "));
    }
}

TEST_F(UpdateTest, SigintEndsAReadOrASecureBootFileWith130)
{
    struct Case
    {
        const char *name;
        Words options;
        const char *dataEvent; // the target's event once the data phase runs
    };
    const std::string file = write("big.sb", asText(randomBytes(64 * 1024, 23)));
    const std::string out = m_dir.file("read.bin");
    const Case cases[] = {
        {"read", {"--read", out, "--address", "0x8000", "--size", "0x10000"}, "data-sent"},
        {"secure-boot file", {file}, "data-frame"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        m_targets.clear();
        // A slow line keeps the data phase going long enough to be interrupted.
        startTarget({"--baud", "115200"}, std::string("state-") + c.dataEvent);
        Words args = {NAVRIX_FLASH_BIN, "-p", target().port() + ",115200"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        BackgroundProcess process;
        ASSERT_TRUE(process.start(args, m_dir.file("flash.err")));
        ASSERT_TRUE(target().waitForEvent(c.dataEvent)) << "the data phase never started";
        process.signal(SIGINT);
        process.drain(30000);
        EXPECT_EQ(130, process.wait(30000));
        EXPECT_TRUE(contains(testsupport::readFile(m_dir.file("flash.err")), "interrupted by SIGINT"));
        struct stat info;
        EXPECT_NE(0, ::stat(out.c_str(), &info)) << "an interrupted read leaves no file";
    }
}

//
// --list
//

// A sysfs tree with one FTDI adapter, one CDC-ACM device, one on-board 16550, an
// unused serial-core placeholder, a virtual console, a HID board made through uhid
// and two network interfaces, one of them CAN.
class FakeSysfs
{
public:
    explicit FakeSysfs(const std::string &root) : m_root(root)
    {
        ::mkdir(m_root.c_str(), 0755);
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        const std::string ftdi = usb + "/1-2";
        file(ftdi + "/idVendor", "0403\n");
        file(ftdi + "/idProduct", "6001\n");
        file(ftdi + "/manufacturer", "FTDI\n");
        file(ftdi + "/product", "FT232R USB UART\n");
        file(ftdi + "/serial", "A10K1234\n");
        const std::string ftdiPort = ftdi + "/1-2:1.0/ttyUSB0";
        file(ftdiPort + "/latency_timer", "16\n");
        link(ftdiPort + "/driver", "bus/usb-serial/drivers/ftdi_sio");
        link(ftdiPort + "/tty/ttyUSB0/device", ftdiPort);
        link("class/tty/ttyUSB0", ftdiPort + "/tty/ttyUSB0");
        link("bus/usb-serial/devices/ttyUSB0", ftdiPort);

        const std::string acm = usb + "/1-3";
        file(acm + "/idVendor", "2e8a\n");
        file(acm + "/idProduct", "000a\n");
        file(acm + "/product", "Pico\n");
        link(acm + "/1-3:1.0/driver", "bus/usb/drivers/cdc_acm");
        link(acm + "/1-3:1.0/tty/ttyACM0/device", acm + "/1-3:1.0");
        link("class/tty/ttyACM0", acm + "/1-3:1.0/tty/ttyACM0");

        for (const char *name : {"ttyS0", "ttyS1"})
        {
            const std::string port = std::string("devices/platform/serial8250/tty/") + name;
            file(port + "/type", std::string(name) == "ttyS0" ? "4\n" : "0\n");
            link(port + "/device", "devices/platform/serial8250");
            link(std::string("class/tty/") + name, port);
        }
        link("devices/platform/serial8250/driver", "bus/platform/drivers/serial8250");
        file("devices/virtual/tty/tty1/dev", "4:1\n");
        link("class/tty/tty1", "devices/virtual/tty/tty1");

        const std::string board = "devices/virtual/misc/uhid/0003:1209:0001.0001";
        file(board + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:00001209:00000001\nHID_NAME=navrix simulated board\n"
                                "HID_PHYS=simtarget\nHID_UNIQ=SIM-0001\nMODALIAS=hid:b0003g0001v00001209p00000001\n");
        link(board + "/hidraw/hidraw0/device", board);
        link("class/hidraw/hidraw0", board + "/hidraw/hidraw0");

        file("devices/virtual/net/vcan0/type", "280\n");
        file("devices/virtual/net/vcan0/flags", "0xc1\n");
        link("class/net/vcan0", "devices/virtual/net/vcan0");
        file("devices/virtual/net/lo/type", "772\n");
        file("devices/virtual/net/lo/flags", "0x9\n");
        link("class/net/lo", "devices/virtual/net/lo");
    }

private:
    void makeDirs(const std::string &path)
    {
        for (size_t at = path.find('/', m_root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        {
            ::mkdir(path.substr(0, at).c_str(), 0755);
        }
    }
    void file(const std::string &relative, const std::string &content)
    {
        makeDirs(m_root + "/" + relative);
        testsupport::writeFile(m_root + "/" + relative, content);
    }
    // A relative link, as the kernel makes them, so that the tree moves as one.
    void link(const std::string &relative, const std::string &target)
    {
        const std::string path = m_root + "/" + relative;
        makeDirs(path);
        ::mkdir((m_root + "/" + target).c_str(), 0755);
        makeDirs(m_root + "/" + target + "/x");
        std::string up;
        for (char c : relative)
        {
            up += c == '/' ? "../" : "";
        }
        EXPECT_EQ(0, ::symlink((up + target).c_str(), path.c_str())) << path;
    }

    std::string m_root;
};

ProcessResult listPorts(const std::string &root, const Words &options = {})
{
    Words args = {"/usr/bin/env", "NAVRIX_SYSFS_ROOT=" + root, NAVRIX_FLASH_BIN, "--list"};
    args.insert(args.end(), options.begin(), options.end());
    return testsupport::runProcess(args, 60000);
}

TEST(PortList, ListsSerialPortsHidDevicesAndCanInterfacesFromTheSysfsTree)
{
    TempDir dir;
    FakeSysfs tree(dir.file("sys"));
    ProcessResult run = listPorts(dir.file("sys"));
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ("/dev/ttyACM0: serial, driver cdc_acm, USB 2e8a:000a, Pico\n"
              "/dev/ttyS0: serial, driver serial8250\n"
              "/dev/ttyUSB0: serial, driver ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial number A10K1234, "
              "latency timer 16 ms\n"
              "/dev/hidraw0: USB HID, 1209:0001, the bootloader's default ids, navrix simulated board, serial number "
              "SIM-0001\n"
              "vcan0: CAN, up\n",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST(PortList, JsonHoldsTheSameFields)
{
    TempDir dir;
    FakeSysfs tree(dir.file("sys"));
    ProcessResult run = listPorts(dir.file("sys"), {"-j"});
    EXPECT_EQ(0, run.exitStatus) << run.err;
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(run.out, document)) << run.out;
    ASSERT_EQ(3u, document["serial"].size()) << run.out;
    const Json::Value &ftdi = document["serial"][2];
    EXPECT_EQ("/dev/ttyUSB0", ftdi["device"].asString());
    EXPECT_EQ("ftdi_sio", ftdi["driver"].asString());
    EXPECT_EQ("0403", ftdi["usb"]["vendorId"].asString());
    EXPECT_EQ("6001", ftdi["usb"]["productId"].asString());
    EXPECT_EQ("FTDI", ftdi["usb"]["manufacturer"].asString());
    EXPECT_EQ("FT232R USB UART", ftdi["usb"]["product"].asString());
    EXPECT_EQ("A10K1234", ftdi["usb"]["serialNumber"].asString());
    EXPECT_EQ(16, ftdi["latencyTimerMs"].asInt());
    EXPECT_TRUE(document["serial"][1]["latencyTimerMs"].isNull());
    EXPECT_FALSE(document["serial"][1].isMember("usb")) << "an on-board port has no USB fields";
    ASSERT_EQ(1u, document["hid"].size());
    const Json::Value &board = document["hid"][0];
    EXPECT_EQ("/dev/hidraw0", board["device"].asString());
    EXPECT_EQ("0003", board["bus"].asString());
    EXPECT_EQ("1209", board["vendorId"].asString());
    EXPECT_EQ("0001", board["productId"].asString());
    EXPECT_EQ("navrix simulated board", board["product"].asString());
    EXPECT_EQ("SIM-0001", board["serialNumber"].asString());
    EXPECT_TRUE(board["bootloaderIds"].asBool());
    ASSERT_EQ(1u, document["can"].size());
    EXPECT_EQ("vcan0", document["can"][0]["interface"].asString());
    EXPECT_TRUE(document["can"][0]["up"].asBool());
    EXPECT_TRUE(document["can"][0]["bitrate"].isNull());
}

TEST(PortList, NoPortsSaysWhatToCheckAndEndsWith0)
{
    TempDir dir;
    ::mkdir(dir.file("sys").c_str(), 0755);
    ProcessResult run = listPorts(dir.file("sys"));
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_TRUE(contains(run.out, "No serial ports, HID devices or CAN interfaces found.")) << run.out;
    EXPECT_TRUE(contains(run.out, "plugged in")) << run.out;
    EXPECT_TRUE(contains(run.out, "dialout group")) << run.out;
}

// A reader that goes away (`navrix-flash --list | head -1`) does not kill the
// listing by SIGPIPE, nor lets it pass as a success.
TEST(PortList, LostStandardOutputIsAnErrorNotADeathBySignal)
{
    TempDir dir;
    FakeSysfs tree(dir.file("sys"));
    for (const testsupport::LostSink &sink : testsupport::lostSinks())
    {
        for (const Words &mode : {Words{}, Words{"-j"}})
        {
            SCOPED_TRACE(std::string(sink.label) + (mode.empty() ? " text" : " json"));
            Words args = {"/usr/bin/env", "NAVRIX_SYSFS_ROOT=" + dir.file("sys"), NAVRIX_FLASH_BIN, "--list"};
            args.insert(args.end(), mode.begin(), mode.end());
            ProcessResult run =
                testsupport::runProcess(testsupport::throughShell(sink.redirections, args, dir.file("no-reader")));
            ASSERT_FALSE(run.timedOut);
            EXPECT_EQ(1, run.exitStatus) << run.err;
            EXPECT_EQ("Error: cannot write standard output; the report is lost\n", run.err);
        }
    }
}

//
// --version
//

TEST(Version, EveryProgramPrintsTheProjectsVersionAsNavrixDoes)
{
    const ProcessResult navrix = testsupport::runProcess({NAVRIX_BIN, "--version"});
    ASSERT_EQ(0, navrix.exitStatus);
    const std::string version = navrix.out.substr(0, navrix.out.find('\n')).substr(std::string("navrix ").size());
    const std::string notice = navrix.out.substr(navrix.out.find('\n'));
    ASSERT_FALSE(version.empty());
    for (const std::pair<std::string, std::string> &program :
         {std::make_pair(std::string(NAVRIX_FLASH_BIN), std::string("navrix-flash")),
          std::make_pair(std::string(SIMTARGET_BIN), std::string("simtarget"))})
    {
        ProcessResult run = testsupport::runProcess({program.first, "--version"});
        EXPECT_EQ(0, run.exitStatus) << program.second;
        EXPECT_EQ(program.second + " " + version + notice, run.out);
    }
}
} // namespace
