#include "orvo/SecureBootFormat.h"

namespace orvo
{
FirmwareImage refuseSecureBootAsImage(const std::vector<uint8_t> &, uint32_t)
{
    // Its bytes are the target's to read; as segments they would be flashed as raw data.
    throw ImageError("Error: a secure-boot file is sent as it is, not read as an image");
}
} // namespace orvo
