// navrix-flash between boards and around them: a board read back with default
// options programs into a blank one with default options (every file format), a
// target that appears while navrix-flash waits for it or never answers (--wait,
// one target and a gang), and the modem-line options refused on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using testsupport::BackgroundProcess;
using testsupport::ProcessResult;
using testsupport::SimTarget;
using testsupport::TempDir;
using testsupport::contains;
using testsupport::countOf;

namespace
{
typedef std::vector<std::string> Words;

// One bound for every run and every wait here, in milliseconds. It limits a single step, not a
// whole test, so a test with four runs may take four times as long before it fails.
const int kBoundMs = 60000;

// Board A's flash, filled with known bytes, reserved region included.
std::string boardWithFlash(const TempDir &dir, const std::string &name, size_t size, unsigned seed)
{
    // The state directory has to exist before the simulator starts on it, because the flash file
    // is put there first. If the directory cannot be made, for example because the name is already
    // taken, the empty string tells the caller, which asserts on it.
    const std::string state = dir.file(name);
    if (::mkdir(state.c_str(), 0700) != 0)
    {
        return std::string();
    }
    // The seed makes the bytes the same in each run, so a failure can be repeated. Random bytes
    // also differ from the 0xFF of a blank board, which is what makes a copied or a skipped range
    // visible.
    const std::vector<uint8_t> bytes = testsupport::randomBytes(size, seed);
    testsupport::writeFile(state + "/flash.bin", std::string(bytes.begin(), bytes.end()));
    return state;
}

// Reads the simulator's flash file directly, so the comparison does not depend on what
// navrix-flash says it read. Offsets in the string equal flash addresses here, as the maps in
// these tests start at 0.
std::string flashOf(const std::string &state)
{
    return testsupport::readFile(state + "/flash.bin");
}

// Waits until `path` holds `text`, within the bound.
bool waitForText(const std::string &path, const std::string &text, int boundMs = kBoundMs)
{
    return testsupport::waitForText(path, text, boundMs);
}

// One file format on one flash map. Both boards get the same map, and an empty one leaves the
// simulator on its default.
struct CloneCase
{
    const char *name;
    const char *file;
    Words map;
    // The size of the file written for board A, and the size board B's flash file must have
    // afterwards. It has to agree with the size in the map.
    size_t flashSize;
    // The flash a default read covers: beside the sectors the reserved region touches.
    size_t first;
    // Text the read must print. Some cases give the remark about the reserved range, others the
    // line with the byte count and the range that was read.
    const char *leftOut;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CloneCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const CloneCase &c, std::ostream *out)
{
    *out << c.name;
}

class CloneRoundTrip : public ::testing::TestWithParam<CloneCase>
{
protected:
    TempDir m_dir;
};

// Board A is read into a file and checked against that file, then the file is programmed into
// board B. None of the three runs is given an address, a size or a format, so the defaults of
// reading, verifying and programming have to agree with each other.
TEST_P(CloneRoundTrip, ABoardReadBackProgramsIntoABlankOneWithDefaultOptions)
{
    const CloneCase &c = GetParam();
    // Board A also holds random bytes in its reserved region. If a default read took them along,
    // they would be in the file and the later steps would show it.
    const std::string stateA = boardWithFlash(m_dir, "a", c.flashSize, 7);
    ASSERT_FALSE(stateA.empty());
    SimTarget boardA(SIMTARGET_BIN, stateA);
    // Board B gets no prepared flash file: it starts blank, and the last check relies on its flash
    // reading 0xFF.
    SimTarget boardB(SIMTARGET_BIN, m_dir.file("b"));
    ASSERT_TRUE(boardA.start(c.map));
    ASSERT_TRUE(boardB.start(c.map));

    const std::string clone = m_dir.file(c.file);
    ProcessResult read =
        testsupport::runProcess({NAVRIX_FLASH_BIN, "-p", boardA.port() + ",115200", "--read", clone}, kBoundMs);
    ASSERT_EQ(0, read.exitStatus) << read.out << read.err;
    EXPECT_TRUE(contains(read.out, c.leftOut)) << read.out;
    // The file compares equal with the board it came from with default options too:
    // a raw binary where the read began, not over the reserved region's other bytes.
    ProcessResult verify = testsupport::runProcess(
        {NAVRIX_FLASH_BIN, "-p", boardA.port() + ",115200", "--verify-only", clone}, kBoundMs);
    EXPECT_EQ(0, verify.exitStatus) << verify.out << verify.err;

    ProcessResult program = testsupport::runProcess({NAVRIX_FLASH_BIN, "-p", boardB.port() + ",115200", clone}, kBoundMs);
    ASSERT_EQ(0, program.exitStatus) << program.out << program.err;
    EXPECT_TRUE(contains(program.out, "Verified ")) << program.out;

    const std::string flashA = flashOf(stateA);
    const std::string flashB = flashOf(m_dir.file("b"));
    // The size is asserted before the strings are cut, as substr throws when its start lies beyond
    // the end.
    ASSERT_EQ(c.flashSize, flashB.size());
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two flash images
    // of up to 512 KiB.
    EXPECT_TRUE(flashA.substr(c.first) == flashB.substr(c.first)) << "board B holds board A's program flash";
    EXPECT_EQ(std::string(c.first, '\xff'), flashB.substr(0, c.first)) << "board B's reserved sectors untouched";
}

// The expected ranges follow from the map. With 0x10000 bytes of flash and 0x4000 reserved, 0xC000
// = 49152 bytes are read; the default map gives 0x80000 - 0x4000 = 507904. A reservation of 0x4100
// bytes ends inside the sector at 0x4000, so reading starts at the next one, 0x5000.
std::vector<CloneCase> cloneCases()
{
    // The three values are the start, the size and the sector size of the flash. A small flash
    // keeps the runs short; one case below still uses the full default map.
    const Words small = {"--flash", "0x0,0x10000,0x1000"};
    const char *reserved = "; left out the reserved 0x00000000-0x00003fff";
    return {
        {"intel_hex", "clone.hex", small, 0x10000, 0x4000, reserved},
        {"s_record", "clone.srec", small, 0x10000, 0x4000, reserved},
        {"raw_binary", "clone.bin", small, 0x10000, 0x4000,
         "Read 49152 bytes from 0x00004000-0x0000ffff"},
        // A reserved region that ends inside a sector leaves that whole sector out,
        // as a program run could not erase it.
        {"raw_binary_reserved_to_mid_sector", "clone.bin", {"--flash", "0x0,0x10000,0x1000", "--protect", "0x0,0x4100"},
         0x10000, 0x5000, "; left out the reserved 0x00000000-0x00004fff"},
        {"intel_hex_of_the_default_map", "clone.hex", {}, 0x80000, 0x4000,
         "Read 507904 bytes from 0x00004000-0x0007ffff"},
    };
}

// GoogleTest accepts only letters, digits and underscores in these names, and each name may occur
// once in the suite.
INSTANTIATE_TEST_SUITE_P(Formats, CloneRoundTrip, ::testing::ValuesIn(cloneCases()),
                         [](const ::testing::TestParamInfo<CloneCase> &info) { return std::string(info.param.name); });

TEST(CloneRead, TheJsonDocumentNamesWhatADefaultReadLeftOut)
{
    TempDir dir;
    SimTarget board(SIMTARGET_BIN, dir.file("state"));
    ASSERT_TRUE(board.start({"--flash", "0x0,0x10000,0x1000"}));
    ProcessResult read = testsupport::runProcess(
        {NAVRIX_FLASH_BIN, "-p", board.port() + ",115200", "--read", dir.file("x.bin"), "-j"}, kBoundMs);
    ASSERT_EQ(0, read.exitStatus) << read.out << read.err;
    // Matched as text, so the indentation and the order of the keys count too. The size 16384 is
    // the 0x4000 reserved bytes at the start of the flash.
    EXPECT_TRUE(contains(read.out, "\"leftOut\" : [\n      {\n         \"address\" : 0,\n         \"size\" : 16384"))
        << read.out;
    // A read from an address the user gave leaves nothing out by the tool's choice.
    ProcessResult given = testsupport::runProcess({NAVRIX_FLASH_BIN, "-p", board.port() + ",115200", "--read",
                                                   dir.file("y.bin"), "--address", "0x0", "--size", "64"},
                                                  kBoundMs);
    // The 64 bytes at address 0 lie inside the reserved region. They are read all the same,
    // because the region is skipped only when the tool chooses the range itself.
    ASSERT_EQ(0, given.exitStatus) << given.out << given.err;
    EXPECT_FALSE(contains(given.out, "left out")) << given.out;
}

//
// --wait
//

class WaitTest : public ::testing::Test
{
protected:
    // navrix-flash reading 64 bytes through `ports` (each a -p), in the background.
    bool startWaiting(const Words &ports, const Words &options)
    {
        // Each port becomes a -p of its own. One port makes a single run and several make a gang,
        // so both kinds of test share this helper.
        Words args = {NAVRIX_FLASH_BIN};
        for (const std::string &port : ports)
        {
            args.push_back("-p");
            args.push_back(port + ",115200");
        }
        args.insert(args.end(), options.begin(), options.end());
        return m_flash.start(args, m_dir.file("flash.stderr"));
    }

    // Reads the file anew on each call, so it shows what the process has written so far, also
    // while it is still running.
    std::string stderrText() const { return testsupport::readFile(m_dir.file("flash.stderr")); }

    // The link through which navrix-flash finds the board, made once the board is there.
    bool plugIn(SimTarget &board, const std::string &link)
    {
        // The symbolic link stands for the device name of an adapter that is plugged in. The
        // simulator's pseudo-terminal has a path that is known only after start(), while
        // navrix-flash needs its -p name before that. Fails if the link already exists.
        return ::symlink(board.port().c_str(), link.c_str()) == 0;
    }

    // Members are destroyed in reverse order, so m_flash goes before the directory that holds its
    // standard error.
    TempDir m_dir;
    BackgroundProcess m_flash;
};

// The order matters: navrix-flash starts while the link does not exist, and the board is made only
// after the waiting line has been seen. A board linked earlier could be reached at once, and then
// no such line would be printed.
TEST_F(WaitTest, ABoardThatAppearsLaterIsReachedAndTheWaitIsSaidOnce)
{
    const std::string link = m_dir.file("ttyBOARD");
    ASSERT_TRUE(startWaiting({link}, {"--wait", "60", "--read", m_dir.file("out.bin"), "--address", "0x8000", "--size",
                                      "64"}));
    ASSERT_TRUE(waitForText(m_dir.file("flash.stderr"), "waiting for the target")) << stderrText();

    SimTarget board(SIMTARGET_BIN, m_dir.file("state"));
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(plugIn(board, link));
    EXPECT_EQ(0, m_flash.wait(kBoundMs)) << stderrText();
    // 64 bytes from 0x8000 end at 0x8000 + 0x40 - 1 = 0x803f. A new board's flash is blank, so the
    // file read from it must hold 64 bytes of 0xFF.
    EXPECT_TRUE(contains(m_flash.drain(kBoundMs), "Read 64 bytes from 0x00008000-0x0000803f"));
    EXPECT_EQ(1u, countOf(stderrText(), "waiting for the target")) << stderrText();
    EXPECT_EQ(std::string(64, '\xff'), testsupport::readFile(m_dir.file("out.bin")));
}

TEST_F(WaitTest, ABoardThereAtOnceGetsNoWaitingLine)
{
    SimTarget board(SIMTARGET_BIN, m_dir.file("state"));
    ASSERT_TRUE(board.start());
    ProcessResult run = testsupport::runProcess({NAVRIX_FLASH_BIN, "-p", board.port() + ",115200", "--wait", "30",
                                                 "--read", m_dir.file("out.bin"), "--address", "0x8000", "--size", "16"},
                                                kBoundMs);
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_FALSE(contains(run.err, "waiting")) << run.err;
}

// Two ways to get no answer: a port that opens but stays silent, and a path that does not exist.
// Both end with 20 after the one second allowed, but the reason in the error differs.
TEST_F(WaitTest, ATargetThatNeverAnswersOrNeverAppearsEndsWith20)
{
    SimTarget silent(SIMTARGET_BIN, m_dir.file("state"));
    ASSERT_TRUE(silent.start({"--silent"}));
    const struct
    {
        std::string port;
        const char *reason;
        // A port that opened and never answered gets the ping failure's hint.
        bool hint;
    } cases[] = {
        {silent.port(), "(Initial ping failure: ", true},
        {m_dir.file("never-plugged-in"), "never-plugged-in: No such file or directory)", false},
    };
    for (const auto &c : cases)
    {
        ProcessResult run = testsupport::runProcess(
            {NAVRIX_FLASH_BIN, "-p", c.port + ",115200", "--wait", "1", "--read", m_dir.file("out.bin")}, kBoundMs);
        EXPECT_EQ(20, run.exitStatus) << c.port << ": " << run.err;
        EXPECT_EQ(1u, countOf(run.err, "waiting for the target on " + c.port + " (up to 1 s)\n")) << run.err;
        EXPECT_TRUE(contains(run.err, "Error: the target did not answer within 1 s ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
        // Compared with the flag and not just looked for: the hint must be missing when the port
        // never opened, since its speed cannot be the cause then.
        EXPECT_EQ(c.hint, contains(run.err, "\nHint: check the port and its speed (-p NAME,SPEED)")) << run.err;
    }
    ProcessResult quiet = testsupport::runProcess(
        {NAVRIX_FLASH_BIN, "-p", silent.port() + ",115200", "--wait", "1", "-q", "--read", m_dir.file("out.bin")},
        kBoundMs);
    EXPECT_EQ(20, quiet.exitStatus);
    EXPECT_FALSE(contains(quiet.err, "waiting")) << "-q prints only errors: " << quiet.err;
}

TEST_F(WaitTest, AGangWaitsForEveryTargetAndProgramsThemAll)
{
    const std::string image = m_dir.file("app.bin");
    const std::vector<uint8_t> bytes = testsupport::randomBytes(1024, 3);
    testsupport::writeFile(image, std::string(bytes.begin(), bytes.end()));
    const std::string link0 = m_dir.file("ttyA"), link1 = m_dir.file("ttyB");
    ASSERT_TRUE(startWaiting({link0, link1}, {"--wait", "60", "--address", "0x8000", image}));
    // Each waiting line carries its port in brackets. The two may appear in either order, as the
    // text stays in the file and each wait searches all of it.
    ASSERT_TRUE(waitForText(m_dir.file("flash.stderr"), "[" + link1 + "] waiting for the target")) << stderrText();
    ASSERT_TRUE(waitForText(m_dir.file("flash.stderr"), "[" + link0 + "] waiting for the target")) << stderrText();

    SimTarget board0(SIMTARGET_BIN, m_dir.file("state0"));
    SimTarget board1(SIMTARGET_BIN, m_dir.file("state1"));
    ASSERT_TRUE(board0.start());
    ASSERT_TRUE(board1.start());
    ASSERT_TRUE(plugIn(board0, link0));
    ASSERT_TRUE(plugIn(board1, link1));
    EXPECT_EQ(0, m_flash.wait(kBoundMs)) << stderrText();
    // One line for each target, so two for the gang; neither target repeats its own while it
    // waits.
    EXPECT_EQ(2u, countOf(stderrText(), "waiting for the target")) << stderrText();
    for (const char *state : {"state0", "state1"})
    {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), flashOf(m_dir.file(state)).substr(0x8000, bytes.size()))
            << state;
    }
}

//
// --enter and --leave on a line without modem lines
//

TEST(ModemLines, APseudoTerminalIsRefusedBeforeAnyByteIsSent)
{
    TempDir dir;
    SimTarget board(SIMTARGET_BIN, dir.file("state"));
    ASSERT_TRUE(board.start());
    const Words cases[] = {
        {"--enter", "rts=1,dtr=0,wait=50,rts=0"},
        {"--leave", "dtr=1"},
        {"--enter", "dtr=0", "--leave", "dtr=1", "--wait", "30"},
    };
    for (const Words &options : cases)
    {
        Words args = {NAVRIX_FLASH_BIN, "-p", board.port() + ",115200", "--read", dir.file("out.bin")};
        args.insert(args.end(), options.begin(), options.end());
        ProcessResult run = testsupport::runProcess(args, kBoundMs);
        EXPECT_EQ(1, run.exitStatus) << options[0] << ": " << run.err;
        // The whole of standard error is compared, so the third case also shows that --wait prints
        // no waiting line and does not retry: a line without modem signals will not get them by
        // waiting.
        EXPECT_EQ("Error: " + board.port() +
                      " has no DTR and RTS lines to drive (Inappropriate ioctl for device); --enter and --leave need a "
                      "serial adapter with modem lines, and a pseudo-terminal has none\n",
                  run.err)
            << options[0];
    }
    // Read once after all the runs. The log covers all three, so a single ping in it would mean
    // that one of them reached the target before it was refused.
    const std::string events = board.events();
    EXPECT_FALSE(contains(events, "ping")) << events;
    EXPECT_FALSE(contains(events, "command")) << events;
}
} // namespace
