// navrix-flash's runs beside programming, against the simulated target: comparing
// a board with an image, starting the programmed application, describing an image
// with no board at all, and the messages that say what to do next.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/stat.h>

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

// One past the last RAM byte, which is a valid initial stack pointer: a Cortex-M stack grows down
// and lowers the pointer before it stores.
const uint32_t kRamTop = 0x20008000; // simtarget's RAM 0x1FFF8000-0x20007FFF

std::string asText(const bytes_t &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Stores the word in little-endian order, as the vector table and the ELF header here need it:
// 0x8101 becomes 01 81 00 00. The four bytes from the given offset must already exist, since
// nothing checks the range.
void putWord(bytes_t &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// An application at 0x8000 that starts with a Cortex-M vector table.
bytes_t applicationAt8000(size_t size = 2048, uint32_t resetHandler = 0x8101)
{
    // Word 0 is the initial stack pointer and word 1 the reset handler, whose low bit marks Thumb
    // code: 0x8101 starts the code at 0x8100. The image needs at least 8 bytes. Its very first
    // byte is 0x00, the low byte of the stack pointer, and the blank-board test counts on that.
    bytes_t bytes = randomBytes(size, 11);
    putWord(bytes, 0, kRamTop);
    putWord(bytes, 4, resetHandler);
    return bytes;
}

// A parse failure is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function
// that returns a value. The caller then goes on with whatever was parsed.
Json::Value parseJson(const std::string &text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// The CRC-32 bit by bit, apart from the tool's table-driven one.
uint32_t crc32Bitwise(const std::vector<ImageChunk> &chunks)
{
    // The value runs on from one chunk to the next, so the addresses and the gaps between chunks
    // do not enter it.
    uint32_t crc = 0xFFFFFFFF;
    for (const ImageChunk &chunk : chunks)
    {
        for (uint8_t b : chunk.bytes)
        {
            crc ^= b;
            for (int bit = 0; bit < 8; ++bit)
            {
                // Subtracting the low bit from zero gives a mask: all ones when the bit is set,
                // zero when it is clear. The polynomial is thus applied only for a set bit,
                // without a branch.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            }
        }
    }
    return ~crc;
}

// m_target stays null until startTarget is called, which lets a test run the tool without a board
// first and with one later. All navrix-flash runs work in m_dir, so a relative file name on the
// command line ends up there. m_target is declared last and so is destroyed before the directory
// that holds its state.
class FlashRunsTest : public ::testing::Test
{
protected:
    void startTarget(const std::vector<std::string> &args = {})
    {
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(args));
    }

    ProcessResult flash(const std::vector<std::string> &options, const std::string &image = "")
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN};
        if (m_target)
        {
            args.push_back("-p");
            args.push_back(m_target->port() + ",115200");
        }
        args.insert(args.end(), options.begin(), options.end());
        if (!image.empty())
        {
            args.push_back(image);
        }
        return testsupport::runProcess(args, 60000, m_dir.path());
    }

    // navrix-flash with no target at all.
    ProcessResult offline(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN};
        args.insert(args.end(), options.begin(), options.end());
        return testsupport::runProcess(args, 60000, m_dir.path());
    }

    std::string writeImage(const std::string &name, const std::string &content)
    {
        testsupport::writeFile(m_dir.file(name), content);
        return m_dir.file(name);
    }

    std::string flashFile() const { return testsupport::readFile(m_dir.file("state") + "/flash.bin"); }

    TempDir m_dir;
    std::unique_ptr<SimTarget> m_target;
};

//
// --verify-only
//

TEST_F(FlashRunsTest, VerifyOnlyComparesAndChangesNothing)
{
    startTarget();
    const bytes_t app = applicationAt8000();
    const std::string image = writeImage("app.bin", asText(app));
    ASSERT_EQ(0, flash({"--address", "0x8000"}, image).exitStatus);
    bytes_t changed = app;
    // Flipping one bit surely changes the byte. Offset 0x123 in an image placed at 0x8000 makes
    // 0x8123 the address that the error message and the JSON report must name.
    changed[0x123] ^= 0x40;
    const std::string changedImage = writeImage("changed.bin", asText(changed));
    const std::string before = m_target->events();
    const std::string flashBefore = flashFile();

    struct Case
    {
        const char *name;
        std::string image;
        bool json;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {"equal", image, false, 0, "Success: the target holds the image's 2048 bytes.\n"},
        {"equal_json", image, true, 0, "\"result\" : \"success\""},
        {"one_byte_differs", changedImage, false, 3,
         "Error: the target differs from the image at 0x00008123: the image holds "},
        {"one_byte_differs_json", changedImage, true, 3, "\"result\" : \"verify-failed\""},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> options = {"--verify-only", "--address", "0x8000"};
        if (c.json)
        {
            options.push_back("-j");
        }
        ProcessResult run = flash(options, c.image);
        EXPECT_EQ(c.status, run.exitStatus) << c.name << run.out << run.err;
        EXPECT_TRUE(contains(run.out + run.err, c.text)) << c.name << run.out << run.err;
        if (c.status == 3)
        {
            EXPECT_TRUE(contains(run.err, "(1 of 2048 bytes differ)")) << run.err;
        }
        if (c.json)
        {
            const Json::Value document = parseJson(run.out);
            EXPECT_EQ("verify-only", document["mode"].asString());
            EXPECT_FALSE(document["write"]["done"].asBool());
            EXPECT_FALSE(document["erase"]["done"].asBool());
            EXPECT_EQ(c.status == 0 ? 0u : 1u, document["verify"]["differences"].asUInt64()) << c.name;
            if (c.status == 3)
            {
                EXPECT_EQ(0x8123u, document["verify"]["firstDifference"].asUInt()) << run.out;
            }
        }
    }
    const std::string after = m_target->events().substr(before.size());
    EXPECT_EQ(0u, countOf(after, "command tag=0x2 ")) << "nothing erased";
    EXPECT_EQ(0u, countOf(after, "command tag=0x4 ")) << "nothing written";
    EXPECT_EQ(0u, countOf(after, "command tag=0xd ")) << "no erase-all-unsecure";
    // One read per case, each for the whole image: 0x800 is 2048 bytes. It shows that the data
    // really came from the board in all four runs.
    EXPECT_EQ(4u, countOf(after, "command tag=0x3 flags=0x0 params=0x8000,0x800\n")) << after;
    EXPECT_EQ(flashBefore, flashFile());
}

TEST_F(FlashRunsTest, VerifyOnlyOfABlankBoardCountsEveryByteTheErasedFlashLacks)
{
    startTarget();
    bytes_t app = applicationAt8000(1024);
    app[10] = 0xFF; // one byte the erased flash already holds
    // The random bytes may hold 0xFF by chance as well as at offset 10, so the expected number is
    // counted rather than taken as 1023. The changed byte lies behind the 8 bytes of the vector
    // table, so the first difference stays at 0x8000, where the image holds the 0x00 of the stack
    // pointer.
    const size_t notErased = std::count_if(app.begin(), app.end(), [](uint8_t b) { return b != 0xFF; });
    ProcessResult run = flash({"--verify-only", "--address", "0x8000"}, writeImage("app.bin", asText(app)));
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "at 0x00008000: the image holds 0x00, the target 0xff (" + std::to_string(notErased) +
                                      " of 1024 bytes differ)"))
        << run.err;
}

TEST_F(FlashRunsTest, VerifyOnlyComparesTheReservedRegionItCannotProgram)
{
    startTarget();
    // The bootloader's own flash, as a board read back whole holds it: erased here.
    const bytes_t reserved(0x100, 0xFF);
    // An erased flash reads as 0xFF, so 256 such bytes at address 0 compare equal. The run must
    // not refuse the address, as comparing leaves the flash unchanged.
    ProcessResult run = flash({"--verify-only", "--address", "0x0"}, writeImage("boot.bin", asText(reserved)));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
}

//
// --run
//

TEST_F(FlashRunsTest, RunStartsTheVerifiedImageWithTheExecuteCommand)
{
    startTarget();
    const bytes_t app = applicationAt8000();
    std::vector<ImageChunk> chunks = {{0x8000, app}};
    bytes_t elf = testsupport::elfImage(chunks);
    // Offset 24 follows the 16 identification bytes, two 2-byte fields and the 4-byte version of a
    // 32-bit ELF header. 0x8201 differs from the vector table's 0x8101, so the command sent shows
    // which of the two was used.
    putWord(elf, 24, 0x8201); // e_entry
    struct Case
    {
        const char *name;
        std::vector<std::string> options;
        std::string image;
        const char *execute;
    };
    // The three start addresses differ, so each execute command gives away its source: the table's
    // reset handler, the address after --run, or the ELF entry. The stack pointer is word 0 of the
    // image in all of them. In the ELF case the image path follows --run directly and must still
    // be taken as the image.
    const Case cases[] = {
        {"vector_table", {"--run", "--address", "0x8000"}, writeImage("app.bin", asText(app)),
         "command tag=0x9 flags=0x0 params=0x8101,0x0,0x20008000\n"},
        {"given_address", {"--address", "0x8000", "--run", "0x8301"}, writeImage("app2.bin", asText(app)),
         "command tag=0x9 flags=0x0 params=0x8301,0x0,0x20008000\n"},
        {"elf_entry", {"--run"}, writeImage("app.elf", asText(elf)),
         "command tag=0x9 flags=0x0 params=0x8201,0x0,0x20008000\n"},
    };
    for (const Case &c : cases)
    {
        // The target runs through all cases and its event log grows, so each case looks just at
        // what was added from here on.
        const size_t from = m_target->events().size();
        ProcessResult run = flash(c.options, c.image);
        EXPECT_EQ(0, run.exitStatus) << c.name << run.out << run.err;
        // Waits, since the target may log the command after the tool has ended. As the addresses
        // differ, an earlier case's command cannot be mistaken for this one.
        ASSERT_TRUE(m_target->waitForEvent(c.execute)) << c.name << m_target->events().substr(from);
        const std::string events = m_target->events().substr(from);
        // After the last read of the verify, never before it.
        EXPECT_LT(events.rfind("command tag=0x3 "), events.find("command tag=0x9 ")) << c.name << events;
        EXPECT_EQ(1u, countOf(events, "command tag=0x9 ")) << c.name;
        EXPECT_TRUE(contains(run.out, "Started the application at ")) << c.name << run.out;
    }
}

TEST_F(FlashRunsTest, RunIsReportedInJson)
{
    startTarget();
    ProcessResult run = flash({"-j", "--run", "--address", "0x8000"}, writeImage("app.bin", asText(applicationAt8000())));
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
    const Json::Value document = parseJson(run.out);
    EXPECT_EQ(0x8101u, document["run"]["address"].asUInt());
    EXPECT_EQ(kRamTop, document["run"]["stackPointer"].asUInt());
    EXPECT_EQ("vector-table", document["run"]["source"].asString());
    EXPECT_TRUE(document["run"]["started"].asBool());
}

TEST_F(FlashRunsTest, RunWithoutAnEntryPointIsRefusedBeforeTheBoardIsTouched)
{
    startTarget();
    // No vector table: the first word is no stack pointer in RAM.
    const bytes_t data(1024, 0x5A);
    // Word 0 is 0x5A5A5A5A, far above the end of RAM at 0x20007FFF.
    ProcessResult run = flash({"--run", "--address", "0x8000"}, writeImage("data.bin", asText(data)));
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: --run: the image has no entry point to start")) << run.err;
    EXPECT_TRUE(contains(run.err, "give the address as --run ADDRESS")) << run.err;
    const std::string events = m_target->events();
    // The check is on erase and write commands alone, so queries to the board are allowed before
    // the refusal.
    EXPECT_EQ(0u, countOf(events, "command tag=0x2 ")) << events;
    EXPECT_EQ(0u, countOf(events, "command tag=0x4 ")) << events;
}

TEST_F(FlashRunsTest, RunDoesNotStartAnImageThatReadsBackWrong)
{
    // The simulator returns a wrong byte at 0x8010, so verify fails with status 3, and the execute
    // command must then not be sent.
    startTarget({"--flip-read", "0x8010"});
    ProcessResult run = flash({"--run", "--address", "0x8000"}, writeImage("app.bin", asText(applicationAt8000())));
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    EXPECT_EQ(0u, countOf(m_target->events(), "command tag=0x9 ")) << m_target->events();
}

//
// RAM segments
//

TEST_F(FlashRunsTest, ThePlanAndTheReportSayARamSegmentDoesNotSurviveAReset)
{
    startTarget();
    // The second chunk lies in RAM and ends at 0x1FFF8100 + 256 - 1 = 0x1FFF81FF, the range named
    // in the note. Both chunks count in the total: 512 + 256 = 768 bytes.
    const std::vector<ImageChunk> chunks = {{0x8000, randomBytes(512, 3)}, {0x1FFF8100, randomBytes(256, 4)}};
    const std::string image = writeImage("app.elf", asText(testsupport::elfImage(chunks)));
    const char *note = "0x1fff8100-0x1fff81ff goes to RAM: it does not survive a reset";
    ProcessResult text = flash({}, image);
    EXPECT_EQ(0, text.exitStatus) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, std::string("  note: ") + note + "\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "Success: 768 bytes written and verified.\n"
                                   "Note: the image's RAM segments are lost at the target's next reset.\n"))
        << text.out;
    ProcessResult json = flash({"-j"}, image);
    const Json::Value document = parseJson(json.out);
    ASSERT_EQ(1u, document["plan"]["notes"].size()) << json.out;
    EXPECT_EQ(note, document["plan"]["notes"][0].asString());

    ProcessResult flashOnly = flash({}, writeImage("flash.elf", asText(testsupport::elfImage({chunks[0]}))));
    EXPECT_FALSE(contains(flashOnly.out, "RAM")) << flashOnly.out;
}

//
// --inspect
//

struct InspectCase
{
    const char *name;
    std::string file;
    std::vector<std::string> options;
    const char *format;
    const char *entrySource;
    uint32_t entry;
};

TEST_F(FlashRunsTest, InspectDescribesElfHexAndBinImagesWithoutABoard)
{
    const bytes_t app = applicationAt8000(3000);
    const std::vector<ImageChunk> chunks = {{0x8000, app}, {0x20000, randomBytes(100, 8)}};
    bytes_t elf = testsupport::elfImage(chunks);
    putWord(elf, 24, 0x8201);
    // The ELF file names its own entry point, 0x8201; the HEX file and the raw binary fall back on
    // the vector table's 0x8101. A raw binary has no addresses either, so it gets --address.
    const std::vector<InspectCase> cases = {
        {"elf", writeImage("app.elf", asText(elf)), {}, "elf", "elf", 0x8201},
        {"hex", writeImage("app.hex", testsupport::intelHex(chunks)), {}, "ihex", "vector-table", 0x8101},
        {"bin", writeImage("app.bin", asText(app)), {"--address", "0x8000"}, "bin", "vector-table", 0x8101},
    };
    for (const InspectCase &c : cases)
    {
        const std::vector<ImageChunk> expected =
            std::string(c.format) == "bin" ? std::vector<ImageChunk>{chunks[0]} : chunks;
        std::vector<std::string> options = {"--inspect", "-j"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back(c.file);
        ProcessResult run = offline(options);
        ASSERT_EQ(0, run.exitStatus) << c.name << run.out << run.err;
        const Json::Value document = parseJson(run.out);
        EXPECT_EQ("inspect", document["mode"].asString());
        EXPECT_EQ(c.format, document["image"]["format"].asString()) << c.name;
        ASSERT_EQ(expected.size(), document["image"]["segments"].size()) << c.name;
        uint64_t total = 0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            // The cast picks the index overload: a size_t fits more than one operator[] of
            // Json::Value equally well and would be ambiguous.
            const Json::Value &segment = document["image"]["segments"][static_cast<int>(i)];
            EXPECT_EQ(expected[i].address, segment["address"].asUInt64()) << c.name;
            EXPECT_EQ(expected[i].bytes.size(), segment["size"].asUInt64()) << c.name;
            EXPECT_EQ("flash", segment["memory"].asString()) << c.name;
            total += expected[i].bytes.size();
        }
        EXPECT_EQ(total, document["image"]["bytes"].asUInt64()) << c.name;
        EXPECT_EQ(crc32Bitwise(expected), document["crc32"].asUInt()) << c.name;
        // sha256sum serves as an independent reference. Its output begins with the 64 hex digits
        // of the digest, followed by the file name.
        const ProcessResult sha = testsupport::runProcess({"/usr/bin/sha256sum", c.file});
        ASSERT_EQ(0, sha.exitStatus);
        EXPECT_EQ(sha.out.substr(0, 64), document["file"]["sha256"].asString()) << c.name;
        EXPECT_EQ(c.entrySource, document["entryPoint"]["source"].asString()) << c.name;
        EXPECT_EQ(c.entry, document["entryPoint"]["address"].asUInt()) << c.name;
        EXPECT_EQ(kRamTop, document["entryPoint"]["stackPointer"].asUInt()) << c.name;
        EXPECT_EQ("simulated-target-default", document["memoryMap"]["source"].asString());
        // 3000 bytes pad to 3000 (a multiple of 8), 100 to 104.
        EXPECT_EQ(expected.size() == 2 ? 3104u : 3000u, document["plan"]["writeBytes"].asUInt64()) << c.name;

        options.erase(options.begin() + 1);
        ProcessResult text = offline(options);
        ASSERT_EQ(0, text.exitStatus) << c.name << text.err;
        char crcLine[64];
        std::snprintf(crcLine, sizeof(crcLine), "CRC-32: 0x%08x (", crc32Bitwise(expected));
        char entryLine[64];
        std::snprintf(entryLine, sizeof(entryLine), "Entry point: 0x%08x (", c.entry);
        // These lines hold for all three files: each has the first chunk, whose 3000 bytes end at
        // 0x8000 + 0xBB8 - 1 = 0x8BB7. The CRC and entry lines are cut at the opening parenthesis,
        // so what follows it is not checked.
        for (const std::string &line :
             {std::string("  0x00008000-0x00008bb7  3000 bytes  flash\n"), std::string(crcLine),
              "SHA-256: " + sha.out.substr(0, 64) + " (of the file)\n", std::string(entryLine),
              std::string("Memory map: the simulated target's default, assumed (no --memory-map)"),
              std::string("Writes as the plan makes them: ")})
        {
            EXPECT_TRUE(contains(text.out, line)) << c.name << ": " << line << "\n" << text.out;
        }
    }
}

// The default map is the simulated target's: the plan --inspect makes is the one a
// dry run against simtarget makes.
TEST_F(FlashRunsTest, InspectPlansAsADryRunAgainstTheSimulatedTarget)
{
    // 5001 bytes from 0x8000 end at 0x9388 and the next chunk starts at 0x9400, so both have data
    // in the sector at 0x9000. Sizes that are no multiple of 8 call for padding, and the last
    // chunk lies in RAM, which yields the one note.
    const std::vector<ImageChunk> chunks = {{0x8000, randomBytes(5001, 1)}, {0x9400, randomBytes(30, 2)},
                                            {0x20000, randomBytes(1024, 3)}, {0x1FFF8100, randomBytes(64, 4)}};
    const std::string image = writeImage("app.hex", testsupport::intelHex(chunks));
    ProcessResult inspect = offline({"--inspect", "-j", image});
    ASSERT_EQ(0, inspect.exitStatus) << inspect.err;
    startTarget();
    // The dry run plans for the simulated target itself, while --inspect had to assume a map;
    // equal plans show that the assumption matches.
    ProcessResult dry = flash({"--dry-run", "-j"}, image);
    ASSERT_EQ(0, dry.exitStatus) << dry.err;
    const Json::Value planned = parseJson(inspect.out)["plan"];
    const Json::Value real = parseJson(dry.out)["plan"];
    EXPECT_EQ(real["eraseRegions"], planned["eraseRegions"]);
    EXPECT_EQ(real["writeBytes"], planned["writeBytes"]);
    EXPECT_EQ(real["paddingBytes"], planned["paddingBytes"]);
    EXPECT_EQ(real["notes"], planned["notes"]);
    EXPECT_EQ(1u, planned["notes"].size());
    // 0x8000 and 0x9400 share erased sector 0x9000: one write, as the run makes it.
    ASSERT_EQ(3u, planned["writes"].size()) << inspect.out;
    EXPECT_EQ(2u, planned["writes"][0]["segments"].asUInt64()) << inspect.out;
    EXPECT_EQ(0x8000u, planned["writes"][0]["address"].asUInt64());
    EXPECT_EQ("ram", planned["writes"][2]["memory"].asString());
}

// A raw binary without --address goes where a programming run puts it: past the
// reserved region's sectors, not onto them.
TEST_F(FlashRunsTest, InspectPlacesARawBinaryWithoutAnAddressAsARunDoes)
{
    const std::string image = writeImage("app.bin", asText(randomBytes(6000, 5)));
    ProcessResult inspect = offline({"--inspect", "-j", image});
    ASSERT_EQ(0, inspect.exitStatus) << inspect.out << inspect.err;
    startTarget();
    ProcessResult dry = flash({"--dry-run", "-j"}, image);
    ASSERT_EQ(0, dry.exitStatus) << dry.err;
    const Json::Value inspected = parseJson(inspect.out);
    const Json::Value real = parseJson(dry.out);
    ASSERT_EQ(1u, inspected["plan"]["writes"].size()) << inspect.out;
    // 0x4000 is the first address past the reserved sectors on this map. It has to appear in the
    // plan and in the reported segment alike, and in the run with a board as in the one without.
    EXPECT_EQ(0x4000u, inspected["plan"]["writes"][0]["address"].asUInt64()) << inspect.out;
    EXPECT_EQ(0x4000u, real["image"]["segments"][0]["address"].asUInt64()) << dry.out;
    EXPECT_EQ(0x4000u, inspected["image"]["segments"][0]["address"].asUInt64()) << inspect.out;
    EXPECT_EQ(real["plan"]["eraseRegions"], inspected["plan"]["eraseRegions"]);
    // On a map without a reserved region it starts the flash.
    ProcessResult open = offline({"--inspect", "-j", "--memory-map", "flash:0x8000-0x10000/0x400", image});
    ASSERT_EQ(0, open.exitStatus) << open.err;
    EXPECT_EQ(0x8000u, parseJson(open.out)["image"]["segments"][0]["address"].asUInt64()) << open.out;
}

TEST_F(FlashRunsTest, InspectWithAGivenMapSaysSoAndFailsWhenThePlanWouldRefuse)
{
    const std::string image = writeImage("app.hex", testsupport::intelHex({{0x8000, randomBytes(256, 1)}}));
    ProcessResult fits = offline({"--inspect", "--memory-map", "flash:0x8000-0x10000/0x400,ram:0x20000000-0x20001000",
                                  image});
    EXPECT_EQ(0, fits.exitStatus) << fits.err;
    // The end of a range in --memory-map is exclusive, so 0x10000 prints as 0x0000ffff. The 256
    // image bytes touch one sector of 0x400, and the whole 1024 bytes are erased.
    EXPECT_TRUE(contains(fits.out, "Memory map: as --memory-map gives it: flash 0x00008000-0x0000ffff in sectors of "
                                   "1024 bytes"))
        << fits.out;
    EXPECT_TRUE(contains(fits.out, "Erase: 1 region, 1024 bytes in sectors of 1024\n")) << fits.out;

    // This flash ends at 0x3FFF, below the image at 0x8000. The run fails, but the image part of
    // the report is still filled in and just the plan is left out.
    ProcessResult outside = offline({"--inspect", "-j", "--memory-map", "flash:0x0-0x4000", image});
    EXPECT_EQ(1, outside.exitStatus);
    EXPECT_TRUE(contains(outside.err, "Error: image segment 0x00008000-0x000080ff lies outside the target's flash"))
        << outside.err;
    const Json::Value document = parseJson(outside.out);
    EXPECT_EQ("error", document["result"].asString());
    EXPECT_EQ(1u, document["image"]["segments"].size()) << "what was found is still shown";
    EXPECT_EQ("outside", document["image"]["segments"][0]["memory"].asString());
    EXPECT_FALSE(document.isMember("plan"));
}

//
// Messages that say what to do
//

TEST_F(FlashRunsTest, APingThatFailsIsFollowedByWhatToCheck)
{
    startTarget({"--silent"});
    // The target gives no answer, so the run ends by its packet time-out, which is set to 200 ms
    // to keep the wait short.
    ProcessResult run = flash({"-t", "200"}, writeImage("app.bin", asText(applicationAt8000())));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_TRUE(contains(run.err, "Error: Initial ping failure: "));
    const size_t hint = run.err.find("\nHint: check the port and its speed (-p NAME,SPEED), that the board is in its "
                                     "bootloader, and the packet time-out (-t MS).\n");
    ASSERT_NE(std::string::npos, hint) << run.err;
    // hint is the position of the line break that ends the line before the hint, so the right side
    // is the start of that line. If it is the first line, rfind returns npos and adding 1 wraps to
    // 0. The left side is the last ping error up to the hint; equal positions mean the two lines
    // are adjacent.
    EXPECT_EQ(run.err.rfind("Error: Initial ping failure: ", hint), run.err.rfind('\n', hint - 1) + 1)
        << "the hint follows the ping failure line: " << run.err;
}

TEST_F(FlashRunsTest, AReadIntoAnElfNameIsRefusedBeforeAnythingIsOpened)
{
    // The port named here cannot be opened, so an error about the file name instead of the port
    // shows which check comes first.
    ProcessResult run = offline({"-p", "/dev/null/none,115200", "--read", "full.elf"});
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(0u, run.err.find("Error: --read writes bin, ihex or srec files; 'full.elf' names an ELF file"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "serial port")) << "no port was opened";
    struct stat st;
    EXPECT_NE(0, ::stat(m_dir.file("full.elf").c_str(), &st));
}

// S-records read into a file named .out: the read says how to program it back,
// and programming it back by its name says what it looks like.
TEST_F(FlashRunsTest, AFileWhoseNameSaysAnotherFormatIsExplainedBothWays)
{
    startTarget();
    ASSERT_EQ(0, flash({"--address", "0x8000"}, writeImage("app.bin", asText(applicationAt8000(256)))).exitStatus);
    ProcessResult read = flash({"--read", "full.out", "--format", "srec", "--address", "0x8000", "--size", "256"});
    ASSERT_EQ(0, read.exitStatus) << read.err;
    EXPECT_TRUE(contains(read.out, "Note: 'full.out' is written as S-record, but its name says ELF: program it back "
                                   "with --format srec.\n"))
        << read.out;
    ProcessResult readJson =
        flash({"-j", "--read", "full2.out", "--format", "srec", "--address", "0x8000", "--size", "256"});
    const Json::Value document = parseJson(readJson.out);
    ASSERT_EQ(1u, document["notes"].size()) << readJson.out;

    // Without --format the extension counts as ELF, but the content does not match, so the run
    // ends with status 1 and names the format it found.
    ProcessResult byName = flash({}, m_dir.file("full.out"));
    EXPECT_EQ(1, byName.exitStatus);
    EXPECT_TRUE(contains(byName.err, "'" + m_dir.file("full.out") +
                                         "' looks like an S-record file; rename it or use --format srec\n"))
        << byName.err;
    // No --address is needed, as S-records carry their own. Status 0 shows that the file read back
    // equals the flash it came from.
    ProcessResult asSrec = flash({"--verify-only", "--format", "srec"}, m_dir.file("full.out"));
    EXPECT_EQ(0, asSrec.exitStatus) << asSrec.err;
}
} // namespace
