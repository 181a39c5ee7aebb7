// navrix-flash with an image of many small records and gaps: the records in erased
// flash go out in one write-memory and come back in one read-memory, and the flash
// holds every record at its place with erased bytes between them.
#include <gtest/gtest.h>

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

const uint32_t kFirst = 0x8000;
const uint32_t kRecords = 100;
const uint32_t kRecordSize = 16;
// Each record is followed by a gap as long as itself.
const uint32_t kStride = 32;

std::vector<ImageChunk> hundredRecords()
{
    std::vector<ImageChunk> chunks;
    const bytes_t bytes = testsupport::randomBytes(kRecords * kRecordSize, 7);
    for (uint32_t i = 0; i < kRecords; ++i)
    {
        const auto begin = bytes.begin() + static_cast<long>(i * kRecordSize);
        chunks.push_back({kFirst + i * kStride, bytes_t(begin, begin + kRecordSize)});
    }
    return chunks;
}

class JoinedFlash : public ::testing::Test
{
protected:
    void SetUp() override { m_image = m_dir.file("records.hex"); }

    void start(const std::vector<std::string> &args = {})
    {
        m_target.reset(new testsupport::SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(args));
        testsupport::writeFile(m_image, testsupport::intelHex(m_chunks));
    }

    ProcessResult flash(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = {NAVRIX_FLASH_BIN, "-p", m_target->port() + ",115200"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_image);
        return testsupport::runProcess(args, 120000, m_dir.path());
    }

    bytes_t flashBytes(uint32_t offset, size_t count) const
    {
        const std::string all = testsupport::readFile(m_dir.file("state") + "/flash.bin");
        if (all.size() < offset + count)
        {
            return {};
        }
        return bytes_t(all.begin() + offset, all.begin() + static_cast<long>(offset + count));
    }

    testsupport::TempDir m_dir;
    std::string m_image;
    std::vector<ImageChunk> m_chunks = hundredRecords();
    std::unique_ptr<testsupport::SimTarget> m_target;
};

TEST_F(JoinedFlash, HundredRecordsGoInOneWriteAndOneReadAndReadBackEqual)
{
    start();
    ProcessResult run = flash();
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Success: 1600 bytes written and verified.")) << run.out;

    const uint32_t span = (kRecords - 1) * kStride + kRecordSize;
    const bytes_t flash = flashBytes(kFirst, span);
    ASSERT_EQ(span, flash.size());
    for (uint32_t i = 0; i < kRecords; ++i)
    {
        const uint32_t at = i * kStride;
        EXPECT_EQ(m_chunks[i].bytes, bytes_t(flash.begin() + at, flash.begin() + at + kRecordSize)) << "record " << i;
        if (i + 1 < kRecords)
        {
            EXPECT_EQ(bytes_t(kStride - kRecordSize, 0xFF),
                      bytes_t(flash.begin() + at + kRecordSize, flash.begin() + at + kStride))
                << "gap after record " << i;
        }
    }

    const std::string events = m_target->events();
    EXPECT_EQ(1u, countOf(events, "command tag=0x4 flags=0x1 params=0x8000,0xc70\n")) << events;
    EXPECT_EQ(1u, countOf(events, "command tag=0x4 ")) << events;
    EXPECT_EQ(1u, countOf(events, "command tag=0x3 flags=0x0 params=0x8000,0xc70\n")) << events;
    EXPECT_EQ(1u, countOf(events, "command tag=0x3 ")) << events;
}

TEST_F(JoinedFlash, DryRunShowsTheJoinedWriteAndItsFill)
{
    start();
    ProcessResult run = flash({"--dry-run"});
    ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "write 3184 bytes (1584 of them 0xFF filling the gaps between joined segments), "
                                  "read the image's bytes back and compare\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "  write 0x00008000-0x00008c6f: segments 1-100 joined, 1584 bytes of 0xFF fill "
                                  "between them\n"))
        << run.out;
    EXPECT_EQ(0u, countOf(m_target->events(), "command tag=0x4 "));
}

// The verify reads the fill with the records but compares the image's bytes only: a
// record's byte that comes back wrong fails the run, a fill byte is not the image's.
TEST_F(JoinedFlash, VerifyFailsOnAnyRecordByteOfAJoinedRead)
{
    const uint32_t lastRecordByte = kFirst + (kRecords - 1) * kStride + kRecordSize - 1;
    start({"--flip-read", std::to_string(lastRecordByte)});
    ProcessResult run = flash();
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    char expected[96];
    const uint8_t wrote = m_chunks.back().bytes.back();
    std::snprintf(expected, sizeof(expected), "Error: verify failed at 0x%08x: wrote 0x%02x, read 0x%02x (1 of 1600 ",
                  lastRecordByte, wrote, static_cast<uint8_t>(~wrote));
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
}

TEST_F(JoinedFlash, FillBytesAreReadButNotCompared)
{
    start({"--flip-read", std::to_string(kFirst + kRecordSize)});
    ProcessResult run = flash();
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Success: 1600 bytes written and verified.")) << run.out;
}
} // namespace
