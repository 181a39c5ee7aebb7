// S-record images: S1 to S3 data records, a record count (S5, S6) that must match,
// and a termination record (S7 to S9) whose start address is noted and skipped;
// and the text --read writes of target memory.
#ifndef ORVO_SRECORDFORMAT_H
#define ORVO_SRECORDFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/ImageSegments.h"

namespace orvo
{
// Every line is a well-formed record with a good checksum.
bool isSRecord(const std::vector<uint8_t> &content);
// The first line starts like a record ('S', a type digit, a hex digit), good or not.
bool beginsLikeSRecord(const std::vector<uint8_t> &content);

// Raises ImageError "Error: S-record line N: ..." on a bad record.
FirmwareImage readSRecord(const std::vector<uint8_t> &content);

// S3 data records of 16 bytes (32-bit addresses) and an S7 end record.
class SRecordEncoder : public RecordEncoder
{
public:
    explicit SRecordEncoder(uint32_t address);

private:
    std::string record(uint64_t address, const uint8_t *data, size_t count) override;
    std::string endRecord() override;
};

// The whole file of `bytes` at `address`.
std::string sRecordText(uint32_t address, const std::vector<uint8_t> &bytes);
} // namespace orvo

#endif
