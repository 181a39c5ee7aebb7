#include "FlashPlan.h"

#include <algorithm>

#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
struct EraseModeEntry
{
    EraseMode mode;
    const char *word;
};

const EraseModeEntry g_eraseModes[] = {
    {EraseMode::Sectors, "sectors"},
    {EraseMode::All, "all"},
    {EraseMode::AllUnsecure, "all-unsecure"},
    {EraseMode::None, "none"},
};

// Takes an exclusive end but prints the last address inside the range: 0x1000 and 0x1400 give
// 0x00001000-0x000013ff.
std::string span(uint64_t start, uint64_t end)
{
    return format_string("0x%08llx-0x%08llx", static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(end - 1));
}

std::string segmentSpan(const ImageSegment &segment)
{
    return span(segment.address, segment.end());
}

// Flash or RAM, whichever holds the whole segment; refuses any other place.
bool placeSegment(const ImageSegment &segment, const TargetMemory &target)
{
    const uint64_t count = segment.data.size();
    // The whole segment has to fit. One that runs across the end of flash counts as being in
    // neither memory and is refused, not split.
    const bool inFlash = target.flash.contains(segment.address, count);
    if (!inFlash && !target.ram.contains(segment.address, count))
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: image segment %s lies outside the target's flash (%s) and RAM (%s)",
                                         segmentSpan(segment).c_str(),
                                         span(target.flash.start, target.flash.end()).c_str(),
                                         target.ram.empty() ? "none" : span(target.ram.start, target.ram.end()).c_str()));
    }
    // Only the reserved region of the memory that holds the segment matters. A region the target
    // did not report has size 0 and overlaps nothing.
    const MemoryRange &reserved = inFlash ? target.reservedFlash : target.reservedRam;
    if (reserved.overlaps(segment.address, count))
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: image segment %s overlaps the reserved %s region %s",
                                         segmentSpan(segment).c_str(), inFlash ? "flash" : "RAM",
                                         span(reserved.start, reserved.end()).c_str()));
    }
    return inFlash;
}

const uint8_t kErasedByte = 0xFF;

// A flash segment widened to whole write units. The padding must stay in flash and
// off the reserved region: writing erased bytes there would still be a write the
// target refuses, or worse, one it takes.
MemoryRange paddedRange(const ImageSegment &segment, const TargetMemory &target)
{
    const uint64_t unit = std::max<uint32_t>(target.writeUnit, 1);
    MemoryRange padded;
    padded.start = static_cast<uint32_t>(segment.address / unit * unit);
    padded.size = (segment.end() + unit - 1) / unit * unit - padded.start;
    const MemoryRange &reserved = target.reservedFlash;
    const bool leavesFlash = !target.flash.contains(padded.start, padded.size);
    if (leavesFlash || reserved.overlaps(padded.start, padded.size))
    {
        throw FlashFailure(
            kFlashExit_Error,
            format_string("Error: image segment %s padded to the flash's write unit of %u bytes would write %s, %s",
                          segmentSpan(segment).c_str(), static_cast<unsigned>(unit),
                          span(padded.start, padded.end()).c_str(),
                          leavesFlash ? "outside the target's flash"
                                      : ("into the reserved flash region " + span(reserved.start, reserved.end())).c_str()));
    }
    return padded;
}

// Appends the flash segment `index` of the image padded with erased bytes; a padded
// unit it shares with the write before it joins the two, so no unit is written twice.
void addPadded(FlashPlan &plan, const ImageSegment &segment, size_t index, const TargetMemory &target)
{
    const MemoryRange padded = paddedRange(segment, target);
    std::vector<ImageSegment> &out = plan.writeSegments;
    ImageSegment *previous = out.empty() ? nullptr : &out.back();
    const bool joins = previous && target.flash.contains(previous->address, previous->data.size()) &&
                       previous->end() > padded.start;
    if (joins)
    {
        ++plan.writes.back().segmentCount;
    }
    else
    {
        out.push_back(ImageSegment{padded.start, std::vector<uint8_t>(static_cast<size_t>(padded.size), kErasedByte)});
        previous = &out.back();
        PlannedWrite write;
        write.firstSegment = index;
        write.segmentCount = 1;
        plan.writes.push_back(write);
    }
    previous->data.resize(static_cast<size_t>(padded.end() - previous->address), kErasedByte);
    std::copy(segment.data.begin(), segment.data.end(), previous->data.begin() + (segment.address - previous->address));
}

void addAsItIs(FlashPlan &plan, const ImageSegment &segment, size_t index)
{
    plan.writeSegments.push_back(segment);
    PlannedWrite write;
    write.firstSegment = index;
    write.segmentCount = 1;
    plan.writes.push_back(write);
}

// True when this run erases all of [address, address + count) before it writes: the
// gap's erased bytes are then what the flash holds there anyway. Flash the run does
// not erase may hold anything, and a reserved region is never written.
bool erasedByThisRun(const FlashPlan &plan, const TargetMemory &target, uint64_t address, uint64_t count)
{
    switch (plan.eraseMode)
    {
        case EraseMode::All:
        case EraseMode::AllUnsecure:
            return target.flash.contains(address, count) && !target.reservedFlash.overlaps(address, count);
        case EraseMode::Sectors:
            // Adjacent sectors are merged into one region, so erased flash is one region.
            return std::any_of(plan.eraseRegions.begin(), plan.eraseRegions.end(), [&](const EraseRegion &region) {
                return address >= region.address && address + count <= region.address + region.size;
            });
        case EraseMode::None:
            break;
    }
    return false;
}

// Joins neighbouring flash writes whose gap is small and lies in flash this run
// erases into one write, the gap filled with erased bytes: each write-memory and
// read-memory costs a fixed time, so many small records cost far more than their bytes.
void joinWrites(FlashPlan &plan, const TargetMemory &target)
{
    std::vector<ImageSegment> segments;
    std::vector<PlannedWrite> writes;
    const auto inFlash = [&target](const ImageSegment &segment) {
        return target.flash.contains(segment.address, segment.data.size());
    };
    for (size_t i = 0; i < plan.writeSegments.size(); ++i)
    {
        ImageSegment &next = plan.writeSegments[i];
        if (!segments.empty() && inFlash(segments.back()) && inFlash(next))
        {
            ImageSegment &previous = segments.back();
            const uint64_t gap = next.address - previous.end();
            // Writes that touch join whatever was erased: no byte is added.
            if (gap == 0 || (gap <= kMaxJoinedGap && erasedByThisRun(plan, target, previous.end(), gap)))
            {
                previous.data.resize(previous.data.size() + static_cast<size_t>(gap), kErasedByte);
                previous.data.insert(previous.data.end(), next.data.begin(), next.data.end());
                writes.back().segmentCount += plan.writes[i].segmentCount;
                writes.back().fillBytes += gap + plan.writes[i].fillBytes;
                continue;
            }
        }
        segments.push_back(std::move(next));
        writes.push_back(plan.writes[i]);
    }
    plan.writeSegments = std::move(segments);
    plan.writes = std::move(writes);
}

// The read-back of each write: its first segment's first byte to its last's last.
void planReadBacks(FlashPlan &plan, const FirmwareImage &image)
{
    for (PlannedWrite &write : plan.writes)
    {
        const ImageSegment &first = image.segments()[write.firstSegment];
        const ImageSegment &last = image.segments()[write.firstSegment + write.segmentCount - 1];
        write.readBack.start = first.address;
        write.readBack.size = last.end() - first.address;
        plan.readBackBytes += write.readBack.size;
        plan.fillBytes += write.fillBytes;
    }
}

// Appends the sectors under [address, end) to `regions`, merged with the last
// region when they touch or share a sector.
void addSectors(std::vector<EraseRegion> &regions, const TargetMemory &target, uint64_t address, uint64_t end)
{
    // Sectors are counted from the start of flash. The start rounds down and the end rounds up:
    // with base 0 and sectors of 0x400, bytes 0x500 to 0x900 give first 0x400 and last 0xc00. The
    // sector size is a divisor here, so the caller must rule out 0.
    const uint64_t base = target.flash.start;
    const uint64_t sector = target.sectorSize;
    const uint64_t first = base + (address - base) / sector * sector;
    const uint64_t last = base + (end - base + sector - 1) / sector * sector;
    // Only the last region is compared, which relies on segments arriving in ascending order. If
    // that region is 0x400-0xc00 and the next segment needs 0x800-0x1400, it grows to size 0x1000
    // and the shared sector is erased once.
    if (!regions.empty() && first <= regions.back().address + regions.back().size)
    {
        EraseRegion &previous = regions.back();
        previous.size = std::max(previous.address + previous.size, last) - previous.address;
        return;
    }
    regions.push_back({static_cast<uint32_t>(first), last - first});
}

// A reserved region that ends or starts inside a sector the image needs would be
// erased with it.
void refuseReservedSectors(const FlashPlan &plan, const TargetMemory &target)
{
    const MemoryRange &reserved = target.reservedFlash;
    for (const EraseRegion &region : plan.eraseRegions)
    {
        if (reserved.overlaps(region.address, region.size))
        {
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: erasing %s for the image would erase part of the reserved flash "
                                             "region %s",
                                             span(region.address, region.address + region.size).c_str(),
                                             span(reserved.start, reserved.end()).c_str()));
        }
    }
}

// The sectors under the padded writes, erased each once; joining comes after, and
// fills only what these erase.
void planSectors(FlashPlan &plan, const TargetMemory &target)
{
    if (target.sectorSize == 0)
    {
        throw FlashFailure(kFlashExit_Error, "Error: the target reports a flash sector size of 0; use --erase all");
    }
    // Segments are sorted, so the regions come out sorted and merge as they go.
    for (const ImageSegment &segment : plan.writeSegments)
    {
        if (target.flash.contains(segment.address, segment.data.size()))
        {
            addSectors(plan.eraseRegions, target, segment.address, segment.end());
        }
    }
    refuseReservedSectors(plan, target);
}
} // namespace

MemoryRange MemoryRange::fromInclusive(uint32_t first, uint32_t last)
{
    MemoryRange range;
    range.start = first;
    // The last address belongs to the region, hence the + 1: 0x20000000 to 0x200003ff gives 0x400.
    // The 64-bit arithmetic lets a region covering the full 32-bit space keep its size.
    range.size = (last > first) ? uint64_t(last) - first + 1 : 0;
    return range;
}

const char *eraseModeWord(EraseMode mode)
{
    for (const EraseModeEntry &entry : g_eraseModes)
    {
        if (entry.mode == mode)
        {
            return entry.word;
        }
    }
    return "";
}

// The match is exact, including case. On failure `mode` keeps its former value.
bool parseEraseMode(const std::string &word, EraseMode &mode)
{
    for (const EraseModeEntry &entry : g_eraseModes)
    {
        if (word == entry.word)
        {
            mode = entry.mode;
            return true;
        }
    }
    return false;
}

uint64_t FlashPlan::eraseBytes() const
{
    uint64_t total = 0;
    for (const EraseRegion &region : eraseRegions)
    {
        total += region.size;
    }
    return total;
}

uint64_t eraseAllBytes(const TargetMemory &target)
{
    const MemoryRange &flash = target.flash;
    const MemoryRange &reserved = target.reservedFlash;
    if (!flash.overlaps(reserved.start, reserved.size))
    {
        return flash.size;
    }
    uint64_t first = std::max<uint64_t>(reserved.start, flash.start);
    uint64_t end = std::min(reserved.end(), flash.end());
    if (target.sectorSize != 0)
    {
        // Sectors are counted from the flash's start, as the target erases them.
        const uint64_t sector = target.sectorSize;
        first = flash.start + (first - flash.start) / sector * sector;
        end = std::min(flash.end(), flash.start + (end - flash.start + sector - 1) / sector * sector);
    }
    return flash.size - (end - first);
}

FlashPlan makePlan(const FirmwareImage &image, const TargetMemory &target, EraseMode mode)
{
    FlashPlan plan;
    plan.eraseMode = mode;
    for (const ImageSegment &segment : image.segments())
    {
        plan.inFlash.push_back(placeSegment(segment, target));
    }
    if (target.secure && mode != EraseMode::AllUnsecure)
    {
        throw FlashFailure(kFlashExit_Refused,
                           "Error: the target's flash is secured; unlock it first with navrix -- "
                           "flash-security-disable <key>, or erase it all with navrix -- flash-erase-all-unsecure "
                           "(here: --unlock-key FILE, or --erase all-unsecure)");
    }
    for (size_t i = 0; i < image.segments().size(); ++i)
    {
        const ImageSegment &segment = image.segments()[i];
        if (plan.inFlash[i])
        {
            addPadded(plan, segment, i, target);
        }
        else
        {
            addAsItIs(plan, segment, i);
        }
    }
    if (mode == EraseMode::Sectors)
    {
        planSectors(plan, target);
    }
    joinWrites(plan, target);
    planReadBacks(plan, image);
    for (const ImageSegment &segment : plan.writeSegments)
    {
        plan.writeBytes += segment.data.size();
    }
    plan.paddingBytes = plan.writeBytes - image.byteCount() - plan.fillBytes;
    return plan;
}

MemoryRange programFlash(const TargetMemory &target)
{
    const MemoryRange &flash = target.flash;
    const MemoryRange &reserved = target.reservedFlash;
    if (!flash.overlaps(reserved.start, reserved.size))
    {
        return flash;
    }
    // Sectors are counted from the flash's start, as the target erases them; a sector
    // the reserved region touches cannot be erased for an image, so none is offered.
    const uint64_t sector = target.sectorSize != 0 ? target.sectorSize : 1;
    const uint64_t first = std::max<uint64_t>(reserved.start, flash.start);
    const uint64_t end = std::min(reserved.end(), flash.end());
    const uint64_t below = (first - flash.start) / sector * sector;
    const uint64_t above = std::min(flash.end(), flash.start + (end - flash.start + sector - 1) / sector * sector);
    MemoryRange range;
    if (flash.end() - above >= below)
    {
        range.start = static_cast<uint32_t>(above);
        range.size = flash.end() - above;
    }
    else
    {
        range.start = flash.start;
        range.size = below;
    }
    return range;
}

uint32_t rawBinaryStart(const TargetMemory &target)
{
    const MemoryRange program = programFlash(target);
    return program.empty() ? target.flash.start : program.start;
}

std::vector<MemoryRange> flashOutside(const TargetMemory &target, const MemoryRange &range)
{
    const MemoryRange &flash = target.flash;
    std::vector<MemoryRange> parts;
    const uint64_t start = std::max<uint64_t>(flash.start, std::min<uint64_t>(range.start, flash.end()));
    const uint64_t end = std::min(flash.end(), std::max<uint64_t>(range.end(), start));
    if (start > flash.start)
    {
        parts.push_back(MemoryRange{flash.start, start - flash.start});
    }
    if (end < flash.end())
    {
        parts.push_back(MemoryRange{static_cast<uint32_t>(end), flash.end() - end});
    }
    return parts;
}
} // namespace navrixflash
