// A firmware image as address-sorted runs of bytes: what every format's reader
// fills and what a writer is handed. The kinds of image file are named here so
// that a reader can stamp its image with its own.
#ifndef ORVO_IMAGESEGMENTS_H
#define ORVO_IMAGESEGMENTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Makes a format's file of target memory as the bytes come, in order from one
// address: each record as soon as its bytes are there, so that a file written in
// place holds whole records whenever it stops.
class ImageEncoder
{
public:
    virtual ~ImageEncoder() = default;
    // The text of the records these bytes complete.
    virtual std::string add(const uint8_t *data, size_t size) = 0;
    // The records of the bytes still held, without the end record.
    virtual std::string flush() = 0;
    // Those, then the end record: the rest of the file.
    virtual std::string end() = 0;
    // Bytes taken whose record has not been made yet.
    virtual size_t held() const = 0;
};

// The record formats' encoder: bytes cut into records of at most 16, which a
// format may cut shorter, and an end record.
class RecordEncoder : public ImageEncoder
{
public:
    explicit RecordEncoder(uint32_t address) : m_address(address) {}

    std::string add(const uint8_t *data, size_t size) override;
    std::string flush() override;
    std::string end() override;
    size_t held() const override { return m_held.size(); }

protected:
    static constexpr size_t kRecordBytes = 16;

    // Bytes the record at `address` may hold: kRecordBytes unless the format's
    // addressing needs fewer.
    virtual size_t recordBytes(uint64_t /*address*/) const { return kRecordBytes; }
    // The text of one data record (with any record that must come before it).
    virtual std::string record(uint64_t address, const uint8_t *data, size_t count) = 0;
    virtual std::string endRecord() = 0;

private:
    std::string takeRecord(size_t count);

    uint64_t m_address; // of the first byte held
    std::vector<uint8_t> m_held;
};

// All of `bytes` through `encoder`, end record included.
std::string encodeWhole(ImageEncoder &encoder, const std::vector<uint8_t> &bytes);
} // namespace orvo

#endif
