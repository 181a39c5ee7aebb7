// Secure-boot files: streamed to the target as they are (receive-sb-file), which
// checks and places them itself; the host never reads them into segments.
#ifndef ORVO_SECUREBOOTFORMAT_H
#define ORVO_SECUREBOOTFORMAT_H

#include <cstdint>
#include <vector>

#include "orvo/ImageSegments.h"

namespace orvo
{
// Always raises ImageError: as segments its bytes would be flashed as raw data.
FirmwareImage refuseSecureBootAsImage(const std::vector<uint8_t> &content, uint32_t binaryAddress);
} // namespace orvo

#endif
