/*
 * Checks the writer of image files by reading its output back with readImage() and by comparing
 * chosen records with literal text. The same output can be made in one call with imageFileText()
 * or piece by piece with ImageTextEncoder, where add() is called for each packet and end() once
 * after the last; both ways must give identical text. Choosing a format from a file name is tested
 * separately at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImageWriter.h"
#include "orvo/FirmwareImage.h"

using namespace navrixflash;
using namespace orvo;

namespace
{
// Steps by 7 and wraps at 256. As 7 is odd, no value repeats within 256 bytes, so a lost, doubled
// or shifted byte shows up in a comparison.
std::vector<uint8_t> sequence(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(first + i * 7);
    }
    return bytes;
}

std::vector<uint8_t> asBytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ImageWriter, FilesAreReadBackAsTheSameBytesAtTheSameAddress)
{
    struct Case
    {
        const char *name;
        uint32_t address;
        size_t count;
    };
    // Across a 64 KiB page inside a record, from address 0, high in the address space.
    const Case cases[] = {
        {"across a page", 0x0000FFF8, 40},
        {"from zero", 0x00000000, 33},
        {"high", 0xFFFFFF00, 256},
        {"one byte", 0x08000000, 1},
    };
    for (const Case &c : cases)
    {
        // The start value follows the length, so the cases differ in content; a count of 256 wraps
        // to a start of 0.
        const std::vector<uint8_t> bytes = sequence(c.count, static_cast<uint8_t>(c.count));
        for (ImageFormat format : {ImageFormat::IntelHex, ImageFormat::SRecord})
        {
            SCOPED_TRACE(std::string(c.name) + " as " + formatName(format));
            const std::string text = imageFileText(format, c.address, bytes);
            // Auto has only the content to go by here, and the address passed is 0, so the address
            // found must come from the records themselves.
            const FirmwareImage image = readImage(asBytes(text), ImageFormat::Auto, 0);
            EXPECT_EQ(format, image.format());
            // Data split over several records, even across a page, must join into one segment.
            // ASSERT stops here otherwise, before segments()[0] is used.
            ASSERT_EQ(1u, image.segments().size()) << text;
            EXPECT_EQ(c.address, image.segments()[0].address);
            EXPECT_EQ(bytes, image.segments()[0].data);
        }
    }
}

TEST(ImageWriter, IntelHexRecordsStayInsideTheirPage)
{
    const std::string text = intelHexText(0x0000FFF8, sequence(16, 1));
    // 8 bytes to the end of page 0, the page record, then the other 8 from 0x10000.
    EXPECT_EQ(0u, text.find(":08FFF800")) << text;
    // The page record holds 2 bytes, type 04 and upper address 0001; its checksum makes the sum
    // zero: 02 + 04 + 01 = 07, and 0x100 - 07 = F9. The leading newline ties the match to the
    // start of a record.
    EXPECT_NE(std::string::npos, text.find("\n:020000040001F9\n:08000000")) << text;
    // The end record is 11 characters and a newline, hence 12: it must be the last thing in the
    // text.
    EXPECT_EQ(text.size() - 12, text.rfind(":00000001FF\n")) << text;
}

TEST(ImageWriter, RawBinaryIsTheBytesThemselves)
{
    const std::vector<uint8_t> bytes = sequence(5, 0);
    // A raw file has no place for an address, so the 0x8000 passed leaves no trace in the output.
    EXPECT_EQ(bytes, asBytes(imageFileText(ImageFormat::Binary, 0x8000, bytes)));
}

// A device written in place gets the text as the bytes come, in packets of any size.
TEST(ImageWriter, TextMadeAsTheBytesComeIsTheTextOfTheWhole)
{
    const uint32_t address = 0x0000FFF4; // a page ends inside the second record
    const std::vector<uint8_t> bytes = sequence(100, 3);
    for (ImageFormat format : {ImageFormat::IntelHex, ImageFormat::SRecord, ImageFormat::Binary})
    {
        // Sizes below, equal to and above a 16-byte record, plus the whole input at once. Neither
        // 7 nor 33 divides 100, so those runs finish on a short packet.
        for (size_t packet : {1, 7, 16, 33, 100})
        {
            SCOPED_TRACE(std::string(formatName(format)) + " in packets of " + std::to_string(packet));
            ImageTextEncoder encoder(format, address);
            std::string text;
            for (size_t at = 0; at < bytes.size(); at += packet)
            {
                // The last packet takes only what is left: with packets of 33, three make 99 and
                // the fourth is 1 byte.
                text += encoder.add(bytes.data() + at, std::min(packet, bytes.size() - at));
            }
            // Brings out the bytes still held for an unfinished record as well as the closing
            // record, so it must come after the last add().
            text += encoder.end();
            EXPECT_EQ(imageFileText(format, address, bytes), text);
        }
    }
}

TEST(ImageWriter, ARecordIsMadeOnceItsBytesAreThereAndFlushMakesTheRest)
{
    ImageTextEncoder encoder(ImageFormat::SRecord, 0x8000);
    const std::vector<uint8_t> bytes = sequence(20, 0);
    const std::string first = encoder.add(bytes.data(), bytes.size());
    // Only as much as the encoder returned is compared, because sRecordText() goes on to the
    // closing record, which is not due yet.
    EXPECT_EQ(sRecordText(0x8000, sequence(16, 0)).substr(0, first.size()), first);
    EXPECT_EQ(1u, std::count(first.begin(), first.end(), '\n')) << first;
    // 20 bytes fill one 16-byte record and leave 4 waiting for more.
    EXPECT_EQ(4u, encoder.held());
    const std::string rest = encoder.flush();
    // S3 is followed by the count 09: 4 address bytes, 4 data bytes and 1 checksum byte.
    EXPECT_EQ(0u, rest.find("S30900008010")) << rest; // 4 bytes at 0x8010
    EXPECT_EQ(1u, std::count(rest.begin(), rest.end(), '\n')) << "no end record yet: " << rest;
    EXPECT_EQ(0u, encoder.held());
}

TEST(ImageWriter, TheFileNameChoosesTheFormat)
{
    struct Case
    {
        const char *name;
        ImageFormat format;
    };
    // Only what follows the last dot counts, in either case: "a.hex.bin" is binary, and so is
    // "hex", which has no dot. Anything not recognised falls to binary in these cases.
    const Case cases[] = {
        {"back.hex", ImageFormat::IntelHex}, {"BACK.HEX", ImageFormat::IntelHex}, {"a.ihex", ImageFormat::IntelHex},
        {"back.srec", ImageFormat::SRecord}, {"a.s19", ImageFormat::SRecord},     {"a.mot", ImageFormat::SRecord},
        {"back.bin", ImageFormat::Binary},   {"hex", ImageFormat::Binary},        {"a.hex.bin", ImageFormat::Binary},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.format, formatForFileName(c.name)) << c.name;
    }
}
} // namespace
