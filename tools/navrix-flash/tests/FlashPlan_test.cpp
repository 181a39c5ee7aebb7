/*
 * Checks how makePlan turns an image and a description of the target's memory into a flash plan:
 * which sectors to erase, which padded and joined pieces to write, and what to read back. The
 * larger checks are tables: a case gives runs of addresses and sizes, imageOf makes the image,
 * target() gives fresh memory that a case may alter, and the plan is compared as compact text or
 * totals. Images that do not fit the memory must raise FlashFailure with a given status and
 * message. Smaller tests cover inclusive address ranges, the erase mode words and the size of a
 * whole-flash erase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlashPlan.h"

using namespace navrixflash;
using namespace orvo;

namespace
{
// Flash 0x10000..0x8FFFF in 4 KiB sectors, reserved 0x10000..0x13FFF; RAM
// 0x20000000..0x2000FFFF, reserved 0x20000000..0x200003FF.
TargetMemory target()
{
    // The write unit is left at its default, and the padding tests below rely on that being 8
    // bytes. Each call returns a new value, so a case that alters its copy cannot affect the next
    // one.
    TargetMemory memory;
    // Flash and RAM are given as start and size, the reserved regions by first and last address,
    // so 0x80000 here is a length.
    memory.flash = {0x10000, 0x80000};
    memory.sectorSize = 0x1000;
    memory.ram = {0x20000000, 0x10000};
    memory.reservedFlash = MemoryRange::fromInclusive(0x10000, 0x13FFF);
    memory.reservedRam = MemoryRange::fromInclusive(0x20000000, 0x200003FF);
    return memory;
}

struct Run
{
    uint32_t address;
    size_t size;
};

FirmwareImage imageOf(const std::vector<Run> &runs)
{
    FirmwareImage image;
    for (const Run &run : runs)
    {
        // The fill must differ from 0xFF, the value of padding, or whoseBytes could not tell the
        // image's bytes from added ones.
        image.add(run.address, std::vector<uint8_t>(run.size, 0xA5));
    }
    return image;
}

std::string regionsOf(const FlashPlan &plan)
{
    // Each region ends in a space, the last one too, so the expected texts need that trailing
    // space. The plan's order is kept, so regions out of order or split in two also fail the
    // comparison.
    std::string out;
    for (const EraseRegion &region : plan.eraseRegions)
    {
        char text[48];
        std::snprintf(text, sizeof(text), "0x%x+0x%llx ", region.address, static_cast<unsigned long long>(region.size));
        out += text;
    }
    return out;
}

struct SectorCase
{
    // Becomes the suffix of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores.
    const char *name;
    std::vector<Run> runs;
    const char *regions;
};

class SectorPlan : public ::testing::TestWithParam<SectorCase>
{
};

TEST_P(SectorPlan, ErasesExactlyTheTouchedSectorsOnce)
{
    const FlashPlan plan = makePlan(imageOf(GetParam().runs), target(), EraseMode::Sectors);
    EXPECT_EQ(GetParam().regions, regionsOf(plan));
}

// One byte is enough to touch a sector: two bytes at 0x14FFF end at 0x15000 and take the sectors
// at 0x14000 and 0x15000. Touched sectors that adjoin become one region, as 0x15000 and 0x16000
// do, while an untouched sector at 0x16000 keeps 0x15000 and 0x17000 apart.
INSTANTIATE_TEST_SUITE_P(
    Sectors, SectorPlan,
    ::testing::Values(
        SectorCase{"one_byte", {{0x14000, 1}}, "0x14000+0x1000 "},
        SectorCase{"exactly_one_sector", {{0x14000, 0x1000}}, "0x14000+0x1000 "},
        SectorCase{"unaligned_across_two", {{0x14FFF, 2}}, "0x14000+0x2000 "},
        SectorCase{"two_segments_share_a_sector", {{0x15000, 16}, {0x15800, 16}}, "0x15000+0x1000 "},
        SectorCase{"adjacent_sectors_merge", {{0x15000, 16}, {0x16ff0, 16}}, "0x15000+0x2000 "},
        SectorCase{"a_gap_keeps_two_regions", {{0x15000, 16}, {0x17000, 16}}, "0x15000+0x1000 0x17000+0x1000 "},
        SectorCase{"ram_is_not_erased", {{0x14000, 4}, {0x20001000, 64}}, "0x14000+0x1000 "},
        SectorCase{"last_sector_of_flash", {{0x8FFFC, 4}}, "0x8f000+0x1000 "}),
    [](const ::testing::TestParamInfo<SectorCase> &info) { return std::string(info.param.name); });

TEST(FlashPlan, SectorsCountFromTheFlashStart)
{
    TargetMemory memory = target();
    memory.flash = {0x10800, 0x8000}; // sectors at 0x10800, 0x11800, ...
    // The usual reserve runs to 0x13FFF and would cover the image below, so it is cleared.
    memory.reservedFlash = {};
    // The image covers 0x11900-0x128FF. Counted from the flash start, that touches the sectors at
    // 0x11800 and 0x12800; rounding to plain multiples of 0x1000 would give a region at 0x11000
    // instead.
    EXPECT_EQ("0x11800+0x2000 ", regionsOf(makePlan(imageOf({{0x11900, 0x1000}}), memory, EraseMode::Sectors)));
}

TEST(FlashPlan, RecordsPlacesAndBytesAndHonoursTheEraseMode)
{
    const FirmwareImage image = imageOf({{0x14000, 100}, {0x20001000, 28}});
    FlashPlan plan = makePlan(image, target(), EraseMode::Sectors);
    // One flag for each image segment: the first lies in flash, the second in RAM.
    EXPECT_EQ(std::vector<bool>({true, false}), plan.inFlash);
    // The 100 flash bytes go out padded to 104, whole 8-byte write units.
    EXPECT_EQ(132u, plan.writeBytes);
    // 104 flash bytes and 28 RAM bytes make the 132. RAM is not padded, though 28 is no multiple
    // of 8, so all four padding bytes belong to the flash segment.
    EXPECT_EQ(4u, plan.paddingBytes);
    EXPECT_EQ(0x1000u, plan.eraseBytes());

    // Only the sector mode lists regions; the plan for a whole-flash erase leaves the list empty,
    // just as the plan for no erase does.
    EXPECT_TRUE(makePlan(image, target(), EraseMode::All).eraseRegions.empty());
    EXPECT_TRUE(makePlan(image, target(), EraseMode::None).eraseRegions.empty());
    TargetMemory noSectors = target();
    noSectors.sectorSize = 0;
    EXPECT_NO_THROW(makePlan(image, noSectors, EraseMode::All)) << "the sector size matters only to sectors";
}

// One refusal. The change is applied to a fresh target() before planning, and error need only
// occur somewhere in the message, so a case can give the full text or just the telling part. The
// padding refusals further down use the same type.
struct RefusalCase
{
    const char *name;
    std::vector<Run> runs;
    void (*change)(TargetMemory &);
    int status;
    const char *error;
};

void unchanged(TargetMemory &) {}
void secure(TargetMemory &memory)
{
    memory.secure = true;
}
void noSectorSize(TargetMemory &memory)
{
    memory.sectorSize = 0;
}
void reservedMidSector(TargetMemory &memory)
{
    // The reserve ends halfway through the sector 0x14000-0x14FFF, so an image at 0x14800 lies
    // clear of it and still cannot have its sector erased.
    memory.reservedFlash = MemoryRange::fromInclusive(0x10000, 0x147FF);
}
void noRam(TargetMemory &memory)
{
    memory.ram = {};
}

class RefusedPlan : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusedPlan, IsRefusedWithItsStatusAndReason)
{
    const RefusalCase &c = GetParam();
    TargetMemory memory = target();
    c.change(memory);
    try
    {
        makePlan(imageOf(c.runs), memory, EraseMode::Sectors);
        // FAIL returns from the test without throwing by default, so the handler below does not
        // see it. An exception of another type is not caught here, and gtest reports it as a
        // failure.
        FAIL() << "accepted";
    }
    catch (const FlashFailure &failure)
    {
        EXPECT_EQ(c.status, failure.exitStatus());
        EXPECT_NE(std::string::npos, std::string(failure.what()).find(c.error)) << failure.what();
    }
}

// A segment must lie wholly in flash or wholly in RAM: 32 bytes from 0x1FFFFFF0 end at 0x2000000F,
// only half in RAM, and are refused. A partial overlap with a reserved region is refused too: 8
// bytes at 0x200003FC have four of them at or below 0x200003FF. Secured flash has its own status,
// 2, where the other cases give 1.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedPlan,
    ::testing::Values(
        RefusalCase{"below_flash", {{0xF000, 16}}, unchanged, 1,
                    "Error: image segment 0x0000f000-0x0000f00f lies outside the target's flash "
                    "(0x00010000-0x0008ffff) and RAM (0x20000000-0x2000ffff)"},
        RefusalCase{"past_the_end_of_flash", {{0x8FFF0, 32}}, unchanged, 1, "lies outside"},
        RefusalCase{"straddling_the_start_of_ram", {{0x20000000 - 16, 32}}, unchanged, 1, "lies outside"},
        RefusalCase{"without_ram", {{0x20001000, 16}}, noRam, 1, "and RAM (none)"},
        RefusalCase{"over_reserved_flash", {{0x13FF0, 32}}, unchanged, 1,
                    "Error: image segment 0x00013ff0-0x0001400f overlaps the reserved flash region "
                    "0x00010000-0x00013fff"},
        RefusalCase{"over_reserved_ram", {{0x200003FC, 8}}, unchanged, 1, "overlaps the reserved RAM region"},
        RefusalCase{"reserved_inside_a_needed_sector", {{0x14800, 16}}, reservedMidSector, 1,
                    "Error: erasing 0x00014000-0x00014fff for the image would erase part of the reserved flash"},
        RefusalCase{"secured_flash", {{0x14000, 16}}, secure, 2, "flash-security-disable <key>"},
        RefusalCase{"sector_size_zero", {{0x14000, 16}}, noSectorSize, 1, "sector size of 0"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(MemoryRange, FromTheTargetsFirstAndLastAddress)
{
    EXPECT_TRUE(MemoryRange::fromInclusive(0, 0).empty()) << "first equal to last stands for none";
    EXPECT_EQ(0x4000u, MemoryRange::fromInclusive(0, 0x3FFF).size);
    EXPECT_EQ(0x1000u, MemoryRange::fromInclusive(0xFFFFF000u, 0xFFFFFFFFu).size);
    // The range reaches the top of the 32-bit address space, so its exclusive end needs more than
    // 32 bits; cut to 32 it would wrap to 0 and lie before the start.
    EXPECT_EQ(0x100000000ull, MemoryRange::fromInclusive(0xFFFFF000u, 0xFFFFFFFFu).end());
    EXPECT_TRUE(MemoryRange::fromInclusive(0x2000, 0x1000).empty());
}

TEST(EraseMode, WordsRoundTrip)
{
    for (EraseMode mode : {EraseMode::Sectors, EraseMode::All, EraseMode::None})
    {
        EraseMode parsed = EraseMode::None;
        ASSERT_TRUE(parseEraseMode(eraseModeWord(mode), parsed));
        EXPECT_EQ(mode, parsed);
    }
    // A refused word must leave the caller's value alone, so a mode set beforehand survives a
    // failed parse.
    EraseMode untouched = EraseMode::All;
    EXPECT_FALSE(parseEraseMode("sector", untouched));
    EXPECT_EQ(EraseMode::All, untouched);
}
} // namespace

//
// Padding flash writes to the write unit
//

struct PaddingCase
{
    const char *name;
    // These types stand outside the unnamed namespace and can still use Run, target() and imageOf,
    // whose names stay visible through the rest of the translation unit.
    std::vector<Run> runs;
    // What write-memory sends: address and size of each piece, and its bytes as
    // 'i' (the image's) or 'p' (0xFF padding).
    std::vector<std::pair<uint32_t, std::string>> writes;
    // The total over all writes, with padding before, between and after the image's bytes counted
    // alike.
    uint64_t padding;
};

// The image's bytes are 0xA5 (see imageOf), so each byte shows whose it is.
std::string whoseBytes(const std::vector<uint8_t> &data)
{
    std::string out;
    for (uint8_t byte : data)
    {
        // No expected text contains '?', so a byte of any other value fails the comparison and
        // shows its place.
        out += byte == 0xA5 ? 'i' : (byte == 0xFF ? 'p' : '?');
    }
    return out;
}

class PaddedPlan : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(PaddedPlan, PadsFlashSegmentsToWholeWriteUnitsWithErasedBytes)
{
    const PaddingCase &c = GetParam();
    const FirmwareImage image = imageOf(c.runs);
    const FlashPlan plan = makePlan(image, target(), EraseMode::Sectors);
    std::vector<std::pair<uint32_t, std::string>> writes;
    for (const ImageSegment &segment : plan.writeSegments)
    {
        writes.emplace_back(segment.address, whoseBytes(segment.data));
    }
    EXPECT_EQ(c.writes, writes);
    EXPECT_EQ(c.padding, plan.paddingBytes);
    // Needs no term for filled gaps, because no case here has a gap between padded units that the
    // plan could join across.
    EXPECT_EQ(image.byteCount() + c.padding, plan.writeBytes);
}

// leadingPadding comes last in the arguments but first in the text: bytes(1, 4, 3) gives
// "pppipppp", a unit whose only image byte is the fourth.
std::string bytes(size_t imageBytes, size_t paddingBytes, size_t leadingPadding = 0)
{
    return std::string(leadingPadding, 'p') + std::string(imageBytes, 'i') + std::string(paddingBytes, 'p');
}

// A write's start is rounded down and its end up to 8 bytes: 16 bytes at 0x14001 end at 0x14010,
// so the write covers 0x14000-0x14017, with 1 byte of padding before and 7 after. Segments
// 0x14000+5 and 0x14006+4 share the first unit, so a single write holds 5 image bytes, 1 of
// padding for 0x14005, 4 image bytes and 6 of padding.
INSTANTIATE_TEST_SUITE_P(
    Padding, PaddedPlan,
    ::testing::Values(
        PaddingCase{"aligned_needs_none", {{0x14000, 64}}, {{0x14000, bytes(64, 0)}}, 0},
        PaddingCase{"odd_end", {{0x14000, 17}}, {{0x14000, bytes(17, 7)}}, 7},
        PaddingCase{"raw_image_of_4099_bytes", {{0x14000, 4099}}, {{0x14000, bytes(4099, 5)}}, 5},
        PaddingCase{"odd_start", {{0x14001, 16}}, {{0x14000, bytes(16, 7, 1)}}, 8},
        PaddingCase{"one_byte_mid_unit", {{0x14003, 1}}, {{0x14000, bytes(1, 4, 3)}}, 7},
        PaddingCase{"segments_sharing_a_unit_join",
                    {{0x14000, 5}, {0x14006, 4}},
                    {{0x14000, bytes(5, 1) + bytes(4, 6)}},
                    7},
        // Their padded units touch: one write, with no byte added between them.
        PaddingCase{"segments_in_neighbouring_units_go_in_one_write",
                    {{0x14000, 5}, {0x14008, 3}},
                    {{0x14000, bytes(5, 3) + bytes(3, 5)}},
                    8},
        PaddingCase{"ram_is_written_as_it_is",
                    {{0x14000, 3}, {0x20001001, 3}},
                    {{0x14000, bytes(3, 5)}, {0x20001001, bytes(3, 0)}},
                    5}),
    [](const ::testing::TestParamInfo<PaddingCase> &info) { return std::string(info.param.name); });

TEST(FlashPlan, PaddingIsErasedWithTheSectorItLiesIn)
{
    // The image ends one byte before a sector boundary; its padding stays in that sector.
    const FlashPlan plan = makePlan(imageOf({{0x14FF8, 7}}), target(), EraseMode::Sectors);
    EXPECT_EQ("0x14000+0x1000 ", regionsOf(plan));
    TargetMemory wide = target();
    // With 16-byte units the seven bytes at 0x14FF8-0x14FFE fall in the unit 0x14FF0-0x14FFF,
    // which takes 8 bytes of padding in front and 1 behind.
    wide.writeUnit = 16;
    const FlashPlan widePlan = makePlan(imageOf({{0x14FF8, 7}}), wide, EraseMode::None);
    ASSERT_EQ(1u, widePlan.writeSegments.size());
    EXPECT_EQ(0x14FF0u, widePlan.writeSegments[0].address);
    EXPECT_EQ(16u, widePlan.writeSegments[0].data.size());
}

void reservedEndsMidUnit(TargetMemory &memory)
{
    // The reserve ends inside the unit 0x14000-0x14007. An image at 0x14004 misses it, but the
    // padding in front would write over the last four reserved bytes.
    memory.reservedFlash = MemoryRange::fromInclusive(0x10000, 0x14003);
}
void flashEndsMidUnit(TargetMemory &memory)
{
    // The flash now ends at 0x8FFFB. Three bytes from 0x8FFF9 just fit, yet the unit
    // 0x8FFF8-0x8FFFF that holds them does not.
    memory.flash.size = 0x7FFFC;
}

class RefusedPadding : public ::testing::TestWithParam<RefusalCase>
{
};

// Refused for every erase mode: the padding would be written whatever was erased.
TEST_P(RefusedPadding, IsRefusedBeforeAnythingIsErased)
{
    const RefusalCase &c = GetParam();
    TargetMemory memory = target();
    c.change(memory);
    for (EraseMode mode : {EraseMode::Sectors, EraseMode::All, EraseMode::None})
    {
        try
        {
            makePlan(imageOf(c.runs), memory, mode);
            // Unlike FAIL, ADD_FAILURE carries on, so the remaining modes are still tried.
            ADD_FAILURE() << "accepted with --erase " << eraseModeWord(mode);
        }
        catch (const FlashFailure &failure)
        {
            EXPECT_EQ(c.status, failure.exitStatus());
            EXPECT_NE(std::string::npos, std::string(failure.what()).find(c.error)) << failure.what();
        }
    }
}

// In sector mode the first case would also erase part of the reserve. The message expected is the
// one about padding, so that check has to come before the one on sectors.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedPadding,
    ::testing::Values(
        RefusalCase{"into_reserved_flash", {{0x14004, 4}}, reservedEndsMidUnit, 1,
                    "Error: image segment 0x00014004-0x00014007 padded to the flash's write unit of 8 bytes would "
                    "write 0x00014000-0x00014007, into the reserved flash region 0x00010000-0x00014003"},
        RefusalCase{"past_the_end_of_flash", {{0x8FFF9, 3}}, flashEndsMidUnit, 1,
                    "would write 0x0008fff8-0x0008ffff, outside the target's flash"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

struct EraseAllCase
{
    const char *name;
    uint32_t reservedFirst, reservedLast; // inclusive, as the target reports them
    uint32_t sectorSize;
    uint64_t erased;
};

class EraseAll : public ::testing::TestWithParam<EraseAllCase>
{
};

// A whole-flash erase keeps every sector a reserved region touches.
TEST_P(EraseAll, CountsTheFlashOutsideTheReservedSectors)
{
    const EraseAllCase &c = GetParam();
    TargetMemory memory = target();
    memory.reservedFlash = MemoryRange::fromInclusive(c.reservedFirst, c.reservedLast);
    memory.sectorSize = c.sectorSize;
    EXPECT_EQ(c.erased, eraseAllBytes(memory));
}

// Only the part of the reserve within the flash counts, widened to whole sectors: 0x11000-0x12000
// is 0x1001 bytes but touches two sectors, so 0x2000 are kept, and 0x0-0x10FFF keeps just the
// sector at 0x10000. The reserve at 0x20800 spans two bytes, since an equal first and last would
// mean none. With a sector size of 0 there is nothing to widen to, and the exact 0x1001 bytes are
// taken off.
INSTANTIATE_TEST_SUITE_P(
    Regions, EraseAll,
    ::testing::Values(EraseAllCase{"none_reserved", 0, 0, 0x1000, 0x80000},
                      EraseAllCase{"whole_sectors_at_the_start", 0x10000, 0x13FFF, 0x1000, 0x80000 - 0x4000},
                      EraseAllCase{"a_sector_and_a_byte", 0x11000, 0x12000, 0x1000, 0x80000 - 0x2000},
                      EraseAllCase{"one_byte_mid_sector", 0x20800, 0x20801, 0x1000, 0x80000 - 0x1000},
                      EraseAllCase{"from_below_the_flash", 0x0, 0x10FFF, 0x1000, 0x80000 - 0x1000},
                      EraseAllCase{"past_the_end_of_flash", 0x8F000, 0x9FFFF, 0x1000, 0x80000 - 0x1000},
                      EraseAllCase{"outside_the_flash", 0x20000000, 0x200003FF, 0x1000, 0x80000},
                      EraseAllCase{"no_sector_size_known", 0x11000, 0x12000, 0, 0x80000 - 0x1001}),
    [](const ::testing::TestParamInfo<EraseAllCase> &info) { return std::string(info.param.name); });

//
// Joining writes across gaps the run erases
//

namespace
{
// Each write as "address+size segments first-last fill N read address+size".
std::string writesOf(const FlashPlan &plan)
{
    std::string out;
    for (size_t i = 0; i < plan.writes.size(); ++i)
    {
        // Entry i of writes describes the bytes in entry i of writeSegments, while firstSegment
        // and segmentCount refer to the image's segments. The last index printed is first plus
        // count minus 1, which needs a count of at least 1.
        const PlannedWrite &write = plan.writes[i];
        char text[128];
        std::snprintf(text, sizeof(text), "0x%x+%zu seg %zu-%zu fill %llu read 0x%x+%llu; ",
                      plan.writeSegments[i].address, plan.writeSegments[i].data.size(), write.firstSegment,
                      write.firstSegment + write.segmentCount - 1, static_cast<unsigned long long>(write.fillBytes),
                      write.readBack.start, static_cast<unsigned long long>(write.readBack.size));
        out += text;
    }
    return out;
}

void smallSectors(TargetMemory &memory)
{
    // With the usual 0x1000-byte sectors, a gap short enough to join could not hold a whole
    // untouched sector; sectors of 0x100 bytes make that case possible.
    memory.sectorSize = 0x100;
}
void reservedBetween(TargetMemory &memory)
{
    // Takes the place of the usual reserve and lies wholly inside the gap 0x14010-0x141FF, so a
    // join would write fill bytes into it.
    memory.reservedFlash = MemoryRange::fromInclusive(0x14100, 0x141FF);
}
void ramAfterFlash(TargetMemory &memory)
{
    // RAM follows directly on the last flash address, 0x8FFFF, so the two segments of the case are
    // only 16 bytes apart and nothing but the change of memory keeps them separate.
    memory.ram = {0x90000, 0x10000};
    memory.reservedRam = {};
}

struct JoinCase
{
    const char *name;
    std::vector<Run> runs;
    EraseMode mode;
    void (*change)(TargetMemory &);
    const char *writes;
};

class JoinedPlan : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinedPlan, JoinsOnlyAcrossFlashTheRunErases)
{
    const JoinCase &c = GetParam();
    TargetMemory memory = target();
    c.change(memory);
    const FirmwareImage image = imageOf(c.runs);
    const FlashPlan plan = makePlan(image, memory, c.mode);
    EXPECT_EQ(c.writes, writesOf(plan));
    ASSERT_EQ(plan.writes.size(), plan.writeSegments.size());
    // The plan's totals must equal the sums over its writes, and each byte written counts once, as
    // image, padding or fill. For padding_and_fill that is 6 + 10 + 8 = 24.
    uint64_t fill = 0, readBack = 0, written = 0;
    for (size_t i = 0; i < plan.writes.size(); ++i)
    {
        fill += plan.writes[i].fillBytes;
        readBack += plan.writes[i].readBack.size;
        written += plan.writeSegments[i].data.size();
    }
    EXPECT_EQ(fill, plan.fillBytes);
    EXPECT_EQ(readBack, plan.readBackBytes);
    EXPECT_EQ(written, plan.writeBytes);
    EXPECT_EQ(image.byteCount() + plan.paddingBytes + plan.fillBytes, plan.writeBytes);
}

// A gap is filled only where the run erases it, as elsewhere the flash may hold data to keep. The
// limit is 1024 bytes: 0x14010 to 0x14410 is exactly that and joins to 16 + 1024 + 16 = 1056,
// while a start at 0x14418 leaves 1032 and splits. Units that touch join even without an erase,
// having nothing to fill: 5 and 3 bytes make a write of 16 and a read of 11, up to 0x1400A.
INSTANTIATE_TEST_SUITE_P(
    Joins, JoinedPlan,
    ::testing::Values(
        JoinCase{"same_sector", {{0x14000, 16}, {0x14020, 16}}, EraseMode::Sectors, unchanged,
                 "0x14000+48 seg 0-1 fill 16 read 0x14000+48; "},
        JoinCase{"adjacent_erased_sectors", {{0x14FF0, 16}, {0x15010, 16}}, EraseMode::Sectors, unchanged,
                 "0x14ff0+48 seg 0-1 fill 16 read 0x14ff0+48; "},
        JoinCase{"gap_over_a_sector_not_erased", {{0x14000, 16}, {0x14200, 16}}, EraseMode::Sectors, smallSectors,
                 "0x14000+16 seg 0-0 fill 0 read 0x14000+16; 0x14200+16 seg 1-1 fill 0 read 0x14200+16; "},
        JoinCase{"neighbouring_small_sectors", {{0x140F0, 16}, {0x14110, 16}}, EraseMode::Sectors, smallSectors,
                 "0x140f0+48 seg 0-1 fill 16 read 0x140f0+48; "},
        JoinCase{"erase_none_never_fills", {{0x14000, 16}, {0x14020, 16}}, EraseMode::None, unchanged,
                 "0x14000+16 seg 0-0 fill 0 read 0x14000+16; 0x14020+16 seg 1-1 fill 0 read 0x14020+16; "},
        JoinCase{"erase_none_joins_touching_units", {{0x14000, 5}, {0x14008, 3}}, EraseMode::None, unchanged,
                 "0x14000+16 seg 0-1 fill 0 read 0x14000+11; "},
        JoinCase{"erase_all_across_sectors", {{0x14FF0, 16}, {0x15200, 16}}, EraseMode::All, unchanged,
                 "0x14ff0+544 seg 0-1 fill 512 read 0x14ff0+544; "},
        JoinCase{"erase_all_unsecure", {{0x14000, 16}, {0x14020, 16}}, EraseMode::AllUnsecure, unchanged,
                 "0x14000+48 seg 0-1 fill 16 read 0x14000+48; "},
        JoinCase{"gap_at_the_limit", {{0x14000, 16}, {0x14410, 16}}, EraseMode::All, unchanged,
                 "0x14000+1056 seg 0-1 fill 1024 read 0x14000+1056; "},
        JoinCase{"gap_past_the_limit", {{0x14000, 16}, {0x14418, 16}}, EraseMode::All, unchanged,
                 "0x14000+16 seg 0-0 fill 0 read 0x14000+16; 0x14418+16 seg 1-1 fill 0 read 0x14418+16; "},
        JoinCase{"reserved_region_in_the_gap", {{0x14000, 16}, {0x14200, 16}}, EraseMode::All, reservedBetween,
                 "0x14000+16 seg 0-0 fill 0 read 0x14000+16; 0x14200+16 seg 1-1 fill 0 read 0x14200+16; "},
        JoinCase{"ram_is_never_joined", {{0x20001000, 16}, {0x20001020, 16}}, EraseMode::All, unchanged,
                 "0x20001000+16 seg 0-0 fill 0 read 0x20001000+16; 0x20001020+16 seg 1-1 fill 0 read 0x20001020+16; "},
        JoinCase{"flash_ram_boundary", {{0x8FFF0, 8}, {0x90008, 8}}, EraseMode::All, ramAfterFlash,
                 "0x8fff0+8 seg 0-0 fill 0 read 0x8fff0+8; 0x90008+8 seg 1-1 fill 0 read 0x90008+8; "},
        JoinCase{"a_far_segment_starts_a_new_write", {{0x14000, 16}, {0x14020, 16}, {0x17000, 16}, {0x17020, 16}},
                 EraseMode::Sectors, unchanged,
                 "0x14000+48 seg 0-1 fill 16 read 0x14000+48; 0x17000+48 seg 2-3 fill 16 read 0x17000+48; "},
        // Padded units 0x14000+8 and 0x14010+8: the fill is the unit between them; the
        // read-back starts and ends on the image's own bytes.
        JoinCase{"padding_and_fill", {{0x14001, 3}, {0x14013, 3}}, EraseMode::Sectors, unchanged,
                 "0x14000+24 seg 0-1 fill 8 read 0x14001+21; "}),
    [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

TEST(FlashPlan, HundredRecordsWithGapsGoInOneWriteAndOneRead)
{
    FirmwareImage image;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 100; ++i)
    {
        // Each record has a value of its own, 0 to 99, so one at the wrong place shows, and none
        // equals the 0xFF of the gaps.
        const std::vector<uint8_t> record(16, static_cast<uint8_t>(i));
        image.add(0x14000 + 32 * i, record);
        expected.insert(expected.end(), record.begin(), record.end());
        // Gaps lie only between records, so there are 99: 100 * 16 + 99 * 16 = 3184 bytes, which
        // fit in the one sector at 0x14000.
        if (i != 99)
        {
            expected.insert(expected.end(), 16, 0xFF);
        }
    }
    const FlashPlan plan = makePlan(image, target(), EraseMode::Sectors);
    ASSERT_EQ(1u, plan.writeSegments.size());
    EXPECT_EQ(0x14000u, plan.writeSegments[0].address);
    EXPECT_EQ(expected, plan.writeSegments[0].data) << "each record at its own place, the gaps erased bytes";
    EXPECT_EQ(100u, plan.writes[0].segmentCount);
    EXPECT_EQ(99u * 16, plan.fillBytes);
    EXPECT_EQ(0u, plan.paddingBytes);
    EXPECT_EQ("0x14000+0x1000 ", regionsOf(plan)) << "the fill erases nothing more";
}
} // namespace
