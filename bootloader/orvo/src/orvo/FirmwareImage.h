// The image-format table, one row per kind of image file, and what runs through
// it: --format's words, the format a file's name promises or its content shows,
// reading an image file and writing one. Each format's reader and writer live in
// a file pair of their own (orvo/IntelHexFormat.h and its siblings).
#ifndef ORVO_FIRMWAREIMAGE_H
#define ORVO_FIRMWAREIMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvo/BinaryFormat.h"
#include "orvo/ElfFormat.h"
#include "orvo/ImageSegments.h"
#include "orvo/IntelHexFormat.h"
#include "orvo/SRecordFormat.h"
#include "orvo/SecureBootFormat.h"

namespace orvo
{
// One kind of image file. Every list of formats (--format and its help, the
// extensions a name is matched against, the formats --read writes) is read from
// the table of these rows; the completion and navrix-flash(1) are tested against it.
struct ImageFormatRow
{
    ImageFormat format;
    const char *word; // --format's word
    const char *name; // readable, for messages ("Intel HEX")
    // A file name ending in one of these (compared in any case) promises the format.
    std::vector<std::string> extensions;
    // The content shows the format, so auto reads it so; null: never detected.
    bool (*shows)(const std::vector<uint8_t> &content);
    // The content begins like the format, damaged or not, so auto refuses it with
    // the format's own fault rather than take it for raw bytes; null: no such test.
    bool (*beginsLike)(const std::vector<uint8_t> &content);
    // Null only for auto, which is read through detection.
    FirmwareImage (*read)(const std::vector<uint8_t> &content, uint32_t binaryAddress);
    // What makes the file --read writes of memory from `address` on; null: no such
    // file is written.
    std::unique_ptr<ImageEncoder> (*encoder)(uint32_t address);
};

// The rows in the order --format lists them, auto first.
const std::vector<ImageFormatRow> &imageFormats();
const ImageFormatRow &formatRow(ImageFormat format);

// The command-line word of a format ("auto", "bin", "ihex", "srec", "elf", "sb").
const char *formatWord(ImageFormat format);
// Every format's word, in the table's order: the words --format takes.
std::vector<std::string> formatWords();
// The words of the formats --read can write, in the table's order.
std::vector<std::string> writableFormatWords();
// A readable name ("Intel HEX").
const char *formatName(ImageFormat format);
// False for a word that names no format.
bool parseFormatWord(const std::string &word, ImageFormat &format);

// The format a file's name promises by its extension in any case (.hex, .ihex;
// .srec, .s19, .s28, .s37, .mot; .elf, .axf, .out; .sb), else Auto: .bin and other
// names leave the format to the content.
ImageFormat formatOfName(const std::string &path);

// The format a file's content shows: ELF by its magic, Intel HEX or S-record when
// every line is a valid record with a good checksum, else raw binary.
ImageFormat detectFormat(const std::vector<uint8_t> &content);

// Reads `content` in `format`; Auto detects it first. A raw binary goes to
// `binaryAddress`. A text that begins like HEX or S-records but fails as such is
// refused with the record's fault rather than taken for raw bytes, so a damaged
// record file is never programmed as its own text.
FirmwareImage readImage(const std::vector<uint8_t> &content, ImageFormat format, uint32_t binaryAddress);

// True when --read can write files of `format`.
bool canWriteFormat(ImageFormat format);
// The encoder of `format`'s files for memory from `address` on; raises ImageError
// for a format no file is written in (ELF, secure-boot, auto).
std::unique_ptr<ImageEncoder> imageEncoder(ImageFormat format, uint32_t address);
// The file of `format` holding `bytes` read at `address`; raises ImageError for
// a format no file is written in (ELF, secure-boot, auto).
std::string writeImageText(ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes);

// More than any target's memory could take, with room for the record formats'
// text: a file larger than this is no image.
const uint64_t kMaxImageFileBytes = 256ull << 20;

// The whole file; raises ImageError when it cannot be read, when it is not a
// regular file (a directory, a device, a FIFO: never waited on) and when it holds
// more than `maxBytes` ("Error: image file '...' is larger than ...").
std::vector<uint8_t> readImageFile(const std::string &path, uint64_t maxBytes = kMaxImageFileBytes);
} // namespace orvo

#endif
