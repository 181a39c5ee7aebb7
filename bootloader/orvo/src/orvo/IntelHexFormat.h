// Intel HEX images: data records under a linear (04) or segment (02) base, start
// address records (03, 05) noted and skipped, an end-of-file record (01) required;
// and the text --read writes of target memory.
#ifndef ORVO_INTELHEXFORMAT_H
#define ORVO_INTELHEXFORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvo/ImageSegments.h"

namespace orvo
{
// Every line is a well-formed record with a good checksum.
bool isIntelHex(const std::vector<uint8_t> &content);
// The first line starts like a record (a colon and a hex digit), good or not.
bool beginsLikeIntelHex(const std::vector<uint8_t> &content);

// Raises ImageError "Error: Intel HEX line N: ..." on a bad record.
FirmwareImage readIntelHex(const std::vector<uint8_t> &content);

// Data records of 16 bytes, none across a 64 KiB page, an extended linear address
// record where the upper 16 address bits change, an end-of-file record.
class IntelHexEncoder : public RecordEncoder
{
public:
    explicit IntelHexEncoder(uint32_t address);

private:
    size_t recordBytes(uint64_t address) const override;
    std::string record(uint64_t address, const uint8_t *data, size_t count) override;
    std::string endRecord() override;

    uint32_t m_upper = 0; // the upper address half the last record set
};

// The whole file of `bytes` at `address`.
std::string intelHexText(uint32_t address, const std::vector<uint8_t> &bytes);
} // namespace orvo

#endif
