#include "orvo/BinaryFormat.h"

namespace orvo
{
FirmwareImage readBinary(const std::vector<uint8_t> &content, uint32_t address)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::Binary);
    image.add(address, content);
    return image;
}
} // namespace orvo
