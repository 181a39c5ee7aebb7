/*
 * Checks what can be worked out from a firmware image beyond its bytes: where its vector table is,
 * which entry address an ELF file carries, which of the two starts the image, and what the user is
 * told about a refused file or a segment bound for RAM. The tests build their images in memory,
 * either from little-endian words or as whole files from the testsupport writers, and judge them
 * against the simulated target's map. Addresses, image lengths and padding are chosen together, so
 * changing one can move a handler in or out of the image and alter what a case proves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageFacts.h"
#include "ImageFiles.h"
#include "MemoryMap.h"

using namespace navrixflash;
using namespace orvo;

namespace
{
typedef std::vector<uint8_t> bytes_t;

// Lays each word out low byte first, then pads to padTo bytes: words({0x20008000, 0x8101}, 512) is
// 00 80 00 20 01 81 00 00 followed by 504 bytes of 0xA5.
bytes_t words(std::initializer_list<uint32_t> values, size_t padTo = 0)
{
    bytes_t bytes;
    for (uint32_t value : values)
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    // The larger of the two sizes is taken because resize() also shrinks: with the default padTo
    // of 0 it would otherwise drop the words just written.
    bytes.resize(std::max(bytes.size(), padTo), 0xA5);
    return bytes;
}

// Segments are added in the order listed. The vector table cases put the segment holding the table
// first, because the test reads the expected handler from segments().front().
FirmwareImage imageOf(std::initializer_list<std::pair<uint32_t, bytes_t>> segments)
{
    FirmwareImage image;
    for (const auto &segment : segments)
    {
        image.add(segment.first, segment.second);
    }
    return image;
}

// The simulated target's RAM is 0x1FFF8000-0x20007FFF: its top is 0x20008000.
TEST(VectorTable, IsFoundOnlyWhereItLooksLikeOne)
{
    const TargetMemory map = simulatedTargetMap();
    struct Case
    {
        const char *name;
        FirmwareImage image;
        bool found;
    };
    // A 512-byte segment at 0x8000 ends at 0x81FF, so handler 0x8101 (0x8100 plus the Thumb bit)
    // is inside it, 0x9001 is past it, and 0xA001 falls between it and the segment at 0xB000. The
    // stack may equal 0x20008000, one past the last RAM byte, since a push moves down before it
    // stores; the lowest RAM address leaves no room for that. 0x8040 is a multiple of 64 but not
    // of 128.
    const Case cases[] = {
        {"stack at the top of RAM, Thumb handler in the image", imageOf({{0x8000, words({0x20008000, 0x8101}, 512)}}),
         true},
        {"handler with its Thumb bit clear is still the image's", imageOf({{0x8000, words({0x20000000, 0x8100}, 512)}}),
         true},
        {"handler in a later segment", imageOf({{0x8000, words({0x20004000, 0x10001})}, {0x10000, bytes_t(16, 0)}}),
         true},
        {"stack one word above RAM", imageOf({{0x8000, words({0x20008004, 0x8101}, 512)}}), false},
        {"stack at the bottom of RAM (nothing below it)", imageOf({{0x8000, words({0x1FFF8000, 0x8101}, 512)}}), false},
        {"stack not word-aligned", imageOf({{0x8000, words({0x20007FFE, 0x8101}, 512)}}), false},
        {"stack 0", imageOf({{0x8000, words({0, 0x8101}, 256)}}), false},
        {"handler outside the image", imageOf({{0x8000, words({0x20008000, 0x9001}, 512)}}), false},
        {"handler in a gap between segments", imageOf({{0x8000, words({0x20008000, 0xA001}, 512)}, {0xB000, bytes_t(4)}}),
         false},
        {"segment not on a 128-byte boundary", imageOf({{0x8040, words({0x20008000, 0x8101}, 512)}}), false},
        {"segment shorter than two words", imageOf({{0x8000, bytes_t{0x00, 0x80, 0x00, 0x20, 0x01}}}), false},
    };
    for (const Case &c : cases)
    {
        const VectorTable table = findVectorTable(c.image, map);
        EXPECT_EQ(c.found, table.found) << c.name;
        // The handler is compared only when a table was both expected and found; a mismatch has
        // already been reported by the line above.
        if (c.found && table.found)
        {
            const bytes_t &first = c.image.segments().front().data;
            // Rebuilds the second word from bytes 4 to 7, low byte first: 01 81 00 00 gives
            // 0x8101. The top byte is widened to unsigned before its shift, because a value of
            // 0x80 or more shifted by 24 would not fit a signed int.
            EXPECT_EQ(first[4] | first[5] << 8 | first[6] << 16 | uint32_t(first[7]) << 24, table.resetHandler)
                << c.name << ": the Thumb bit is sent as the image has it";
        }
    }
    // Without a RAM in the map, any aligned nonzero stack pointer will do.
    TargetMemory noRam = map;
    // An empty range stands for a map without RAM. The stack pointer tried next, 0x20008004, is
    // the one refused above for lying one word over the RAM.
    noRam.ram = MemoryRange();
    EXPECT_TRUE(findVectorTable(imageOf({{0x8000, words({0x20008004, 0x8101}, 512)}}), noRam).found);
}

TEST(ElfEntry, ReadsEveryWidthAndByteOrder)
{
    const std::vector<testsupport::ImageChunk> chunks = {{0x8000, bytes_t(64, 1)}};
    for (bool is64 : {false, true})
    {
        for (bool bigEndian : {false, true})
        {
            bytes_t file = testsupport::elfImage(chunks, is64, bigEndian);
            // e_entry at offset 24, 4 or 8 bytes wide.
            const uint64_t entry = 0x8125;
            const size_t width = is64 ? 8 : 4;
            for (size_t i = 0; i < width; ++i)
            {
                // Byte i of the value, counted from the lowest, goes to the mirrored place in a
                // big-endian file. With a width of 4, 0x25 lands at offset 27 and 0x81 at 26; in a
                // little-endian file they land at 24 and 25.
                file[24 + (bigEndian ? width - 1 - i : i)] = static_cast<uint8_t>(entry >> (8 * i));
            }
            uint32_t found = 0;
            EXPECT_TRUE(elfEntry(file, found)) << is64 << bigEndian;
            EXPECT_EQ(entry, found) << is64 << bigEndian;
        }
    }
    // The 7 is a marker: a refused header must leave the caller's variable as it was, which the
    // last expectation checks after both refusals.
    uint32_t found = 7;
    EXPECT_FALSE(elfEntry(bytes_t(64, 0), found));
    EXPECT_FALSE(elfEntry(bytes_t{0x7F, 'E', 'L', 'F'}, found)) << "a header cut short";
    EXPECT_EQ(7u, found);
}

TEST(EntryPoint, ElfEntryBeforeTheVectorTableWhoseStackPointerStays)
{
    const TargetMemory map = simulatedTargetMap();
    FirmwareImage image = imageOf({{0x8000, words({0x20008000, 0x8101}, 512)}});
    image.setFormat(ImageFormat::Elf);

    // The nonzero ELF entry wins over the table's 0x8101, yet the stack pointer still comes from
    // the table's first word, as the entry address alone gives none.
    const EntryPoint fromElf = findEntryPoint(image, 0x8041, map);
    EXPECT_EQ(EntryPoint::Elf, fromElf.source);
    EXPECT_EQ(0x8041u, fromElf.address);
    EXPECT_TRUE(fromElf.hasStackPointer);
    EXPECT_EQ(0x20008000u, fromElf.stackPointer);

    // An ELF entry of 0 counts as no entry, so the choice falls to the table's reset handler,
    // Thumb bit included.
    const EntryPoint fromTable = findEntryPoint(image, 0, map);
    EXPECT_EQ(EntryPoint::VectorTableReset, fromTable.source);
    EXPECT_EQ(0x8101u, fromTable.address);

    // Filled with 0xFF, the would-be stack pointer is 0xFFFFFFFF, neither word-aligned nor within
    // the RAM, so there is no table and nothing left to start from.
    const EntryPoint none = findEntryPoint(imageOf({{0x8000, bytes_t(256, 0xFF)}}), 0, map);
    EXPECT_EQ(EntryPoint::None, none.source);
    EXPECT_FALSE(none.hasStackPointer);
}

TEST(EntryPoint, TheElfEntryIsTakenFromElfFilesOnly)
{
    const std::vector<testsupport::ImageChunk> chunks = {{0x8000, bytes_t(64, 1)}};
    bytes_t file = testsupport::elfImage(chunks);
    // Writes the low two bytes of the entry, low byte first, for 0x8041. This relies on the image
    // elfImage() makes by default being little-endian with the upper entry bytes zero.
    file[24] = 0x41;
    file[25] = 0x80;
    FirmwareImage elf = readImage(file, ImageFormat::Elf, 0);
    EXPECT_EQ(0x8041u, imageElfEntry(file, elf));
    // The same bytes programmed raw start with no ELF entry of theirs.
    FirmwareImage raw = readImage(file, ImageFormat::Binary, 0x8000);
    // The format the image was read with decides, not the leading bytes of the file, which are the
    // same in both calls.
    EXPECT_EQ(0u, imageElfEntry(file, raw));
}

// A file refused for its format says what it looks like instead, and nothing when
// it looks like nothing the readers know.
TEST(ReadImageAsNamed, ARefusedFileSaysWhatItLooksLike)
{
    const std::vector<testsupport::ImageChunk> chunks = {{0x8000, bytes_t(32, 0x11)}};
    const bytes_t elf = testsupport::elfImage(chunks);
    const std::string srecText = testsupport::sRecords(chunks);
    const std::string hexText = testsupport::intelHex(chunks);
    const bytes_t srec(srecText.begin(), srecText.end());
    const bytes_t hex(hexText.begin(), hexText.end());
    struct Case
    {
        const char *path;
        bytes_t content;
        ImageFormat format;
        const char *hint;
    };
    // With Auto the file name picks the reader, so the hint offers both a rename and --format. In
    // the last case the format was given explicitly; a rename would change nothing, and the hint
    // names only the option.
    const Case cases[] = {
        {"app.hex", elf, ImageFormat::Auto, "; 'app.hex' looks like an ELF file; rename it or use --format elf"},
        {"full.out", srec, ImageFormat::Auto, "; 'full.out' looks like an S-record file; rename it or use --format srec"},
        {"app.srec", hex, ImageFormat::Auto, "; 'app.srec' looks like an Intel HEX file; rename it or use --format ihex"},
        {"app.bin", elf, ImageFormat::IntelHex, "; 'app.bin' looks like an ELF file; use --format elf"},
    };
    for (const Case &c : cases)
    {
        try
        {
            readImageAsNamed(c.path, c.content, c.format, 0);
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << c.path << " was read";
        }
        catch (const ImageError &error)
        {
            const std::string message = error.what();
            // Position 0 means the message starts with the prefix, while the hint may stand
            // anywhere in it.
            EXPECT_EQ(0u, message.find("Error: ")) << message;
            EXPECT_NE(std::string::npos, message.find(c.hint)) << message;
        }
    }
    try
    {
        readImageAsNamed("data.hex", bytes_t{0x1F, 0x8B, 0x08, 0x00}, ImageFormat::Auto, 0);
        ADD_FAILURE() << "a gzip file was read as Intel HEX";
    }
    catch (const ImageError &error)
    {
        EXPECT_EQ(std::string::npos, std::string(error.what()).find("looks like")) << error.what();
    }
    // A file that is what its name says is read as it is.
    EXPECT_EQ(32u, readImageAsNamed("app.out", elf, ImageFormat::Auto, 0).byteCount());
}

TEST(RamSegmentNotes, NameEachRamSegmentAndNoFlashOne)
{
    // One segment lies in flash and one in the simulated RAM, so a single note shows both that RAM
    // is reported and that flash is not.
    FirmwareImage image = imageOf({{0x8000, bytes_t(16, 1)}, {0x1FFF8100, bytes_t(0x100, 2)}});
    const FlashPlan plan = makePlan(image, simulatedTargetMap(), EraseMode::Sectors);
    const std::vector<std::string> notes = ramSegmentNotes(image, plan);
    ASSERT_EQ(1u, notes.size());
    // The end printed is the last byte, not one past it: 0x1FFF8100 + 0x100 - 1 = 0x1FFF81FF.
    EXPECT_EQ("0x1fff8100-0x1fff81ff goes to RAM: it does not survive a reset", notes[0]);
}
} // namespace
