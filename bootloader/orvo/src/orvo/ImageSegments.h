// A firmware image as address-sorted runs of bytes: what every format's reader
// fills and what a writer is handed. The kinds of image file are named here so
// that a reader can stamp its image with its own.
#ifndef ORVO_IMAGESEGMENTS_H
#define ORVO_IMAGESEGMENTS_H

#include <cstddef>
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

// The kinds of image file, each a row of the format table (orvo/FirmwareImage.h)
// with its word, name, extensions, reader and writer. A secure-boot file is sent
// to the target as it is and never read into segments.
enum class ImageFormat
{
    Auto,
    Binary,
    IntelHex,
    SRecord,
    Elf,
    SecureBoot
};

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
} // namespace orvo

#endif
