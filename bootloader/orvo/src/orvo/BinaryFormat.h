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

// The bytes as they come, nothing held, no end record.
class BinaryEncoder : public ImageEncoder
{
public:
    std::string add(const uint8_t *data, size_t size) override { return std::string(data, data + size); }
    std::string flush() override { return std::string(); }
    std::string end() override { return std::string(); }
    size_t held() const override { return 0; }
};
} // namespace orvo

#endif
