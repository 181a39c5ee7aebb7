#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "Process.h"
#include "TestBytes.h"
#include "orvo/FirmwareImage.h"

using namespace orvo;
using testsupport::counting;
using testsupport::elfImage;
using testsupport::hexRecord;
using testsupport::ImageChunk;
using testsupport::intelHex;
using testsupport::sRecord;
using testsupport::sRecords;

namespace
{
typedef std::vector<uint8_t> bytes_t;

bytes_t text(const std::string &s)
{
    return bytes_t(s.begin(), s.end());
}

bytes_t concat(const bytes_t &a, const bytes_t &b)
{
    bytes_t out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Gives one "0xADDRESS+SIZE " item per segment, with the size in decimal and a space after the
// last item too, so expected strings must end in a space. Only the layout shows: two images with
// equal addresses and sizes but different bytes give the same text.
std::string describe(const FirmwareImage &image)
{
    std::string out;
    for (const ImageSegment &segment : image.segments())
    {
        // The longest item needs 10 characters for the address, a plus sign, up to 20 digits, a
        // space and the terminator, 33 in all, so 64 leaves room.
        char line[64];
        std::snprintf(line, sizeof(line), "0x%08x+%zu ", segment.address, segment.data.size());
        out += line;
    }
    return out;
}

// The record with a carriage return before its line end.
std::string crlf(std::string record)
{
    // The insert goes before the last character, so the record must be non-empty and end in its
    // newline.
    record.insert(record.size() - 1, "\r");
    return record;
}

// The lengths differ (40 and 20 bytes) so that swapped segments show up in describe as well as in
// the byte comparison.
const bytes_t kA = counting(40, 0x10);
const bytes_t kB = counting(20, 0x80);

//
// Good images of every format
//

struct GoodCase
{
    // Becomes the test name suffix, so it must be unique within the table and hold only letters,
    // digits and underscores.
    const char *name;
    bytes_t content;
    // Expected both from detectFormat and from the format the finished image reports.
    ImageFormat detected;
    std::vector<ImageChunk> expected; // the segments, in address order
    // Only the number of notes is compared here; their wording is checked in FirmwareImageNotes.
    size_t notes;
};

std::vector<GoodCase> goodCases()
{
    const std::vector<ImageChunk> two = {{0x8000, kA}, {0x12340, kB}};
    // 24 bytes that cross the 64 KiB line at 0x20000 in two records.
    const bytes_t across = counting(24, 0x40);
    return {
        {"ihex_two_segments", text(intelHex(two)), ImageFormat::IntelHex, two, 0},
        {"ihex_records_across_64k_merge", text(intelHex({{0x1FFF4, across}}, 8)), ImageFormat::IntelHex,
         {{0x1FFF4, across}}, 0},
        {"ihex_crlf_and_blank_lines",
         text(crlf(hexRecord(0x00, 0x10, {0x11, 0x22, 0x33, 0x44})) + "\r\n" + hexRecord(0x01, 0, {}) + "\n  \n"),
         ImageFormat::IntelHex,
         {{0x10, {0x11, 0x22, 0x33, 0x44}}}, 0},
        {"ihex_segment_address_wraps_in_its_segment",
         text(hexRecord(0x02, 0, {0x10, 0x00}) + hexRecord(0x00, 0xFFFE, {1, 2, 3, 4}) + hexRecord(0x01, 0, {})),
         ImageFormat::IntelHex, {{0x10000, {3, 4}}, {0x1FFFE, {1, 2}}}, 0},
        {"ihex_start_addresses_noted",
         text(hexRecord(0x03, 0, {0, 0, 0x12, 0x34}) + hexRecord(0x00, 0x100, {9, 9}) +
              hexRecord(0x05, 0, {0, 0, 0x81, 0x00}) + hexRecord(0x01, 0, {})),
         ImageFormat::IntelHex, {{0x100, {9, 9}}}, 2},
        {"srec_s3_with_count", text(sRecords(two)), ImageFormat::SRecord, two, 1},
        {"srec_s1_s2_s9",
         text(sRecord(1, 0x1000, 2, {1, 2}) + sRecord(2, 0x123456, 3, {3, 4}) + sRecord(5, 2, 2, {}) +
              sRecord(9, 0x1000, 2, {})),
         ImageFormat::SRecord, {{0x1000, {1, 2}}, {0x123456, {3, 4}}}, 1},
        {"srec_s6_count_s8_end", text(sRecord(2, 0x10, 3, {7}) + sRecord(6, 1, 3, {}) + sRecord(8, 0, 3, {})),
         ImageFormat::SRecord, {{0x10, {7}}}, 1},
        // Some tools end a file at its count record; the count shows nothing is missing.
        {"srec_ending_at_a_matching_count",
         text(sRecord(0, 0, 2, {'x'}) + sRecord(3, 0x8000, 4, {1, 2, 3, 4}) + sRecord(3, 0x8004, 4, {5}) +
              sRecord(5, 2, 2, {})),
         ImageFormat::SRecord, {{0x8000, {1, 2, 3, 4, 5}}}, 0},
        {"elf32_little_endian", elfImage(two, false, false), ImageFormat::Elf, two, 0},
        {"elf64_little_endian", elfImage(two, true, false), ImageFormat::Elf, two, 0},
        {"elf32_big_endian", elfImage(two, false, true), ImageFormat::Elf, two, 0},
        {"elf64_big_endian", elfImage(two, true, true), ImageFormat::Elf, two, 0},
        {"elf_adjacent_segments_merge", elfImage({{0x2000, kB}, {0x2000 + kB.size(), kA}}), ImageFormat::Elf,
         {{0x2000, concat(kB, kA)}}, 0},
        {"plain_text_is_binary", text("hello, board\n"), ImageFormat::Binary, {{0x4000, text("hello, board\n")}}, 0},
        {"raw_bytes_are_binary", kA, ImageFormat::Binary, {{0x4000, kA}}, 0},
    };
}

class GoodImage : public ::testing::TestWithParam<GoodCase>
{
};

// Checks detection by itself first, then reads with Auto, so a failure shows whether the format
// choice or the reader went wrong.
TEST_P(GoodImage, IsDetectedAndReadIntoItsSegments)
{
    const GoodCase &c = GetParam();
    EXPECT_EQ(c.detected, detectFormat(c.content));

    // The base 0x4000 decides the address of raw binary only; the other formats carry their own
    // addresses, and their rows would fail if the base were added.
    const FirmwareImage image = readImage(c.content, ImageFormat::Auto, 0x4000);
    EXPECT_EQ(c.detected, image.format());
    // Must be fatal: the loop below indexes the image's segments by the expected count and would
    // run past the end if there were fewer.
    ASSERT_EQ(c.expected.size(), image.segments().size()) << describe(image);
    uint64_t total = 0;
    for (size_t i = 0; i < c.expected.size(); ++i)
    {
        EXPECT_EQ(c.expected[i].address, image.segments()[i].address) << "segment " << i;
        EXPECT_EQ(c.expected[i].bytes, image.segments()[i].data) << "segment " << i;
        total += c.expected[i].bytes.size();
    }
    // The byte count covers data only, not the gaps: the two chunks give 40 + 20 = 60 although
    // they lie far apart.
    EXPECT_EQ(total, image.byteCount());
    EXPECT_EQ(c.notes, image.notes().size());

    // Naming the format gives the same image as detecting it.
    EXPECT_EQ(describe(image), describe(readImage(c.content, c.detected, 0x4000)));
}

// The lambda puts the row name into the test name, as in
// Formats/GoodImage.IsDetectedAndReadIntoItsSegments/ihex_two_segments, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Formats, GoodImage, ::testing::ValuesIn(goodCases()),
                         [](const ::testing::TestParamInfo<GoodCase> &info) { return std::string(info.param.name); });

// Pins the exact wording. The four data bytes 00 00 81 01 are read high byte first as 0x00008101,
// and the 16-bit S9 address is padded to eight digits as well.
TEST(FirmwareImageNotes, NameTheIgnoredStartAddresses)
{
    const FirmwareImage hex = readIntelHex(
        text(hexRecord(0x05, 0, {0x00, 0x00, 0x81, 0x01}) + hexRecord(0x00, 0, {1}) + hexRecord(0x01, 0, {})));
    ASSERT_EQ(1u, hex.notes().size());
    EXPECT_EQ("Note: start address record (type 0x05, 0x00008101) ignored", hex.notes()[0]);

    const FirmwareImage srec = readSRecord(text(sRecord(1, 0, 2, {1}) + sRecord(9, 0x1234, 2, {})));
    ASSERT_EQ(1u, srec.notes().size());
    EXPECT_EQ("Note: start address 0x00001234 (S9 record) ignored", srec.notes()[0]);
}

//
// Damaged images
//

struct DamageCase
{
    const char *name;
    bytes_t content;
    ImageFormat format; // as the user gave it
    // A part of the message is enough, because the test searches for it; rows that spell out the
    // text from "Error:" also fix the format name and line number.
    const char *error;
};

std::vector<DamageCase> damageCases()
{
    const std::string data = hexRecord(0x00, 0x8000, counting(16));
    const std::string eof = hexRecord(0x01, 0, {});
    const std::string goodHex = intelHex({{0x8000, kA}});
    const std::string s3 = sRecord(3, 0x8000, 4, {1, 2, 3, 4});
    bytes_t noLoad = elfImage({});
    bytes_t cutElf = elfImage({{0x8000, kA}});
    cutElf.resize(cutElf.size() - 1);
    bytes_t cutHeaders = elfImage({{0x8000, kA}}, true);
    cutHeaders.resize(70);
    bytes_t badClass = elfImage({{0x8000, kA}});
    badClass[4] = 3;
    // e_machine, little-endian at offset 18.
    bytes_t hostElf = elfImage({{0x8000, kA}}, true);
    hostElf[18] = 62;
    hostElf[19] = 0;
    bytes_t otherElf = elfImage({{0x8000, kA}});
    otherElf[18] = 0x34;
    otherElf[19] = 0x12;
    const bytes_t gzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x3A, 0x31, 0x30};
    return {
        {"ihex_bad_checksum_detected", text(data + hexRecord(0x00, 0x8010, {1, 2}, 1) + eof), ImageFormat::Auto,
         "Error: Intel HEX line 2: bad checksum"},
        {"ihex_bad_checksum_named", text(data + hexRecord(0x00, 0x8010, {1, 2}, 1) + eof), ImageFormat::IntelHex,
         "Error: Intel HEX line 2: bad checksum"},
        {"ihex_bad_record_type", text(data + hexRecord(0x06, 0, {1}) + eof), ImageFormat::Auto,
         "Error: Intel HEX line 2: unknown record type 0x06"},
        {"ihex_without_end_record", text(data), ImageFormat::Auto, "ends without an end-of-file record"},
        {"ihex_cut_inside_a_record", text(data + data.substr(0, 21) + "\n" + eof), ImageFormat::Auto,
         "line 2: record announces 16 data bytes but holds 5"},
        {"ihex_not_hex_digits", text(":10800000ZZ\n" + eof), ImageFormat::IntelHex,
         "Error: Intel HEX line 1: not an Intel HEX record"},
        {"ihex_overlapping_records", text(data + hexRecord(0x00, 0x800C, {1, 2, 3, 4, 5, 6}) + eof),
         ImageFormat::Auto, "Error: image segments overlap at 0x0000800c"},
        {"ihex_text_after_end", text(data + eof + data), ImageFormat::Auto, "line 3: text after the end-of-file"},
        {"ihex_short_address_record", text(hexRecord(0x04, 0, {1}) + eof), ImageFormat::Auto,
         "record type 0x04 needs 2 data bytes"},
        {"ihex_past_4_gib", text(hexRecord(0x04, 0, {0xFF, 0xFF}) + hexRecord(0x00, 0xFFF8, counting(16)) + eof),
         ImageFormat::Auto, "reaches past the 32-bit address space"},
        {"srec_bad_checksum", text(s3 + sRecord(3, 0x8004, 4, {5}, 2) + sRecord(7, 0, 4, {})), ImageFormat::Auto,
         "Error: S-record line 2: bad checksum"},
        {"srec_bad_record_type", text(s3 + "S4030000FC\n" + sRecord(7, 0, 4, {})), ImageFormat::SRecord,
         "Error: S-record line 2: unknown record type S4"},
        {"srec_count_mismatch", text(s3 + sRecord(5, 3, 2, {}) + sRecord(7, 0, 4, {})), ImageFormat::Auto,
         "record count 3 does not match the 1 data records"},
        {"srec_without_termination", text(s3), ImageFormat::Auto, "ends without a termination record"},
        {"srec_data_after_its_count_without_termination",
         text(s3 + sRecord(5, 1, 2, {}) + sRecord(3, 0x8004, 4, {5})), ImageFormat::Auto,
         "ends without a termination record (S7, S8 or S9) or a record count (S5, S6) after its last data record"},
        {"srec_cut_inside_a_record", text(s3.substr(0, 10) + "\n"), ImageFormat::Auto,
         "line 1: record announces 9 bytes but holds 3"},
        {"srec_overlapping_records", text(s3 + sRecord(3, 0x8002, 4, {9}) + sRecord(7, 0, 4, {})), ImageFormat::Auto,
         "Error: image segments overlap at 0x00008002"},
        {"elf_without_loadable_segment", noLoad, ImageFormat::Auto, "Error: ELF image has no loadable segment"},
        {"elf_cut_inside_a_segment", cutElf, ImageFormat::Auto, "segment 0 reaches past the end of the file"},
        {"elf_cut_inside_program_headers", cutHeaders, ImageFormat::Auto, "truncated inside its program headers"},
        {"elf_unknown_class", badClass, ImageFormat::Auto, "unknown class 3"},
        {"elf_overlapping_segments", elfImage({{0x8000, kA}, {0x8010, kB}}), ImageFormat::Auto,
         "Error: image segments overlap at 0x00008010"},
        {"elf64_above_4_gib", elfImage({{0x100000000ull, kA}}, true), ImageFormat::Auto,
         "reaches past the 32-bit address space"},
        {"elf_named_but_not_elf", text(goodHex), ImageFormat::Elf, "no ELF magic"},
        {"elf_built_for_the_host", hostElf, ImageFormat::Auto,
         "Error: ELF image is built for x86-64, not for the target's ARM core (e_machine 62)"},
        {"elf_for_an_unknown_machine", otherElf, ImageFormat::Elf, "is built for machine 4660"},
        {"gzip_named_intel_hex", gzip, ImageFormat::IntelHex, "Error: Intel HEX line 1: not an Intel HEX record"},
        {"text_named_intel_hex", text("hello, board\nsecond line\n"), ImageFormat::IntelHex,
         "Error: Intel HEX line 1: not an Intel HEX record"},
        {"text_named_srec", text("\nnot records\n"), ImageFormat::SRecord, "Error: S-record line 2: not an S-record"},
    };
}

class DamagedImage : public ::testing::TestWithParam<DamageCase>
{
};

// Catches the exception by hand because the message has to be inspected. A different exception
// type is not caught here and fails the test through the framework.
TEST_P(DamagedImage, IsRefusedWithTheFault)
{
    const DamageCase &c = GetParam();
    try
    {
        FirmwareImage image = readImage(c.content, c.format, 0);
        // Reached only when the image was accepted; the layout in the message shows what was made
        // of it.
        FAIL() << "read as " << describe(image);
    }
    catch (const ImageError &e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(c.error)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedImage, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// Auto-detection alone would call a record file with one bad line raw binary; the
// reader refuses it instead, and raw bytes stay possible when asked for by name.
TEST(FirmwareImageDetection, DamagedRecordTextIsNeverTakenForBinary)
{
    const bytes_t damaged = text(hexRecord(0x00, 0, {1, 2}, 1) + hexRecord(0x01, 0, {}));
    EXPECT_EQ(ImageFormat::Binary, detectFormat(damaged));
    EXPECT_THROW(readImage(damaged, ImageFormat::Auto, 0), ImageError);

    // Naming the format bypasses the refusal, and the segment holds the text itself, line ends
    // included, rather than the bytes the records encode.
    const FirmwareImage raw = readImage(damaged, ImageFormat::Binary, 0x100);
    ASSERT_EQ(1u, raw.segments().size());
    EXPECT_EQ(damaged, raw.segments()[0].data);
}

// Two valid lines of different record formats do not make either format, and 0x7F 'E' 'L' is one
// byte short of the four-byte ELF magic. Empty input is not an error: it gives an image without
// segments.
TEST(FirmwareImageDetection, MixedOrEmptyContentIsBinary)
{
    EXPECT_EQ(ImageFormat::Binary, detectFormat({}));
    EXPECT_EQ(ImageFormat::Binary, detectFormat(text(hexRecord(0x00, 0, {1}) + sRecord(9, 0, 2, {}))));
    EXPECT_EQ(ImageFormat::Binary, detectFormat({0x7F, 'E', 'L'}));
    EXPECT_TRUE(readImage({}, ImageFormat::Auto, 0).empty());
}

//
// Segments
//

TEST(FirmwareImageSegments, StaySortedAndMergeWhereTheyTouch)
{
    FirmwareImage image;
    // Added high address first, so the order seen in describe comes from sorting and not from the
    // order of the calls. The runs leave 0x200 to 0x2FF free.
    image.add(0x300, counting(0x100));
    image.add(0x100, counting(0x100));
    EXPECT_EQ("0x00000100+256 0x00000300+256 ", describe(image));

    // A run that fills the gap exactly joins all three.
    image.add(0x200, counting(0x100, 7));
    ASSERT_EQ(1u, image.segments().size());
    EXPECT_EQ(0x100u, image.segments()[0].address);
    EXPECT_EQ(0x300u, image.segments()[0].data.size());
    // Offset 0x100 is address 0x200, the first byte of the filling run, so this proves the joined
    // data is in address order.
    EXPECT_EQ(7, image.segments()[0].data[0x100]);

    // Touching the front moves the start.
    image.add(0xF0, counting(0x10));
    // The new run ends exactly at 0x100, so the segment now starts at 0xF0 and holds 768 + 16 =
    // 784 bytes.
    EXPECT_EQ("0x000000f0+784 ", describe(image));
    // With a count of 0 the pointer may be null, and no empty segment appears.
    image.add(0x1000, nullptr, 0);
    EXPECT_EQ(1u, image.segments().size());
}

// The two existing segments cover 0x100 to 0x1FF and 0x300 to 0x3FF. A run from 0xF0 of 0x20 bytes
// ends at 0x10F, so 0x100 is its first shared address; the run of 0x400 bytes hits both segments
// and must report the lower one.
TEST(FirmwareImageSegments, OverlapNamesTheFirstAddressCoveredTwice)
{
    struct Case
    {
        uint32_t address;
        size_t count;
        const char *error;
    } cases[] = {
        {0x1FF, 2, "Error: image segments overlap at 0x000001ff"},  // into the end of the first
        {0x0F0, 0x20, "Error: image segments overlap at 0x00000100"}, // into its start
        {0x180, 1, "Error: image segments overlap at 0x00000180"},  // inside
        {0x0F0, 0x400, "Error: image segments overlap at 0x00000100"}, // over both
    };
    for (const Case &c : cases)
    {
        // Built afresh for each case, so the result of one cannot affect the next.
        FirmwareImage image;
        image.add(0x100, counting(0x100));
        image.add(0x300, counting(0x100));
        try
        {
            image.add(c.address, counting(c.count));
            ADD_FAILURE() << "no overlap seen at " << c.address;
        }
        catch (const ImageError &e)
        {
            EXPECT_STREQ(c.error, e.what());
        }
        // Checked after the refusal: even the free addresses of a partly overlapping run, such as
        // 0xF0 to 0xFF, must not be kept.
        EXPECT_EQ("0x00000100+256 0x00000300+256 ", describe(image)) << "a refused run changes nothing";
    }
}

TEST(FirmwareImageSegments, EndAtTheTopOfTheAddressSpaceButNotBeyond)
{
    FirmwareImage image;
    image.add(0xFFFFFFF0u, counting(16));
    // The end is exclusive and here equals 2^32, so it has to be wider than the 32-bit start
    // address; in 32 bits it would wrap to 0.
    EXPECT_EQ(0x100000000ull, image.segments()[0].end());
    // Two bytes from 0xFFFFFFFF would end at 0x100000001, one past the limit.
    EXPECT_THROW(image.add(0xFFFFFFFFu, counting(2)), ImageError);
}

TEST(FirmwareImageFormats, WordsRoundTripAndUnknownWordsAreRefused)
{
    for (ImageFormat format :
         {ImageFormat::Auto, ImageFormat::Binary, ImageFormat::IntelHex, ImageFormat::SRecord, ImageFormat::Elf})
    {
        ImageFormat parsed = ImageFormat::Auto;
        ASSERT_TRUE(parseFormatWord(formatWord(format), parsed)) << formatWord(format);
        EXPECT_EQ(format, parsed);
    }
    // Starts from a value other than the default so that a write by a failed parse would show. The
    // match is exact: upper-case "ELF" is refused.
    ImageFormat untouched = ImageFormat::Elf;
    EXPECT_FALSE(parseFormatWord("hex", untouched));
    EXPECT_FALSE(parseFormatWord("ELF", untouched));
    EXPECT_EQ(ImageFormat::Elf, untouched);
}

// The table is the one list of format words: --format, its help and error message,
// the completion and the manual page all take theirs from it.
TEST(FirmwareImageFormats, TheTableListsEveryFormatOnceInItsOrder)
{
    EXPECT_EQ(formatWords(), (std::vector<std::string>{"auto", "bin", "ihex", "srec", "elf", "sb"}));
    for (const std::string &word : formatWords())
    {
        ImageFormat parsed = ImageFormat::Auto;
        ASSERT_TRUE(parseFormatWord(word, parsed)) << word;
        EXPECT_EQ(formatWord(parsed), word);
    }
    EXPECT_STREQ(formatName(ImageFormat::SecureBoot), "secure-boot file");
}

TEST(FirmwareImageFormats, ASecureBootFileIsNeverReadAsAnImage)
{
    EXPECT_THROW(readImage(counting(64), ImageFormat::SecureBoot, 0x1000), ImageError);
}

TEST(FirmwareImageFormats, AnExtensionThatNamesAFormatPromisesIt)
{
    const struct
    {
        const char *path;
        ImageFormat format;
    } cases[] = {
        {"app.hex", ImageFormat::IntelHex},   {"build/APP.HEX", ImageFormat::IntelHex},
        {"a.ihex", ImageFormat::IntelHex},    {"a.srec", ImageFormat::SRecord},
        {"a.s19", ImageFormat::SRecord},      {"a.s28", ImageFormat::SRecord},
        {"a.s37", ImageFormat::SRecord},      {"a.mot", ImageFormat::SRecord},
        {"a.elf", ImageFormat::Elf},          {"a.axf", ImageFormat::Elf},
        {"a.out", ImageFormat::Elf},          {"app.bin", ImageFormat::Auto},
        {"app", ImageFormat::Auto},           {"hex.d/app", ImageFormat::Auto},
        {"app.hex.gz", ImageFormat::Auto},    {"app.hexdump", ImageFormat::Auto},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.format, formatOfName(c.path)) << c.path;
    }
}

TEST(FirmwareImageFile, MissingFileIsAnImageError)
{
    try
    {
        readImageFile("/nonexistent/firmware.hex");
        FAIL();
    }
    catch (const ImageError &e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Error: cannot open image file '/nonexistent"));
    }
    // A directory exists but cannot be read as a file, and must end in the same exception type as
    // a missing one.
    EXPECT_THROW(readImageFile("/"), ImageError);
}
} // namespace

namespace
{
std::string refusalOf(const std::string &path, uint64_t maxBytes = kMaxImageFileBytes)
{
    try
    {
        readImageFile(path, maxBytes);
    }
    catch (const ImageError &e)
    {
        return e.what();
    }
    return "accepted";
}
} // namespace

// What is not a regular file is refused at once, without reading it or waiting on it.
TEST(FirmwareImageFile, OnlyARegularFileIsRead)
{
    testsupport::TempDir dir;
    const std::string fifo = dir.file("fifo.hex");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.path(), "Error: the image '" + dir.path() + "' is a directory; give an image file"},
        {"/dev/zero", "Error: the image '/dev/zero' is a device; give an image file"},
        {fifo, "Error: the image '" + fifo + "' is a FIFO or pipe; give an image file"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.error, refusalOf(c.path)) << c.path;
    }
}

TEST(FirmwareImageFile, IsReadUpToItsBoundAndNoFurther)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("image.bin");
    testsupport::writeFile(path, std::string(100, 'x'));
    EXPECT_EQ(bytes_t(100, 'x'), readImageFile(path, 100));
    EXPECT_EQ("Error: image file '" + path + "' is larger than 99 bytes, more than any target's memory takes",
              refusalOf(path, 99));
}

namespace
{
// APP.SB is a secure-boot file as app.sb is, and every other extension matches in
// any case too.
TEST(FirmwareImageTable, ExtensionsAreMatchedInAnyCase)
{
    const struct
    {
        const char *path;
        ImageFormat format;
    } cases[] = {
        {"APP.SB", ImageFormat::SecureBoot}, {"build/Update.Sb", ImageFormat::SecureBoot},
        {"update.sb", ImageFormat::SecureBoot}, {"update.sb.bin", ImageFormat::Auto},
        {"sb.d/update", ImageFormat::Auto},  {"APP.S37", ImageFormat::SRecord},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.format, formatOfName(c.path)) << c.path;
    }
    for (const ImageFormatRow &row : imageFormats())
    {
        for (const std::string &extension : row.extensions)
        {
            std::string upper = extension;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            EXPECT_EQ(row.format, formatOfName("dir/app" + extension)) << extension;
            EXPECT_EQ(row.format, formatOfName("dir/app" + upper)) << upper;
        }
    }
}

// A row the matching could not tell apart from another, or could never match,
// would make a name promise the wrong format.
TEST(FirmwareImageTable, EachExtensionIsOneRowsAndMatchable)
{
    std::vector<std::string> seen;
    for (const ImageFormatRow &row : imageFormats())
    {
        for (const std::string &extension : row.extensions)
        {
            EXPECT_EQ(0u, extension.find('.')) << extension;
            EXPECT_EQ(std::string::npos, extension.find('.', 1)) << extension << " has a second dot";
            EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isupper(c); }))
                << extension;
            EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), extension)) << extension << " in two rows";
            seen.push_back(extension);
        }
    }
    EXPECT_TRUE(formatRow(ImageFormat::Auto).extensions.empty());
    EXPECT_TRUE(formatRow(ImageFormat::Binary).extensions.empty()) << ".bin leaves the format to the content";
}

// What --read writes of each format is read back by auto as that format, with the
// same bytes at the same address.
TEST(FirmwareImageTable, EveryWriterIsReadBackAsItsOwnFormat)
{
    const bytes_t bytes = counting(40, 0x03);
    for (const ImageFormatRow &row : imageFormats())
    {
        if (!row.encoder)
        {
            continue;
        }
        SCOPED_TRACE(row.word);
        const std::string written = writeImageText(row.format, 0x0000FFF0, bytes);
        const FirmwareImage image = readImage(text(written), ImageFormat::Auto, 0x0000FFF0);
        EXPECT_EQ(row.format, image.format());
        ASSERT_EQ(1u, image.segments().size());
        EXPECT_EQ(0x0000FFF0u, image.segments()[0].address);
        EXPECT_EQ(bytes, image.segments()[0].data);
    }
    EXPECT_EQ(writableFormatWords(), (std::vector<std::string>{"bin", "ihex", "srec"}));
}

TEST(FirmwareImageTable, NoFileIsWrittenInAFormatWithoutAWriter)
{
    for (ImageFormat format : {ImageFormat::Auto, ImageFormat::Elf, ImageFormat::SecureBoot})
    {
        EXPECT_FALSE(canWriteFormat(format)) << formatWord(format);
        EXPECT_THROW(writeImageText(format, 0, counting(4)), ImageError) << formatWord(format);
    }
    EXPECT_TRUE(canWriteFormat(ImageFormat::Binary));
}
} // namespace
