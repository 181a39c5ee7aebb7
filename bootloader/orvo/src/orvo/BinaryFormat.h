// Raw binary images: the file's bytes at one address, and the bytes themselves as
// the file --read writes.
#ifndef ORVO_BINARYFORMAT_H
#define ORVO_BINARYFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/ImageSegments.h"

namespace orvo
{
FirmwareImage readBinary(const std::vector<uint8_t> &content, uint32_t address);

std::string binaryText(uint32_t address, const std::vector<uint8_t> &bytes);
} // namespace orvo

#endif
