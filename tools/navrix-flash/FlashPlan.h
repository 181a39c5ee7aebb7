// What the target said about its memory, and the plan for programming an image into
// it: which segments go to flash or RAM, which sectors to erase, and the refusals
// made before anything on the target is touched.
#ifndef NAVRIX_FLASH_FLASHPLAN_H
#define NAVRIX_FLASH_FLASHPLAN_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// The exit statuses of navrix-flash.
enum FlashExitStatus
{
    kFlashExit_Success = 0,
    kFlashExit_Error = 1,
    kFlashExit_Refused = 2,
    kFlashExit_VerifyFailed = 3,
    kFlashExit_NoResponse = 20,
    kFlashExit_Interrupted = 130,
    kFlashExit_Terminated = 143
};

// A failure that ends the run with `exitStatus`; the message is finished ("Error: ...").
class FlashFailure : public std::runtime_error
{
public:
    FlashFailure(int exitStatus, const std::string &message) : std::runtime_error(message), m_exitStatus(exitStatus)
    {
    }
    int exitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus;
};

struct MemoryRange
{
    uint32_t start = 0;
    uint64_t size = 0;

    uint64_t end() const { return uint64_t(start) + size; }
    bool empty() const { return size == 0; }
    bool contains(uint64_t address, uint64_t count) const { return address >= start && address + count <= end(); }
    bool overlaps(uint64_t address, uint64_t count) const
    {
        return size != 0 && count != 0 && address < end() && address + count > start;
    }
    // From the first and last address as the target reports a region; a first equal
    // to the last stands for no region.
    static MemoryRange fromInclusive(uint32_t first, uint32_t last);
};

// The smallest piece of flash the target programs at once, in bytes. No property
// reports it; 8 covers the 4- and 8-byte programming units of the flash
// controllers this family has, since a run padded to 8 is also padded to 4 (and
// so simtarget's default --write-align of 4). A target refuses a flash write whose
// address or length is not a multiple of its unit (status 101) only after the
// erase has run, so the plan pads before anything is sent.
const uint32_t kDefaultFlashWriteUnit = 8;

struct TargetMemory
{
    MemoryRange flash;
    uint32_t sectorSize = 0;
    // A power of two; flash writes start and end on a multiple of it.
    uint32_t writeUnit = kDefaultFlashWriteUnit;
    MemoryRange ram;
    MemoryRange reservedFlash;
    MemoryRange reservedRam;
    bool secure = false;
};

enum class EraseMode
{
    Sectors,
    All,
    // flash-erase-all-unsecure: all flash, and a secured flash unsecured with it.
    AllUnsecure,
    None
};

const char *eraseModeWord(EraseMode mode);
bool parseEraseMode(const std::string &word, EraseMode &mode);

struct EraseRegion
{
    uint32_t address;
    uint64_t size;
};

// The gap up to which two flash writes in erased flash are joined into one, the gap
// sent as erased bytes. Each write-memory and read-memory saved spares the pauses and
// exchanges of a command, about 0.3 s for the pair; at 115200 baud, the slowest line in
// use, 1 KiB of fill written and read back takes less than that.
const uint64_t kMaxJoinedGap = 1024;

// One write-memory of the plan, as it stands in FlashPlan::writeSegments, and the
// read-memory that checks it.
struct PlannedWrite
{
    // The image's segments it holds: firstSegment .. firstSegment + segmentCount - 1.
    size_t firstSegment = 0;
    size_t segmentCount = 0;
    // The erased bytes sent for the gaps between the segments it joins, apart from the
    // padding to whole write units.
    uint64_t fillBytes = 0;
    // What the verify reads back: from the first byte of its first segment to the last
    // of its last, one read however many segments it holds.
    MemoryRange readBack;
};

struct FlashPlan
{
    EraseMode eraseMode = EraseMode::Sectors;
    // The regions flash-erase-region erases, each once, adjacent sectors merged.
    std::vector<EraseRegion> eraseRegions;
    // Per image segment: true when it lies in flash, false in RAM.
    std::vector<bool> inFlash;
    // What write-memory sends: the flash segments padded with the erased value to
    // whole write units (merged where a padded unit touches the next segment), then
    // joined where the gap between them lies in flash this run erases (filled with the
    // erased value, which the erase leaves there anyway); the RAM segments as they are.
    // The erase regions are planned before the join, so a fill never widens what is
    // erased. The read-back compares only the image's own bytes.
    std::vector<orvo::ImageSegment> writeSegments;
    // Per entry of writeSegments: the segments it holds, its fill and its read-back.
    std::vector<PlannedWrite> writes;
    // All bytes of writeSegments, the padding and the fill among them.
    uint64_t writeBytes = 0;
    uint64_t paddingBytes = 0;
    uint64_t fillBytes = 0;
    // All bytes the verify reads back: the image's and the fill between them.
    uint64_t readBackBytes = 0;
    // flash-security-disable with the key from --unlock-key before the erase.
    bool unlock = false;

    uint64_t eraseBytes() const;
};

// What a whole-flash erase clears: all the flash but the sectors a reserved region
// touches, which the target's bootloader keeps for itself.
uint64_t eraseAllBytes(const TargetMemory &target);

// The program flash a board leaves to applications: the longer run of whole sectors
// beside those the reserved flash region touches (all flash when it touches none),
// the part above it when both are as long. A default --read covers it and a raw
// binary without --address starts at its start, so that a file read from one board
// programs back into another as it is. Empty when the reserved region leaves none.
MemoryRange programFlash(const TargetMemory &target);

// Where a raw binary without --address goes: the start of programFlash(), or of the
// flash when the reserved region leaves none (where the plan refuses it as over the
// reserved region).
uint32_t rawBinaryStart(const TargetMemory &target);

// The parts of the target's flash outside `range`, in address order.
std::vector<MemoryRange> flashOutside(const TargetMemory &target, const MemoryRange &range);

// The plan for `image` on `target`. Raises FlashFailure: status 1 for a segment
// outside flash and RAM or over a reserved region (its padding included), status 2
// for a secured flash (unless `mode` is AllUnsecure, which clears it).
FlashPlan makePlan(const orvo::FirmwareImage &image, const TargetMemory &target, EraseMode mode);
} // namespace navrixflash

#endif
