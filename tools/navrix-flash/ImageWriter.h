// The files --read writes: target memory as raw bytes, Intel HEX or S-records, in
// a form the image readers take back, so that a read file programs as it is.
#ifndef NAVRIX_FLASH_IMAGEWRITER_H
#define NAVRIX_FLASH_IMAGEWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// The format a file of that name is written in: ihex for .hex/.ihex, srec for
// .srec/.s19/.s28/.s37/.mot, raw binary for anything else.
orvo::ImageFormat formatForFileName(const std::string &path);

// Intel HEX: data records of 16 bytes, an extended linear address record where
// the upper 16 address bits change, an end-of-file record.
std::string intelHexText(uint32_t address, const std::vector<uint8_t> &bytes);

// S-records: S3 data records of 16 bytes (32-bit addresses) and an S7 end record.
std::string sRecordText(uint32_t address, const std::vector<uint8_t> &bytes);

// The bytes of the file `format` (Binary, IntelHex or SRecord) makes of them.
std::string imageFileText(orvo::ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes);

// Writes `content` to `path` whole or not at all: a temporary file beside it,
// renamed over it once complete. Raises FlashFailure (status 1) on any error.
void writeFileWhole(const std::string &path, const std::string &content);
} // namespace navrixflash

#endif
