// ELF images: the loadable segments with file bytes at their physical addresses.
#ifndef ORVO_ELFFORMAT_H
#define ORVO_ELFFORMAT_H

#include <cstdint>
#include <vector>

#include "orvo/ImageSegments.h"

namespace orvo
{
// The content begins with the ELF magic.
bool isElf(const std::vector<uint8_t> &content);

// The PT_LOAD segments with file bytes, at their physical addresses; 32- and
// 64-bit, either byte order. An ELF file for another machine than ARM (one built
// for the host) is refused.
FirmwareImage readElf(const std::vector<uint8_t> &content);
} // namespace orvo

#endif
