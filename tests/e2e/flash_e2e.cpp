// navrix-flash against the simulated target: every image format programmed and
// verified (the target's flash file as the witness), the refusals made before
// anything is touched, a corrupted read-back, a dry run, a target that falls
// silent mid-write, interruption, the JSON document and the progress line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ImageFiles.h"
#include "Process.h"
#include "Pty.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
typedef std::vector<uint8_t> bytes_t;

// Addresses from here on are looked up in the simulator's RAM file, lower ones in its flash file.
// It is the start of the RAM range that the refusal of an image outside the memory map prints.
const uint32_t kRamStart = 0x1FFF8000;

// Copies the bytes as they are, zeros included, since the test files are written from strings.
std::string asText(const bytes_t &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Two flash segments in separate sectors; their sizes keep the flash's 4-byte
// programming unit.
const std::vector<ImageChunk> kFlashImage = {{0x8000, randomBytes(5000, 1)}, {0x20000, randomBytes(1024, 2)}};

// The command lines in the target's event log, in order.
std::vector<std::string> commandLines(const std::string &events)
{
    // Keeps only the lines that begin with "command ", so pings, data frames, resets and fault
    // notes drop out. Tests use the result to show that a run sent nothing but certain commands.
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < events.size())
    {
        size_t end = events.find('\n', begin);
        // The last line may lack its newline. Then end is npos and the rest of the text is taken,
        // and the loop stops below before begin is moved on.
        std::string line = events.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (line.compare(0, 8, "command ") == 0)
        {
            lines.push_back(line);
        }
        if (end == std::string::npos)
        {
            break;
        }
        begin = end + 1;
    }
    return lines;
}

// Holds one simulated target and runs navrix-flash against it. A test starts the target, runs the
// tool on an image file, and then checks three things: what the tool printed, the target's event
// log, and the state files that hold its memory.
class FlashTest : public ::testing::Test
{
protected:
    // May be called again in one test. The state directory is the same each time, so a later
    // target starts on the files the earlier one left there.
    void startTarget(const std::vector<std::string> &args = {})
    {
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(args));
    }

    // The options go between the port and the image, and the image comes last. The target must
    // have been started, as its port is part of the command line.
    std::vector<std::string> flashArgs(const std::vector<std::string> &options, const std::string &image) const
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN, "-p", m_target->port() + ",115200"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image);
        return args;
    }

    ProcessResult flash(const std::vector<std::string> &options, const std::string &image)
    {
        return testsupport::runProcess(flashArgs(options, image), 60000, m_dir.path());
    }

    // Returns the full path, so a call can stand directly in the argument list of flash(). Writing
    // the same name again replaces what a test compares against.
    std::string writeImage(const std::string &name, const std::string &content)
    {
        testsupport::writeFile(m_dir.file(name), content);
        return m_dir.file(name);
    }

    // Bytes of the target's memory as its state files hold them.
    bytes_t memoryAt(const char *file, uint32_t offset, size_t count) const
    {
        const std::string all = testsupport::readFile(m_dir.file("state") + "/" + file);
        // Too short a file gives an empty result. The comparison in the caller then fails and says
        // so, where reading past the end would be undefined.
        if (all.size() < offset + count)
        {
            return {};
        }
        return bytes_t(all.begin() + offset, all.begin() + offset + static_cast<long>(count));
    }

    // Checks the chunks against the target's own files and not against the tool's report. A chunk
    // at 0x1FFF8100 is looked up at offset 0x100 of ram.bin, one at 0x20000 at that same offset of
    // flash.bin. The flash offset holds only for a map that starts at 0.
    void expectProgrammed(const std::vector<ImageChunk> &chunks) const
    {
        for (const ImageChunk &chunk : chunks)
        {
            const bool inRam = chunk.address >= kRamStart;
            const uint32_t offset = static_cast<uint32_t>(inRam ? chunk.address - kRamStart : chunk.address);
            EXPECT_EQ(chunk.bytes, memoryAt(inRam ? "ram.bin" : "flash.bin", offset, chunk.bytes.size()))
                << "at 0x" << std::hex << chunk.address;
        }
    }

    // Declared before the target, so the directory outlives it on destruction and the target's
    // state files keep their place until then.
    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

//
// Every format, programmed and verified
//

struct FormatCase
{
    const char *name;
    std::string content;
    // Passed before the image. Only the raw binary needs an address, as the other formats carry
    // their own.
    std::vector<std::string> options;
    // What must be in memory afterwards. The number of chunks is also the number of writes and of
    // read-backs expected.
    std::vector<ImageChunk> chunks;
};

// The same two flash segments go through four of the files, so a difference between those cases
// lies in the format and not in the data. One ELF file adds a RAM segment at 0x1FFF8100, and the
// raw binary is a single segment of 3000 bytes.
std::vector<FormatCase> formatCases()
{
    std::vector<ImageChunk> withRam = kFlashImage;
    withRam.push_back({kRamStart + 0x100, randomBytes(256, 3)});
    const std::vector<ImageChunk> binary = {{0x30000, randomBytes(3000, 4)}};
    return {
        {"ihex", testsupport::intelHex(kFlashImage), {}, kFlashImage},
        {"srec", testsupport::sRecords(kFlashImage), {}, kFlashImage},
        {"elf32_with_a_ram_segment", asText(testsupport::elfImage(withRam)), {}, withRam},
        {"elf64_named", asText(testsupport::elfImage(kFlashImage, true)), {"--format", "elf"}, kFlashImage},
        {"raw_binary_at_an_address", asText(binary[0].bytes), {"--address", "0x30000"}, binary},
    };
}

class FlashFormat : public FlashTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Checks one run from three sides: the byte count in the success line, the target's memory, and
// the commands in its log. The log shows what memory alone cannot: that no sector was erased twice
// or needlessly.
TEST_P(FlashFormat, IsProgrammedVerifiedAndOnlyItsSectorsErased)
{
    const FormatCase &c = GetParam();
    startTarget();
    uint64_t total = 0;
    for (const ImageChunk &chunk : c.chunks)
    {
        // Summed over RAM and flash alike, since both are written and verified: 5000 + 1024 = 6024
        // bytes, or 6280 with the RAM segment.
        total += chunk.bytes.size();
    }

    ProcessResult run = flash(c.options, writeImage("image", c.content));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Success: " + std::to_string(total) + " bytes written and verified.\n")) << run.out;
    expectProgrammed(c.chunks);

    // Each touched sector range erased once; read back segment by segment.
    const std::string events = m_target->events();
    for (const ImageChunk &chunk : c.chunks)
    {
        if (chunk.address >= kRamStart)
        {
            // A RAM address such as 0x1fff8100 would show as the first parameter of the erase
            // command, so the prefix is enough to find it.
            EXPECT_FALSE(contains(events, "command tag=0x2 flags=0x0 params=0x1fff")) << "RAM is never erased";
            continue;
        }
        // The start is rounded down and the end up to whole sectors of 0x1000. The segment of 5000
        // bytes at 0x8000 ends at 0x9388, so 0x8000 to 0xA000 is erased, a size of 0x2000. The one
        // of 1024 bytes at 0x20000 needs a single sector.
        const uint64_t first = chunk.address / 0x1000 * 0x1000;
        const uint64_t end = (chunk.address + chunk.bytes.size() + 0xFFF) / 0x1000 * 0x1000;
        char erase[96];
        std::snprintf(erase, sizeof(erase), "command tag=0x2 flags=0x0 params=0x%llx,0x%llx\n",
                      static_cast<unsigned long long>(first), static_cast<unsigned long long>(end - first));
        EXPECT_EQ(1u, countOf(events, erase)) << erase << events;
    }
    // Tag 0x3 is the read-back and tag 0x4 the write: one of each for every segment, the one in
    // RAM included.
    EXPECT_EQ(c.chunks.size(), countOf(events, "command tag=0x3 "));
    EXPECT_EQ(c.chunks.size(), countOf(events, "command tag=0x4 "));
}

INSTANTIATE_TEST_SUITE_P(Images, FlashFormat, ::testing::ValuesIn(formatCases()),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST_F(FlashTest, RawBinaryWithoutAddressGoesToTheStartOfFlash)
{
    // The flash starts at 0x10000 here, so address 0 would be wrong as a default and would be
    // noticed. A protected size of 0 leaves nothing reserved; otherwise the start of the flash
    // could be refused.
    startTarget({"--flash", "0x10000,0x40000,0x1000", "--protect", "0x10000,0"});
    const bytes_t image = randomBytes(2048, 5);
    ProcessResult run = flash({"--reset"}, writeImage("app.bin", asText(image)));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    // 2048 bytes from 0x10000 end at 0x107ff. The range shows that the tool took the start from
    // the target, as no address was given.
    EXPECT_TRUE(contains(run.out, "0x00010000-0x000107ff  2048 bytes")) << run.out;
    // Offset 0, because the flash file begins at the start of the flash and not at address 0.
    EXPECT_EQ(image, memoryAt("flash.bin", 0, image.size()));
    EXPECT_TRUE(contains(m_target->events(), "reset\n"));
}

//
// Refusals before anything is touched
//

TEST_F(FlashTest, SecuredFlashIsRefusedWith2BeforeAnythingIsSent)
{
    startTarget({"--secure"});
    ProcessResult run = flash({}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(2, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: the target's flash is secured")) << run.err;
    EXPECT_TRUE(contains(run.err, "flash-security-disable <key>")) << run.err;
    EXPECT_TRUE(contains(run.err, "flash-erase-all-unsecure")) << run.err;
    // Reading properties (tag 0x7) is how the tool learns about the security state, so those
    // commands are allowed. Anything else in the log would mean that it went on after that.
    for (const std::string &line : commandLines(m_target->events()))
    {
        EXPECT_EQ(0u, line.find("command tag=0x7 ")) << "only property reads: " << line;
    }
}

TEST_F(FlashTest, RefusedEraseEndsWith2BeforeAnyWrite)
{
    // A target that reports its flash unsecured but refuses to erase it.
    startTarget({"--secure", "--property", "17=0"});
    ProcessResult run = flash({}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(2, run.exitStatus) << run.out << run.err;
    // The region is the first one of the image: 5000 bytes from 0x8000, rounded up to two sectors.
    // The status is the target's own and is passed on in the message, while the process ends with
    // 2.
    EXPECT_TRUE(contains(run.err, "Error: the target refused flash-erase-region 0x00008000-0x00009fff: status 10001"))
        << run.err;
    const std::string events = m_target->events();
    // The erase must have been sent, or the missing write would prove nothing about the refusal.
    EXPECT_TRUE(contains(events, "command tag=0x2 "));
    EXPECT_FALSE(contains(events, "command tag=0x4 ")) << "nothing written after the refusal";
}

// An image that does not fit the memory map, with the error it must give.
struct PlanRefusal
{
    const char *name;
    std::vector<ImageChunk> chunks;
    const char *error;
};

class RefusedPlan : public FlashTest, public ::testing::WithParamInterface<PlanRefusal>
{
};

// The map is known only after the target's properties were read, so these images cannot be refused
// earlier. No erase may follow: the whole plan is checked before the first sector is touched.
TEST_P(RefusedPlan, EndsWith1AfterOnlyThePropertyReads)
{
    startTarget();
    ProcessResult run = flash({}, writeImage("image.srec", testsupport::sRecords(GetParam().chunks)));
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().error)) << run.err;
    for (const std::string &line : commandLines(m_target->events()))
    {
        EXPECT_EQ(0u, line.find("command tag=0x7 ")) << line;
    }
}

// The first segment starts 0x100 bytes before the end of the reserved region: 0x3F00 + 512 - 1 =
// 0x40ff. The second begins exactly one byte after the flash, whose last address is 0x7ffff. The
// third starts inside the flash and runs 16 bytes past its end, so checking only the start would
// let it through.
INSTANTIATE_TEST_SUITE_P(
    Plans, RefusedPlan,
    ::testing::Values(
        PlanRefusal{"over_the_reserved_flash", {{0x3F00, randomBytes(512, 6)}},
                    "Error: image segment 0x00003f00-0x000040ff overlaps the reserved flash region 0x00000000-0x00003fff"},
        PlanRefusal{"outside_flash_and_ram", {{0x80000, randomBytes(16, 7)}},
                    "Error: image segment 0x00080000-0x0008000f lies outside the target's flash (0x00000000-0x0007ffff) "
                    "and RAM (0x1fff8000-0x20007fff)"},
        PlanRefusal{"across_the_end_of_flash", {{0x7FFF0, randomBytes(32, 8)}}, "lies outside the target's flash"}),
    [](const ::testing::TestParamInfo<PlanRefusal> &info) { return std::string(info.param.name); });

TEST_F(FlashTest, DamagedImageEndsWith1WithoutConnecting)
{
    startTarget();
    std::string hex = testsupport::intelHex(kFlashImage);
    // Changes one character in the middle of the file. A '0' becomes '1' and anything else becomes
    // '0', so the character is different in every case and the damage is never lost.
    hex[hex.size() / 2] = (hex[hex.size() / 2] == '0') ? '1' : '0';
    ProcessResult run = flash({}, writeImage("bad.hex", hex));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_TRUE(contains(run.err, "Error: Intel HEX line ")) << run.err;
    EXPECT_FALSE(contains(m_target->events(), "ping")) << "the image is read before the target is";

    // 32 bytes at 0x8000 reach to 0x801f, and the second segment begins at 0x8010, which is the
    // first address claimed twice. The error names that address.
    ProcessResult overlap = flash({}, writeImage("overlap.hex", testsupport::intelHex({{0x8000, randomBytes(32, 9)},
                                                                                       {0x8010, randomBytes(32, 9)}})));
    EXPECT_EQ(1, overlap.exitStatus);
    EXPECT_TRUE(contains(overlap.err, "Error: image segments overlap at 0x00008010")) << overlap.err;
}

// Files that are no image for the target are refused before the target is reached:
// their name promises a format their content does not keep, they were built for
// the host, or they are not files to read at all.
TEST_F(FlashTest, FileThatIsNoImageForTheTargetIsRefusedWithoutConnecting)
{
    // The target is started although no run should reach it: its event log is the witness that no
    // ping was sent.
    startTarget();
    // An otherwise valid ELF file, so that only the machine type can be the reason for the
    // refusal.
    bytes_t hostElf = testsupport::elfImage({{0x8000, randomBytes(64, 23)}}, true);
    hostElf[18] = 62; // e_machine x86-64
    // The length is given because the bytes contain zeros, at which a string built from the
    // pointer alone would end.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x0a\x3a\x31\x30", 14);
    const std::string fifo = m_dir.file("fifo.hex");
    // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here. A tool
    // that opened it without looking at its type first would hang.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {writeImage("app.hex.gz-renamed.hex", gzip), "Error: Intel HEX line 1: not an Intel HEX record"},
        {writeImage("notes.hex", "flash this later\n"), "Error: Intel HEX line 1: not an Intel HEX record"},
        {writeImage("APP.S19", "S1 is not a record\n"), "Error: S-record line 1: not an S-record"},
        {writeImage("app.elf", testsupport::intelHex(kFlashImage)), "Error: ELF image is truncated or has no ELF magic"},
        {writeImage("host", asText(hostElf)), "Error: ELF image is built for x86-64, not for the target's ARM core"},
        {"/dev/zero", "Error: the image '/dev/zero' is a device; give an image file"},
        {m_dir.path(), "is a directory; give an image file"},
        {fifo, "is a FIFO or pipe; give an image file"},
    };
    for (const auto &c : cases)
    {
        ProcessResult run = testsupport::runProcess(flashArgs({}, c.path), 30000, m_dir.path());
        // Reported apart from the exit status, as /dev/zero never ends and the FIFO never starts:
        // a run that tried to read either would show up as a time-out.
        EXPECT_FALSE(run.timedOut) << c.path;
        EXPECT_EQ(1, run.exitStatus) << c.path << ": " << run.out << run.err;
        EXPECT_TRUE(contains(run.err, c.error)) << c.path << ": " << run.err;
    }
    EXPECT_FALSE(contains(m_target->events(), "ping")) << "the image is read before the target is";
}

//
// Verification, dry run, silence, interruption
//

TEST_F(FlashTest, CorruptedReadBackEndsWith3AndNamesTheAddress)
{
    // The address lies in the second segment, 0x10 bytes after its start at 0x20000. The first
    // segment therefore verifies, and the error has to name an address that is not where the
    // reading began.
    startTarget({"--flip-read", "0x20010"});
    ProcessResult run = flash({"--reset"}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    const uint8_t wrote = kFlashImage[1].bytes[0x10];
    char expected[96];
    // The simulator returns the byte with all its bits inverted, hence ~wrote. The cast is needed
    // because ~ works on an int, which would print as eight hex digits. The total of 6024 counts
    // both segments.
    std::snprintf(expected, sizeof(expected), "Error: verify failed at 0x00020010: wrote 0x%02x, read 0x%02x (1 of 6024",
                  wrote, static_cast<uint8_t>(~wrote));
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
    EXPECT_FALSE(contains(run.out, "Success")) << run.out;
    // Looked for as a whole line. The run was given --reset, so this shows that the option is
    // dropped once verifying fails, and a board with wrong bytes is not started.
    EXPECT_FALSE(contains(m_target->events(), "\nreset\n")) << "no reset after a failed verify";
}

// A fault that cuts the read-back short, with the exit status and the error it must lead to.
struct ShortRead
{
    const char *name;
    std::vector<std::string> fault;
    int status;
    const char *error;
};

class ShortReadBack : public FlashTest, public ::testing::WithParamInterface<ShortRead>
{
};

// Fewer bytes than asked never pass as verified, whatever status the target gave.
TEST_P(ShortReadBack, FailsTheRun)
{
    startTarget(GetParam().fault);
    ProcessResult run = flash({}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(GetParam().status, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().error)) << run.err;
    EXPECT_FALSE(contains(run.out, "Success")) << run.out;
}

// In the first case the target announces 4 bytes less, 5000 - 4 = 4996, and still reports success,
// so the tool finds the gap itself and ends with 1. In the second the target gives a failure
// status of its own, which counts as a refusal and ends with 2.
INSTANTIATE_TEST_SUITE_P(
    Faults, ShortReadBack,
    ::testing::Values(ShortRead{"announced_short_with_success", {"--announce-less", "4"}, 1,
                                "Error: read-memory at 0x00008000 returned 4996 of 5000 bytes, although the target "
                                "reported success"},
                      ShortRead{"ended_early_with_a_status", {"--end-read-early", "64"}, 2,
                                "Error: the target refused read-memory at 0x00008000: status 10002"}),
    [](const ::testing::TestParamInfo<ShortRead> &info) { return std::string(info.param.name); });

TEST_F(FlashTest, NoVerifyReadsNothingBack)
{
    // The fault stays in place on purpose: any read of 0x20010 would come back wrong. A run that
    // ends with 0 has therefore not compared anything, and the log confirms that it sent no read
    // command.
    startTarget({"--flip-read", "0x20010"});
    ProcessResult run = flash({"--no-verify"}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_TRUE(contains(run.out, "Success: 6024 bytes written (not verified).")) << run.out;
    EXPECT_FALSE(contains(m_target->events(), "command tag=0x3 "));
}

TEST_F(FlashTest, DryRunSendsOnlyThePingAndThePropertyReads)
{
    startTarget();
    ProcessResult run = flash({"--dry-run"}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(0, run.exitStatus) << run.err;
    // The segment of 5000 bytes takes two sectors and the one of 1024 bytes takes one: 3 * 4096 =
    // 12288 bytes erased for 6024 written.
    EXPECT_TRUE(contains(run.out, "Plan: erase 2 regions (12288 bytes in sectors of 4096), write 6024 bytes"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "  erase 0x00008000-0x00009fff\n  erase 0x00020000-0x00020fff\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Dry run: nothing was erased or written.")) << run.out;

    const std::string events = m_target->events();
    // The newlines on both sides make this count whole lines only.
    EXPECT_EQ(1u, countOf(events, "\nping\n"));
    const std::vector<std::string> commands = commandLines(events);
    // Without this the loop below would pass on an empty list, for instance if the log had not
    // been written at all.
    EXPECT_FALSE(commands.empty());
    for (const std::string &line : commands)
    {
        EXPECT_EQ(0u, line.find("command tag=0x7 ")) << line;
    }
    EXPECT_EQ(bytes_t(16, 0xFF), memoryAt("flash.bin", 0x8000, 16)) << "flash untouched";
}

// The frame after which the target stops answering, and the address that must then be reported.
struct SilentAfter
{
    const char *name;
    unsigned frames; // the target answers this many command and data frames
    // The first address that was not acknowledged. It is written out as a number and not computed
    // here, so the test can check the table against the frames in the log.
    uint32_t stoppedAt;
};

class TargetFallingSilent : public FlashTest, public ::testing::WithParamInterface<SilentAfter>
{
};

// The error names the first byte the target did not acknowledge, not the segment's
// start, wherever in the write it fell silent.
TEST_P(TargetFallingSilent, MidWriteEndsWith20NamingWhereItStopped)
{
    // The address is checked in two ways: against the tool's message, and against the target's log
    // and flash file. They could differ if the tool counted bytes it had sent but that were not
    // yet acknowledged.
    const SilentAfter &c = GetParam();
    // Five property reads, the erase and the write command come before the data
    // frames of 32 bytes.
    const unsigned kFramesBeforeData = 7;
    // 64 KiB is 2048 frames of 32 bytes, so even the case with 1000 frames falls silent inside the
    // write.
    const bytes_t content = randomBytes(64 * 1024, 30);
    startTarget({"--silent-after", std::to_string(c.frames)});
    // A short time-out of 500 ms lets the tool notice the silence well within the 30 seconds the
    // run is given.
    ProcessResult run = testsupport::runProcess(
        flashArgs({"-t", "500", "--address", "0x8000"}, writeImage("big.bin", asText(content))), 30000, m_dir.path());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(20, run.exitStatus) << run.out << run.err;
    char expected[80];
    std::snprintf(expected, sizeof(expected), "Error: the target stopped answering during write-memory at 0x%08x\n",
                  c.stoppedAt);
    // The library's own lines about the time-outs come first; the run's error ends it.
    ASSERT_GE(run.err.size(), std::strlen(expected)) << run.err;
    // Only the end is compared, since other lines may come first. The size was asserted above,
    // because the subtraction would wrap around on a shorter text.
    EXPECT_EQ(expected, run.err.substr(run.err.size() - std::strlen(expected))) << run.err;

    const std::string events = m_target->events();
    EXPECT_TRUE(contains(events, "fault silent-after n=" + std::to_string(c.frames)));
    // Frames left for data once the commands are taken off. For 40 frames: 40 - 7 = 33, and 33 *
    // 32 = 1056 = 0x420, so the write stops at 0x8420. If the tool sends one property read more or
    // less, the constant and the table have to change together.
    const unsigned answered = c.frames - kFramesBeforeData;
    EXPECT_EQ(0x8000 + 32 * answered, c.stoppedAt) << "the table agrees with the frames the target answered";
    EXPECT_EQ(answered + 1, countOf(events, "data-frame len=32")) << "the answered ones and the first unanswered";
    const uint32_t acknowledged = c.stoppedAt - 0x8000;
    // In the case with 7 frames nothing was acknowledged, so both sides are empty and the
    // comparison holds by itself; the other cases compare real data.
    EXPECT_EQ(bytes_t(content.begin(), content.begin() + acknowledged), memoryAt("flash.bin", 0x8000, acknowledged))
        << "every byte before it is in flash";
}

// The count starts at 7, the smallest number that still lets the write command through. The
// highest, 1000, gives 993 data frames: 993 * 32 = 0x7c20, so 0xfc20, just short of the end at
// 0x18000 minus the part never sent.
INSTANTIATE_TEST_SUITE_P(Frames, TargetFallingSilent,
                         ::testing::Values(SilentAfter{"at_the_first_data_frame", 7, 0x8000},
                                           SilentAfter{"after_40_frames", 40, 0x8420},
                                           SilentAfter{"after_100_frames", 100, 0x8ba0},
                                           SilentAfter{"after_1000_frames", 1000, 0xfc20}),
                         [](const ::testing::TestParamInfo<SilentAfter> &info) { return std::string(info.param.name); });

// A moment at which the line is cut, and what the run must say about it.
struct LostLineCase
{
    const char *name;
    const char *event; // in the target's log when its line is cut
    int status;
    const char *stage; // the stage named after "went away", empty for none
    uint32_t segment;  // the segment the address lies in
};

class LostLine : public FlashTest, public ::testing::WithParamInterface<LostLineCase>
{
};

// A line that is gone differs from a target that is silent: the tool must not wait for its
// time-out, and it must say whether the flash may have been changed. Before the first erase there
// is no stage and no address to name.
TEST_P(LostLine, EndsTheRunNamingTheStageTheAddressAndTheBoardsState)
{
    const LostLineCase &c = GetParam();
    // A slow target keeps each stage going long enough to cut the line in it.
    startTarget({"--latency-ms", "20"});
    BackgroundProcess process;
    // The time-out is the largest 32-bit value, about 49 days in milliseconds. The run can end
    // within the test's 30 seconds only if the tool reacts to the hang-up itself.
    ASSERT_TRUE(process.start(flashArgs({"-t", "4294967295"}, writeImage("image.hex", testsupport::intelHex(kFlashImage))),
                              m_dir.file("flash.err")));
    // The line is cut only after the event is in the log, so the run is in the intended stage by
    // then. How far it gets after that is left open, which is why the address is checked as a
    // range below.
    ASSERT_TRUE(m_target->waitForEvent(c.event)) << m_target->events();
    // The simulated target's end of the pseudo-terminal goes, as an unplugged adapter does.
    m_target->kill();

    EXPECT_EQ(c.status, process.wait(30000)) << "the longest time-out there is: only the hang-up ends the run";
    const std::string err = testsupport::readFile(m_dir.file("flash.err"));
    const std::string lost = "Error: serial device " + m_target->port() + " went away";
    // Cut while the properties are read: nothing has been erased, so the message ends after the
    // device name and says nothing about the flash content. The whole of standard error is
    // compared.
    if (*c.stage == '\0')
    {
        EXPECT_EQ(lost + "\n", err);
        return;
    }
    const std::string prefix = lost + " during " + c.stage + " at 0x";
    // Asserted, because the address is cut out of the text right after this prefix.
    ASSERT_EQ(0u, err.find(prefix)) << err;
    // The address is printed with eight hex digits and no more, so the text that follows starts
    // exactly eight characters later.
    const uint32_t address = static_cast<uint32_t>(std::stoul(err.substr(prefix.size(), 8), nullptr, 16));
    EXPECT_EQ("; the target's flash content is unknown\n", err.substr(prefix.size() + 8)) << err;
    const ImageChunk &segment = kFlashImage[c.segment];
    EXPECT_GE(address, segment.address) << err;
    EXPECT_LT(address, segment.address + segment.bytes.size()) << err;
    // Data moves in packets of 32 bytes counted from the start of the segment. An address such as
    // 0x8040 is 64 bytes in and fits; 0x8050 would lie inside a packet and could not be the first
    // byte missing.
    EXPECT_EQ(0u, (address - segment.address) % 32) << "a packet's first byte: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LostLine,
    ::testing::Values(LostLineCase{"reading_the_target", "command tag=0x7 ", 1, "", 0},
                      LostLineCase{"write", "data-frame", 20, "write", 0},
                      LostLineCase{"verify", "command tag=0x3 ", 20, "verify", 0}),
    [](const ::testing::TestParamInfo<LostLineCase> &info) { return std::string(info.param.name); });

// A signal and how the run must end on it. Both the single run and the gang use this.
struct StopSignal
{
    int signal;
    // The exit status of the process, and also the number in the JSON document. SIGINT gives 128 +
    // 2 = 130 and SIGTERM 128 + 15 = 143. SIGHUP shares the 143 and does not get a status of its
    // own.
    int status;
    const char *result;
    const char *error;
};

class InterruptedRun : public FlashTest, public ::testing::WithParamInterface<StopSignal>
{
};

// The signal must stop the write between two packets and not kill the process, as the JSON
// document is still expected whole on standard output, with the bytes written so far.
TEST_P(InterruptedRun, EndsWithItsStatusAndStillReports)
{
    // A slow line keeps the write going long enough to be interrupted.
    startTarget({"--baud", "115200"});
    const std::string image = writeImage("big.hex", testsupport::intelHex({{0x8000, randomBytes(64 * 1024, 10)}}));
    BackgroundProcess process;
    ASSERT_TRUE(process.start(flashArgs({"-j"}, image), m_dir.file("flash.err")));

    // Without this wait the signal could arrive while the image is read or the flash is erased,
    // and the byte count checked below would be 0.
    ASSERT_TRUE(m_target->waitForEvent("data-frame")) << "the write never started";
    process.signal(GetParam().signal);
    const std::string out = process.drain(30000);
    EXPECT_EQ(GetParam().status, process.wait(30000));

    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(out, document)) << out;
    EXPECT_EQ(GetParam().result, document["result"].asString());
    EXPECT_EQ(GetParam().status, document["exitStatus"].asInt());
    EXPECT_TRUE(contains(document["error"].asString(), GetParam().error)) << out;
    // At least one packet of 32 bytes and less than the whole image: the number must be what was
    // reached, neither 0 nor the planned size.
    EXPECT_GE(document["write"]["bytes"].asUInt64(), 32u) << "the bytes acknowledged before the signal";
    EXPECT_LT(document["write"]["bytes"].asUInt64(), 64u * 1024);
}

// SIGINT and SIGHUP are named and anything else becomes "sigterm". A fourth signal needs a branch
// of its own, since two cases with the same name are not accepted.
std::string signalCaseName(const ::testing::TestParamInfo<StopSignal> &info)
{
    return info.param.signal == SIGINT ? "sigint" : (info.param.signal == SIGHUP ? "sighup" : "sigterm");
}

// A hang-up (a dropped ssh session) stops the run as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         ::testing::Values(StopSignal{SIGINT, 130, "interrupted", "interrupted by SIGINT"},
                                           StopSignal{SIGTERM, 143, "terminated", "stopped by SIGTERM"},
                                           StopSignal{SIGHUP, 143, "terminated", "stopped by SIGHUP"}),
                         signalCaseName);

//
// Output
//

TEST_F(FlashTest, JsonDocumentTellsWhatWasErasedWrittenAndVerified)
{
    startTarget();
    ProcessResult run = flash({"-j"}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(0, run.exitStatus) << run.err;
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(run.out, document)) << run.out;

    // The format was found by the tool itself, as no --format was given.
    EXPECT_EQ("ihex", document["image"]["format"].asString());
    ASSERT_EQ(2u, document["image"]["segments"].size());
    EXPECT_EQ(0x20000u, document["image"]["segments"][1]["address"].asUInt());
    EXPECT_EQ(1024u, document["image"]["segments"][1]["size"].asUInt());
    ASSERT_EQ(2u, document["erase"]["regions"].size());
    // 5000 bytes need two sectors of 0x1000, so the region is larger than the segment it is for.
    EXPECT_EQ(0x2000u, document["erase"]["regions"][0]["size"].asUInt());
    // The three phases share the same fields, so they are checked in one loop. A speed above 0
    // also shows that the elapsed time was measured.
    for (const char *phase : {"erase", "write", "verify"})
    {
        EXPECT_TRUE(document[phase]["done"].asBool()) << phase;
        EXPECT_TRUE(document[phase]["elapsedSeconds"].isDouble()) << phase;
        EXPECT_GT(document[phase]["bytesPerSecond"].asDouble(), 0) << phase;
    }
    EXPECT_EQ(6024u, document["write"]["bytes"].asUInt());
    EXPECT_EQ(6024u, document["verify"]["bytes"].asUInt());
    EXPECT_EQ(0u, document["verify"]["differences"].asUInt());
    EXPECT_EQ("success", document["result"].asString());
    EXPECT_EQ(0, document["exitStatus"].asInt());
    // The member is left out on success, not set to an empty string, so a script may test for its
    // presence.
    EXPECT_FALSE(document.isMember("error"));
}

TEST_F(FlashTest, JsonDocumentOfAFailureCarriesTheError)
{
    // The first byte of the image is the one that reads back wrong, so the address in the error is
    // also the start of the first segment.
    startTarget({"--flip-read", "0x8000"});
    ProcessResult run = flash({"-j"}, writeImage("image.hex", testsupport::intelHex(kFlashImage)));
    EXPECT_EQ(3, run.exitStatus);
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(run.out, document)) << run.out;
    EXPECT_EQ("verify-failed", document["result"].asString());
    EXPECT_EQ(3, document["exitStatus"].asInt());
    EXPECT_EQ(0u, document["error"].asString().find("Error: verify failed at 0x00008000")) << run.out;
    // One wrong byte counts as one difference. The document gives this number as well as the text
    // of the error, so a script need not take the text apart.
    EXPECT_EQ(1u, document["verify"]["differences"].asUInt());
}

// A whole-flash erase leaves the sectors the target reserves for itself; the count
// says what it erased, in the text and in the document.
TEST_F(FlashTest, EraseAllCountsOnlyTheFlashOutsideTheReservedSectors)
{
    const struct
    {
        std::vector<std::string> target;
        // The flash of 0x80000 bytes less each sector that the reservation touches. In the last
        // case 0x1001 bytes from 0x1000 reach to 0x2000 inclusive, so the sectors at 0x1000 and
        // 0x2000 both stay, and 0x2000 bytes are taken off.
        uint64_t erased;
    } cases[] = {
        {{}, 0x80000 - 0x4000},
        {{"--protect", "0x0,0"}, 0x80000},
        {{"--protect", "0x1000,0x1001"}, 0x80000 - 0x2000},
    };
    const std::string image = writeImage("image.hex", testsupport::intelHex(kFlashImage));
    for (const auto &c : cases)
    {
        startTarget(c.target);
        // Both ways to erase the whole flash leave the reserved sectors, so the same number is
        // expected from each.
        for (const char *mode : {"all", "all-unsecure"})
        {
            SCOPED_TRACE(std::string(mode) + (c.target.empty() ? "" : " " + c.target[1]));
            ProcessResult run = flash({"--erase", mode}, image);
            EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
            EXPECT_TRUE(contains(run.out, "\nErased " + std::to_string(c.erased) + " bytes in ")) << run.out;
            // The same erase once more, now for the document. The flash has been erased and
            // programmed by the run before, and the count must not depend on that.
            ProcessResult json = flash({"--erase", mode, "-j"}, image);
            Json::Value document;
            ASSERT_TRUE(Json::Reader().parse(json.out, document)) << json.out;
            EXPECT_TRUE(document["erase"]["all"].asBool());
            EXPECT_EQ(c.erased, document["erase"]["bytes"].asUInt64()) << json.out;
        }
        // Stops this target before the next case starts another one on the same state directory.
        m_target->stop();
    }
}

// A scripted run that is being debugged keeps both: the document whole on standard
// output, the trace on standard error, whichever option comes first.
TEST_F(FlashTest, JsonKeepsTheDebugAndVerboseLinesOnStandardError)
{
    const struct
    {
        std::vector<std::string> options;
        // Whether the raw bytes of the frames are traced. -d prints them and -V does not, while
        // the protocol lines appear with both.
        bool byteTrace;
    } cases[] = {
        {{"-j", "-d"}, true},
        {{"-d", "-j"}, true},
        {{"-j", "-V"}, false},
    };
    startTarget();
    const std::string image = writeImage("image.hex", testsupport::intelHex(kFlashImage));
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        ProcessResult run = flash(c.options, image);
        EXPECT_EQ(0, run.exitStatus) << run.err;
        Json::Value document;
        // The last argument turns off the collecting of comments, which the document does not
        // need.
        ASSERT_TRUE(Json::Reader().parse(run.out, document, false)) << run.out;
        EXPECT_TRUE(document.isObject());
        EXPECT_EQ("success", document["result"].asString());
        // The parser alone might pass over text around the document, so the first and the last
        // characters are checked as well.
        EXPECT_EQ('{', run.out.front()) << "nothing before the document";
        EXPECT_EQ("}\n", run.out.substr(run.out.size() - 2)) << "nothing after it";
        EXPECT_EQ(1u, countOf(run.out, "\"mode\"")) << "one document";
        EXPECT_TRUE(contains(run.err, "Framing protocol version = 0x50010200")) << run.err;
        EXPECT_TRUE(contains(run.err, "Successful generic response to command 'write-memory'")) << run.err;
        // The ping as it went out and its answer as it came in.
        EXPECT_EQ(c.byteTrace, contains(run.err, "[5a a6]\n<5a>\n")) << run.err;
        // The trace must be moved to standard error, not copied there: a single line of it on
        // standard output would break the document for a script.
        EXPECT_FALSE(contains(run.out, "[5a a6]")) << run.out;
    }
}

TEST_F(FlashTest, ProgressIsDrawnOnlyOnATerminal)
{
    startTarget();
    const std::string image = writeImage("image.hex", testsupport::intelHex({{0x8000, randomBytes(32 * 1024, 11)}}));
    // Here standard error is a pipe. It must stay empty, so a script that logs it does not collect
    // control sequences.
    ProcessResult piped = flash({}, image);
    EXPECT_EQ(0, piped.exitStatus) << piped.err;
    EXPECT_EQ("", piped.err) << "standard error is a pipe: no progress";

    // The slave side becomes the tool's standard error, and what the tool draws is read from the
    // master side.
    testsupport::PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    // Runs the tool with only its standard error on the terminal. The arguments are put in single
    // quotes for the shell, so none of them may contain one. exec replaces the shell, and the
    // status checked is the tool's own.
    auto onTerminal = [&](const std::vector<std::string> &extra) {
        std::string command = "exec";
        for (const std::string &arg : flashArgs(extra, image))
        {
            command += " '" + arg + "'";
        }
        ProcessResult run = testsupport::runProcess({"/bin/sh", "-c", command + " 2>" + terminal.slavePath()}, 60000,
                                                    m_dir.path());
        EXPECT_EQ(0, run.exitStatus) << run.err;
        // Empties the terminal after each run. Both calls share it, so anything left over from the
        // first would be taken for output of the quiet run.
        const bytes_t drawn = terminal.readMaster(1 << 16, 500);
        return std::string(drawn.begin(), drawn.end());
    };
    const std::string drawn = onTerminal({"--erase", "sectors"});
    // The sequence returns to the start of the line and clears it, so each drawing replaces the
    // one before.
    EXPECT_TRUE(contains(drawn, "\r\x1b[Kwrite ")) << drawn;
    EXPECT_TRUE(contains(drawn, "\r\x1b[Kverify ")) << drawn;
    // The clearing sequence is 4 characters long. Its last occurrence must be the end of
    // everything drawn, or a stale progress line would stay on the screen.
    EXPECT_EQ(drawn.size() - 4, drawn.rfind("\r\x1b[K")) << "the line is cleared at the end";
    EXPECT_EQ("", onTerminal({"-q"})) << "quiet draws nothing";
}

//
// Standard output that is lost
//

const char kLostOutput[] = "Error: cannot write standard output; the report is lost\n";

// Not killed by SIGPIPE halfway, nor passed as a success: the board is programmed
// and verified, and the lost report is an error.
TEST_F(FlashTest, LostStandardOutputStopsNoWorkAndFailsTheRun)
{
    // One target serves all the runs below, so its log grows from run to run and its flash already
    // holds the image after the first.
    startTarget();
    const std::string image = writeImage("image.hex", testsupport::intelHex(kFlashImage));
    for (const testsupport::LostSink &sink : testsupport::lostSinks())
    {
        for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"-j"}})
        {
            SCOPED_TRACE(std::string(sink.label) + (mode.empty() ? " text" : " json"));
            // Counted before the run, as the image found in flash afterwards could come from an
            // earlier one. Two more writes and two more reads, one for each segment, show that
            // this run did its work although nobody could read its output.
            const size_t writes = countOf(m_target->events(), "command tag=0x4 ");
            const size_t reads = countOf(m_target->events(), "command tag=0x3 ");
            ProcessResult run = testsupport::runProcess(
                testsupport::throughShell(sink.redirections, flashArgs(mode, image), m_dir.file("no-reader")), 60000, m_dir.path());
            ASSERT_FALSE(run.timedOut);
            // The work itself succeeded, so 1 can only stand for the lost report.
            EXPECT_EQ(1, run.exitStatus) << run.err;
            EXPECT_TRUE(contains(run.err, kLostOutput)) << run.err;
            // Both segments written and read back by this run.
            EXPECT_EQ(writes + 2, countOf(m_target->events(), "command tag=0x4 "));
            EXPECT_EQ(reads + 2, countOf(m_target->events(), "command tag=0x3 "));
            expectProgrammed(kFlashImage);
        }
    }
}

//
// Images that do not end on the flash's write unit
//

struct OddImage
{
    const char *name;
    std::string file;
    std::string content;
    std::vector<std::string> options;
    ImageChunk chunk;
    // The write-memory the target sees: where and how many bytes.
    uint32_t writeAddress;
    // Always a multiple of 8. The difference to the size of the chunk is the padding, in front and
    // behind together.
    uint32_t writeCount;
};

// 17 bytes from 0x8000 are filled up to 24, and 4099 bytes to 4104. The 16 bytes from 0x8001
// occupy 0x8001 to 0x8010, so they need one byte in front and seven behind: 24 bytes from 0x8000.
std::vector<OddImage> oddImages()
{
    const ImageChunk elf = {0x8000, randomBytes(17, 20)};
    const ImageChunk raw = {0x10000, randomBytes(4099, 21)};
    const ImageChunk hex = {0x8001, randomBytes(16, 22)};
    return {
        {"elf_segment_of_17_bytes", "app.elf", asText(testsupport::elfImage({elf})), {}, elf, 0x8000, 24},
        {"raw_image_of_4099_bytes", "app.bin", asText(raw.bytes), {"--address", "0x10000"}, raw, 0x10000, 4104},
        {"hex_data_from_0x8001", "app.hex", testsupport::intelHex({hex}), {}, hex, 0x8000, 24},
    };
}

// Runs each image three times: as a dry run in text, as a dry run in JSON, and for real. All three
// have to agree on the padding.
class OddSizedImage : public FlashTest, public ::testing::WithParamInterface<OddImage>
{
};

// A target that programs whole 8-byte units gets them, padded with the erased value;
// only the image's own bytes are read back.
TEST_P(OddSizedImage, IsPaddedToWholeWriteUnitsAndProgrammed)
{
    const OddImage &c = GetParam();
    startTarget({"--write-align", "8"});
    const std::string image = writeImage(c.file, c.content);
    // For the hex image 24 - 16 = 8, which is a whole unit in size but is split over both ends of
    // the data.
    const uint32_t padding = c.writeCount - static_cast<uint32_t>(c.chunk.bytes.size());

    std::vector<std::string> dryRun = c.options;
    dryRun.push_back("--dry-run");
    ProcessResult dry = flash(dryRun, image);
    EXPECT_EQ(0, dry.exitStatus) << dry.out << dry.err;
    EXPECT_TRUE(contains(dry.out, "write " + std::to_string(c.writeCount) + " bytes (" + std::to_string(padding) +
                                      " of them 0xFF padding to the flash's write unit of 8 bytes)"))
        << dry.out;

    // Added to the same options, so the document describes the plan that was just printed as text.
    dryRun.push_back("-j");
    ProcessResult json = flash(dryRun, image);
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(json.out, document)) << json.out;
    EXPECT_EQ(c.writeCount, document["plan"]["writeBytes"].asUInt());
    EXPECT_EQ(padding, document["plan"]["paddingBytes"].asUInt());
    EXPECT_EQ(8u, document["target"]["writeUnit"].asUInt());

    ProcessResult run = flash(c.options, image);
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    // The success line counts the bytes of the image, not the padded size that was sent: 17 and
    // not 24 for the ELF segment.
    EXPECT_TRUE(contains(run.out, "Success: " + std::to_string(c.chunk.bytes.size()) + " bytes written and verified."))
        << run.out;
    expectProgrammed({c.chunk});
    const uint32_t unitStart = c.writeAddress;
    const bytes_t unit = memoryAt("flash.bin", unitStart, c.writeCount);
    ASSERT_EQ(c.writeCount, unit.size());
    for (uint32_t at = unitStart; at < unitStart + c.writeCount; ++at)
    {
        // Only bytes outside the chunk are looked at here; those inside were compared by
        // expectProgrammed.
        if (at < c.chunk.address || at >= c.chunk.address + c.chunk.bytes.size())
        {
            EXPECT_EQ(0xFF, unit[at - unitStart]) << "padding at 0x" << std::hex << at;
        }
    }
    char write[80], read[80];
    std::snprintf(write, sizeof(write), "command tag=0x4 flags=0x1 params=0x%x,0x%x\n", c.writeAddress, c.writeCount);
    // The write covers the padded range and the read only the image. For the hex image that is a
    // write of 0x18 bytes at 0x8000 and a read of 0x10 bytes at 0x8001.
    std::snprintf(read, sizeof(read), "command tag=0x3 flags=0x0 params=0x%x,0x%x\n",
                  static_cast<unsigned>(c.chunk.address), static_cast<unsigned>(c.chunk.bytes.size()));
    const std::string events = m_target->events();
    EXPECT_TRUE(contains(events, write)) << write << events;
    EXPECT_TRUE(contains(events, read)) << read << events;
}

INSTANTIATE_TEST_SUITE_P(Images, OddSizedImage, ::testing::ValuesIn(oddImages()),
                         [](const ::testing::TestParamInfo<OddImage> &info) { return std::string(info.param.name); });
//
// Several targets at once
//

class GangTest : public ::testing::Test
{
protected:
    // One simulated target per entry, each on its own pty and state, with those faults.
    void startTargets(const std::vector<std::vector<std::string>> &faults)
    {
        for (size_t i = 0; i < faults.size(); ++i)
        {
            // Each target gets its own state directory, so a write that went to the wrong board
            // would show in its flash file.
            m_targets.emplace_back(new SimTarget(SIMTARGET_BIN, stateDir(i)));
            ASSERT_TRUE(m_targets.back()->start(faults[i])) << "target " << i;
        }
    }

    std::string stateDir(size_t i) const { return m_dir.file("state" + std::to_string(i)); }
    const std::string &port(size_t i) const { return m_targets[i]->port(); }

    // One -p for each target, in the order they were started. The checks by index, in the summary
    // rows and in the JSON arrays, rely on that order.
    std::vector<std::string> gangArgs(const std::vector<std::string> &options, const std::string &image) const
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN};
        for (const std::unique_ptr<SimTarget> &target : m_targets)
        {
            args.push_back("-p");
            args.push_back(target->port() + ",115200");
        }
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image);
        return args;
    }

    // Writes the common two-segment image and programs it into all the targets. The bound is twice
    // that of a single run.
    ProcessResult gang(const std::vector<std::string> &options)
    {
        testsupport::writeFile(m_dir.file("image.hex"), testsupport::intelHex(kFlashImage));
        return testsupport::runProcess(gangArgs(options, m_dir.file("image.hex")), 120000, m_dir.path());
    }

    // Returns a result and does not report a failure itself, so the caller can add the port to the
    // message. The size is checked first, because compare throws when its position lies beyond the
    // end.
    bool holdsTheImage(size_t i) const
    {
        const std::string flash = testsupport::readFile(stateDir(i) + "/flash.bin");
        for (const ImageChunk &chunk : kFlashImage)
        {
            if (flash.size() < chunk.address + chunk.bytes.size() ||
                flash.compare(chunk.address, chunk.bytes.size(), asText(chunk.bytes)) != 0)
            {
                return false;
            }
        }
        return true;
    }

    // The output before the summary, split into lines; every one of them must come
    // whole from one target, with its port in front.
    std::vector<std::string> targetLines(const std::string &out, std::string &summary) const
    {
        // The heading carries the number of targets, so a summary for a wrong number is not found.
        // The summary is then empty, and the checks of its rows fail.
        const size_t at = out.find("Summary of " + std::to_string(m_targets.size()) + " targets:\n");
        summary = at == std::string::npos ? std::string() : out.substr(at);
        std::vector<std::string> lines;
        size_t begin = 0;
        while (begin < std::min(at, out.size()))
        {
            const size_t end = out.find('\n', begin);
            lines.push_back(out.substr(begin, end - begin));
            begin = end + 1;
        }
        return lines;
    }

    // The comparison takes in both brackets and the blank, three characters more than the port. So
    // /dev/pts/1 does not match a line of /dev/pts/12. The number of targets is returned when no
    // port fits, which callers can test as out of range.
    size_t targetOf(const std::string &line) const
    {
        for (size_t i = 0; i < m_targets.size(); ++i)
        {
            if (line.compare(0, port(i).size() + 3, "[" + port(i) + "] ") == 0)
            {
                return i;
            }
        }
        return m_targets.size();
    }

    // The summary row of target i: its words after the port.
    std::string rowOf(const std::string &summary, size_t i) const
    {
        // The blank after the port keeps /dev/pts/1 from matching the row of /dev/pts/12. An
        // absent row gives the empty string, in which no expected text is found.
        const size_t at = summary.find("\n  " + port(i) + " ");
        if (at == std::string::npos)
        {
            return std::string();
        }
        const size_t end = summary.find('\n', at + 1);
        // Skips the newline, the two blanks of the indentation and the port, 3 characters plus its
        // length, and takes the rest of the line.
        std::string row = summary.substr(at + 3 + port(i).size(), end - at - 3 - port(i).size());
        // Columns are aligned with blanks; one blank between words reads the same.
        std::string words;
        for (char c : row)
        {
            // A blank is kept only after a word, so blanks at the start vanish and each run of
            // them shrinks to one: "   success    6024 " becomes "success 6024 ".
            if (c != ' ' || (!words.empty() && words.back() != ' '))
            {
                words += c;
            }
        }
        return words;
    }

    // Declared first and so destroyed last, after the targets whose state directories lie in it.
    TempDir m_dir;
    std::vector<std::unique_ptr<SimTarget>> m_targets;
};

// Several targets write to the same output at once. The test therefore checks not only the boards
// but also that no line is mixed from two of them or lacks its port.
TEST_F(GangTest, ThreeTargetsAreProgrammedAndVerifiedInOneRun)
{
    startTargets({{}, {}, {}});
    ProcessResult run = gang({});
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ("", run.err);

    std::string summary;
    const std::vector<std::string> lines = targetLines(run.out, summary);
    std::vector<size_t> successes(3, 0);
    for (const std::string &line : lines)
    {
        const size_t i = targetOf(line);
        // Asserted before the index is used: for a line without a known port it would point past
        // the end of the vector.
        ASSERT_LT(i, 3u) << "a line without its port: '" << line << "'\n" << run.out;
        // The whole line is compared, so text of another target that ran into it would not be
        // counted as a success.
        successes[i] += line == "[" + port(i) + "] Success: 6024 bytes written and verified." ? 1 : 0;
    }
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(1u, successes[i]) << port(i) << "\n" << run.out;
        EXPECT_TRUE(holdsTheImage(i)) << port(i);
        EXPECT_EQ(0u, rowOf(summary, i).find("success 6024 ")) << summary;
    }
    // Whole rows are looked up: /dev/pts/1 is also the start of /dev/pts/12.
    const auto rowAt = [&](size_t i) { return summary.find("\n  " + port(i) + " "); };
    ASSERT_NE(std::string::npos, rowAt(0)) << summary;
    EXPECT_LT(rowAt(0), rowAt(1)) << "rows in -p order\n" << summary;
    EXPECT_LT(rowAt(1), rowAt(2)) << "rows in -p order\n" << summary;
    const std::string last = "\n3 of 3 targets succeeded; exit status 0.\n";
    // Makes sure that the subtraction in the next check cannot wrap around.
    ASSERT_GT(summary.size(), last.size()) << run.out;
    EXPECT_EQ(last, summary.substr(summary.size() - last.size())) << "the summary ends the output";
}

// A failure of the middle target must not stop or taint the ones beside it. The run takes its
// status, 3, while both neighbours report success and hold the image.
TEST_F(GangTest, OneCorruptedReadBackFailsTheRunWith3AndOnlyThatTarget)
{
    startTargets({{}, {"--flip-read", "0x20010"}, {}});
    ProcessResult run = gang({});
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "[" + port(1) + "] Error: verify failed at 0x00020010: ")) << run.err;
    // Counted over all of standard error, so neither the other targets nor the gang as a whole
    // adds an error of its own.
    EXPECT_EQ(1u, countOf(run.err, "Error:")) << run.err;

    std::string summary;
    targetLines(run.out, summary);
    for (size_t i : {0u, 2u})
    {
        EXPECT_TRUE(contains(run.out, "[" + port(i) + "] Success: 6024 bytes written and verified.\n")) << run.out;
        EXPECT_TRUE(holdsTheImage(i)) << port(i);
        EXPECT_EQ(0u, rowOf(summary, i).find("success 6024 ")) << summary;
    }
    EXPECT_FALSE(contains(run.out, "[" + port(1) + "] Success")) << run.out;
    // The row still says 6024 bytes, as the write was complete; it was the read-back that failed.
    EXPECT_EQ(0u, rowOf(summary, 1).find("verify-failed 6024 ")) << summary;
    EXPECT_TRUE(contains(summary, "\n2 of 3 targets succeeded; exit status 3.\n")) << summary;
}

TEST_F(GangTest, JsonHoldsEveryTargetsDocumentAndTheWorstStatus)
{
    // A refusal (2) and a bad read-back (3): a board with wrong bytes is the worse news.
    startTargets({{"--flip-read", "0x8000"}, {}, {"--secure"}});
    ProcessResult run = gang({"-j"});
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(run.out, document)) << run.out;
    ASSERT_EQ(3u, document["targets"].size()) << run.out;

    const struct
    {
        const char *result;
        int status;
        // The bytes written. The secured target was refused before any write, so it has 0, while
        // the one that failed to verify has the full count.
        uint64_t bytes;
    } expected[] = {{"verify-failed", 3, 6024}, {"success", 0, 6024}, {"refused", 2, 0}};
    const Json::Value &rows = document["summary"]["targets"];
    // Asserted before the loop, since indexing past the end would give null values and a confusing
    // list of failures.
    ASSERT_EQ(3u, rows.size());
    for (Json::ArrayIndex i = 0; i < 3; ++i)
    {
        // The same facts stand in two places, in the target's own document and in its summary row.
        // Both are compared with one table, so they cannot drift apart.
        const Json::Value &own = document["targets"][i];
        EXPECT_EQ(port(i), own["port"].asString());
        EXPECT_EQ(expected[i].result, own["result"].asString()) << i;
        EXPECT_EQ(expected[i].status, own["exitStatus"].asInt()) << i;
        EXPECT_EQ(expected[i].bytes, own["write"]["bytes"].asUInt64()) << i;
        EXPECT_GT(own["seconds"].asDouble(), 0) << i;
        EXPECT_EQ("ihex", own["image"]["format"].asString()) << "the target's own document";
        EXPECT_EQ(port(i), rows[i]["port"].asString());
        EXPECT_EQ(expected[i].result, rows[i]["result"].asString());
        EXPECT_EQ(expected[i].status, rows[i]["exitStatus"].asInt());
        EXPECT_EQ(expected[i].bytes, rows[i]["bytes"].asUInt64());
    }
    EXPECT_EQ(1u, document["summary"]["succeeded"].asUInt());
    EXPECT_EQ(2u, document["summary"]["failed"].asUInt());
    EXPECT_EQ(3, document["summary"]["exitStatus"].asInt());
    // The summary takes the result of the target with the worst status and not that of the last
    // one, which was only refused.
    EXPECT_EQ("verify-failed", document["summary"]["result"].asString());
    EXPECT_TRUE(contains(run.err, "[" + port(2) + "] Error: the target's flash is secured")) << run.err;
}

// Padding to the write unit is said once, beside the image's bytes; the summary
// counts the bytes each target's own lines count.
TEST_F(GangTest, OddSizedImageIsCountedAlikeInTheTargetsLinesAndTheSummary)
{
    startTargets({{}, {}});
    const std::string image = m_dir.file("odd.bin");
    // 1001 bytes need 7 more to make 1008, which is the padding expected in the text and in the
    // document.
    testsupport::writeFile(image, asText(randomBytes(1001, 31)));
    ProcessResult run = testsupport::runProcess(gangArgs({"--address", "0x8000"}, image), 120000, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    std::string summary;
    targetLines(run.out, summary);
    for (size_t i = 0; i < 2; ++i)
    {
        const std::string prefix = "[" + port(i) + "] ";
        // The padding appears beside the write only. Verifying and the success line count the
        // image alone, as the padding is not read back.
        EXPECT_TRUE(contains(run.out, prefix + "Wrote 1001 bytes (+7 padding) in ")) << run.out;
        EXPECT_TRUE(contains(run.out, prefix + "Verified 1001 bytes in ")) << run.out;
        EXPECT_TRUE(contains(run.out, prefix + "Success: 1001 bytes written and verified.\n")) << run.out;
        EXPECT_EQ(0u, rowOf(summary, i).find("success 1001 ")) << summary;
    }

    ProcessResult json = testsupport::runProcess(gangArgs({"--address", "0x8000", "-j"}, image), 120000, m_dir.path());
    EXPECT_EQ(0, json.exitStatus) << json.err;
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(json.out, document)) << json.out;
    for (Json::ArrayIndex i = 0; i < 2; ++i)
    {
        const Json::Value &own = document["targets"][i];
        EXPECT_EQ(1001u, own["write"]["bytes"].asUInt64()) << json.out;
        EXPECT_EQ(7u, own["write"]["paddingBytes"].asUInt64()) << json.out;
        EXPECT_EQ(1001u, own["verify"]["bytes"].asUInt64()) << json.out;
        // The summary must give 1001 and not 1008, or it would disagree with the lines of the
        // targets.
        EXPECT_EQ(1001u, document["summary"]["targets"][i]["bytes"].asUInt64()) << json.out;
    }
}

// The gang gathers the output of all its targets, so a lost output must not end it early: both
// boards have to be finished before the run fails with 1.
TEST_F(GangTest, LostStandardOutputFailsTheRunAfterEveryTargetIsDone)
{
    startTargets({{}, {}});
    testsupport::writeFile(m_dir.file("image.hex"), testsupport::intelHex(kFlashImage));
    for (const testsupport::LostSink &sink : testsupport::lostSinks())
    {
        for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"-j"}})
        {
            SCOPED_TRACE(std::string(sink.label) + (mode.empty() ? " text" : " json"));
            ProcessResult run = testsupport::runProcess(
                testsupport::throughShell(sink.redirections, gangArgs(mode, m_dir.file("image.hex")), m_dir.file("no-reader")),
                120000, m_dir.path());
            ASSERT_FALSE(run.timedOut);
            EXPECT_EQ(1, run.exitStatus) << run.err;
            EXPECT_TRUE(contains(run.err, kLostOutput)) << run.err;
            // The same boards serve every round, so this shows that they hold the image after each
            // one; the first round is the one that put it there.
            EXPECT_TRUE(holdsTheImage(0));
            EXPECT_TRUE(holdsTheImage(1));
        }
    }
}

// Several targets drawing on one line would overwrite each other, so a gang draws nothing even
// when standard error is a terminal.
TEST_F(GangTest, DrawsNoProgressLineOnATerminal)
{
    startTargets({{}, {}});
    const std::string image = m_dir.file("image.hex");
    testsupport::writeFile(image, testsupport::intelHex({{0x8000, randomBytes(32 * 1024, 13)}}));
    testsupport::PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    std::string command = "exec";
    for (const std::string &arg : gangArgs({}, image))
    {
        command += " '" + arg + "'";
    }
    ProcessResult run =
        testsupport::runProcess({"/bin/sh", "-c", command + " 2>" + terminal.slavePath()}, 60000, m_dir.path());
    EXPECT_EQ(0, run.exitStatus) << run.out;
    // Checked first, so that an empty terminal stands for a quiet run and not for one that did no
    // work.
    EXPECT_TRUE(contains(run.out, "\n2 of 2 targets succeeded; exit status 0.\n")) << run.out;
    const bytes_t drawn = terminal.readMaster(1 << 16, 500);
    EXPECT_EQ("", std::string(drawn.begin(), drawn.end())) << "a single run draws a line here; several draw none";
}

class InterruptedGang : public GangTest, public ::testing::WithParamInterface<StopSignal>
{
};

// The signal is sent once, to the gang's process, and must reach all the targets. Each of them has
// to stop in the middle of its write and still give its part of the document.
TEST_P(InterruptedGang, ReachesEveryTargetAndStillReports)
{
    // Slow lines keep every write going long enough to be interrupted.
    startTargets({{"--baud", "115200"}, {"--baud", "115200"}, {"--baud", "115200"}});
    const std::string image = m_dir.file("big.hex");
    testsupport::writeFile(image, testsupport::intelHex({{0x8000, randomBytes(64 * 1024, 12)}}));
    BackgroundProcess process;
    ASSERT_TRUE(process.start(gangArgs({"-j"}, image), m_dir.file("gang.err")));

    // One deadline for all three targets together. The steady clock is used because it does not
    // jump when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A target counts as writing as soon as its log shows a data frame. One that is not there yet
    // is enough for false, as a signal sent too early would find it with 0 bytes written.
    auto allWriting = [this] {
        for (const std::unique_ptr<SimTarget> &target : m_targets)
        {
            if (!contains(target->events(), "data-frame"))
            {
                return false;
            }
        }
        return true;
    };
    while (!allWriting() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked again, because the loop also ends when the time is up.
    ASSERT_TRUE(allWriting()) << "the writes never started";
    process.signal(GetParam().signal);
    const std::string out = process.drain(30000);
    EXPECT_EQ(GetParam().status, process.wait(30000));

    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(out, document)) << out;
    ASSERT_EQ(3u, document["targets"].size()) << out;
    const std::string err = testsupport::readFile(m_dir.file("gang.err"));
    for (Json::ArrayIndex i = 0; i < 3; ++i)
    {
        const Json::Value &row = document["summary"]["targets"][i];
        EXPECT_EQ(GetParam().result, row["result"].asString()) << port(i);
        EXPECT_EQ(GetParam().status, row["exitStatus"].asInt()) << port(i);
        // Each target must have its own count, between one packet and the whole image, just as a
        // single interrupted run has.
        EXPECT_GE(row["bytes"].asUInt64(), 32u) << port(i);
        EXPECT_LT(row["bytes"].asUInt64(), 64u * 1024) << port(i);
        EXPECT_TRUE(contains(err, "[" + port(i) + "] Error: " + GetParam().error)) << err;
    }
    // Three in all, so the gang does not repeat the message in its own name and no target prints
    // it twice.
    EXPECT_EQ(3u, countOf(err, GetParam().error)) << "each target stopped once, as a single run does: " << err;
    EXPECT_EQ(GetParam().status, document["summary"]["exitStatus"].asInt());
}

// The gang passes a hang-up on to its targets as SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedGang,
                         ::testing::Values(StopSignal{SIGINT, 130, "interrupted", "interrupted by SIGINT"},
                                           StopSignal{SIGTERM, 143, "terminated", "stopped by SIGTERM"},
                                           StopSignal{SIGHUP, 143, "terminated", "stopped by SIGTERM"}),
                         signalCaseName);
} // namespace
