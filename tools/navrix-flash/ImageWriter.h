// The files --read writes: target memory in a format of the image-format table
// that has a writer, in a form its reader takes back, so that a read file programs
// as it is.
#ifndef NAVRIX_FLASH_IMAGEWRITER_H
#define NAVRIX_FLASH_IMAGEWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// The format a file of that name is written in: the one its extension names in
// the image-format table, raw binary for a name that names none.
orvo::ImageFormat formatForFileName(const std::string &path);

// The bytes of the file `format` makes of them (orvo::writeImageText: the writer
// of the format's row); raises orvo::ImageError for a format no file is written in.
std::string imageFileText(orvo::ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes);

// Writes `content` to `path` whole or not at all: a temporary file beside it,
// renamed over it once complete. Raises FlashFailure (status 1) on any error.
void writeFileWhole(const std::string &path, const std::string &content);
} // namespace navrixflash

#endif
