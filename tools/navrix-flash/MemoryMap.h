// The memory map --inspect plans against when no board is asked: one written on the
// command line (--memory-map), or the simulated target's, which is also what a
// board with this family's default layout reports.
#ifndef NAVRIX_FLASH_MEMORYMAP_H
#define NAVRIX_FLASH_MEMORYMAP_H

#include <string>

#include "FlashPlan.h"

namespace navrixflash
{
// Sector size of a flash entry that names none: the simulated target's.
const uint32_t kDefaultMapSectorSize = 0x1000;

// simtarget's map with its default options: flash 0x0-0x80000 in 4 KiB sectors,
// RAM 0x1FFF8000-0x20008000, the bootloader's own flash 0x0-0x4000 reserved.
TargetMemory simulatedTargetMap();

// Reads a comma-separated list of KIND:START-END entries, END one past the last
// byte: "flash" once (optionally /SECTOR after its END), "ram" at most once, and
// "reserved" at most once in flash and once in RAM, each inside one of them, e.g.
// "flash:0x0-0x80000/0x1000,ram:0x20000000-0x20010000,reserved:0x0-0x4000".
// False with `error` ("Error: ...") for anything else.
bool parseMemoryMap(const std::string &text, TargetMemory &map, std::string &error);
} // namespace navrixflash

#endif
