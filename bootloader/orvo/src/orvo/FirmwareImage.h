// A firmware image as address-sorted runs of bytes, and the readers that make one
// from an ELF file, Intel HEX text, S-record text or raw binary bytes.
#ifndef ORVO_FIRMWAREIMAGE_H
#define ORVO_FIRMWAREIMAGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvo
{
// A file that cannot be read as the image it claims to be; the message is finished
// ("Error: ...") and names the place of the damage.
class ImageError : public std::runtime_error
{
public:
    explicit ImageError(const std::string &message) : std::runtime_error(message) {}
};

struct ImageSegment
{
    uint32_t address;
    std::vector<uint8_t> data;

    // One past the last byte; 64-bit so a segment ending at 4 GiB has an end.
    uint64_t end() const { return uint64_t(address) + data.size(); }
};

// The kinds of image file, each a row of one table with its word and its name. A
// secure-boot file is sent to the target as it is and never read into segments.
enum class ImageFormat
{
    Auto,
    Binary,
    IntelHex,
    SRecord,
    Elf,
    SecureBoot
};

// The command-line word of a format ("auto", "bin", "ihex", "srec", "elf", "sb").
const char *formatWord(ImageFormat format);
// Every format's word, in the table's order: the words --format takes.
std::vector<std::string> formatWords();
// A readable name ("Intel HEX").
const char *formatName(ImageFormat format);
// False for a word that names no format.
bool parseFormatWord(const std::string &word, ImageFormat &format);

class FirmwareImage
{
public:
    // Adds bytes at `address`. Segments are kept sorted; touching ones are merged.
    // Raises ImageError "Error: image segments overlap at 0x%08x" when the bytes
    // overlap bytes already there, and when they reach past the 32-bit address space.
    void add(uint64_t address, const uint8_t *bytes, size_t count);
    void add(uint64_t address, const std::vector<uint8_t> &bytes) { add(address, bytes.data(), bytes.size()); }

    const std::vector<ImageSegment> &segments() const { return m_segments; }
    uint64_t byteCount() const;
    bool empty() const { return m_segments.empty(); }

    // What a reader skipped on purpose (start-address records), one sentence each.
    const std::vector<std::string> &notes() const { return m_notes; }
    void addNote(const std::string &note);

    ImageFormat format() const { return m_format; }
    void setFormat(ImageFormat format) { m_format = format; }

private:
    std::vector<ImageSegment> m_segments;
    std::vector<std::string> m_notes;
    ImageFormat m_format = ImageFormat::Binary;
};

// The format a file's name promises by its extension (.hex, .ihex; .srec, .s19,
// .s28, .s37, .mot; .elf, .axf, .out; any case), else Auto: .bin and other names
// leave the format to the content.
ImageFormat formatOfName(const std::string &path);

// The format a file's content shows: ELF by its magic, Intel HEX or S-record when
// every line is a valid record with a good checksum, else raw binary.
ImageFormat detectFormat(const std::vector<uint8_t> &content);

// Each reader raises ImageError on damage.
FirmwareImage readBinary(const std::vector<uint8_t> &content, uint32_t address);
FirmwareImage readIntelHex(const std::vector<uint8_t> &content);
FirmwareImage readSRecord(const std::vector<uint8_t> &content);
// The PT_LOAD segments with file bytes, at their physical addresses; 32- and
// 64-bit, either byte order. An ELF file for another machine than ARM (one built
// for the host) is refused.
FirmwareImage readElf(const std::vector<uint8_t> &content);

// Reads `content` in `format`; Auto detects it first. A raw binary goes to
// `binaryAddress`. A text that begins like HEX or S-records but fails as such is
// refused with the record's fault rather than taken for raw bytes, so a damaged
// record file is never programmed as its own text.
FirmwareImage readImage(const std::vector<uint8_t> &content, ImageFormat format, uint32_t binaryAddress);

// More than any target's memory could take, with room for the record formats'
// text: a file larger than this is no image.
const uint64_t kMaxImageFileBytes = 256ull << 20;

// The whole file; raises ImageError when it cannot be read, when it is not a
// regular file (a directory, a device, a FIFO: never waited on) and when it holds
// more than `maxBytes` ("Error: image file '...' is larger than ...").
std::vector<uint8_t> readImageFile(const std::string &path, uint64_t maxBytes = kMaxImageFileBytes);
} // namespace orvo

#endif
