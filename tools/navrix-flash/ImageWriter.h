// The files --read writes: target memory in a format of the image-format table
// that has a writer, in a form its reader takes back, so that a read file programs
// as it is; and where they go: a regular file replaced whole, or a device, FIFO
// or standard output written in place as the bytes come.
#ifndef NAVRIX_FLASH_IMAGEWRITER_H
#define NAVRIX_FLASH_IMAGEWRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryTransfer.h"
#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// The format a file of that name is written in: the one its extension names in
// the image-format table, raw binary for a name that names none.
orvo::ImageFormat formatForFileName(const std::string &path);

// The bytes of the file `format` makes of them (orvo::writeImageText: the writer
// of the format's row); raises orvo::ImageError for a format no file is written in.
std::string imageFileText(orvo::ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes);

// The same text made as the bytes come, by the encoder of the format's row in the
// image-format table (orvo::ImageEncoder).
class ImageTextEncoder
{
public:
    // For bytes from `address` on, in `format` (one the table can write).
    ImageTextEncoder(orvo::ImageFormat format, uint32_t address);

    // The text of the records these bytes complete.
    std::string add(const uint8_t *data, size_t size);
    // The records of the bytes still held, without the end record.
    std::string flush();
    // Those, then the end record: the rest of the file.
    std::string end();
    // Bytes taken whose record has not been made yet.
    size_t held() const { return m_encoder->held(); }

private:
    std::unique_ptr<orvo::ImageEncoder> m_encoder;
};

// Writes `content` to `path` whole or not at all: a temporary file beside it,
// renamed over it once complete, with the permission bits `mode` (-1: those of a
// new file). Raises FlashFailure (status 1) on any error.
void writeFileWhole(const std::string &path, const std::string &content, int mode = -1);

// Where --read puts what it reads, opened before the target is reached so that
// every refusal that needs no target comes before any byte goes to it.
class ReadOutput : public ReadSink
{
public:
    // The output for --read `path` ("-": standard output) in `requested` (Auto: by
    // the name). A regular file, or a name to create, is replaced whole at the end,
    // and must be one the user may write in a folder the user may write; a symlink
    // is followed to the file it names, never replaced. A device or FIFO is opened
    // now and written in place. Raises FlashFailure (status 1) with the reason.
    static std::unique_ptr<ReadOutput> open(const std::string &path, orvo::ImageFormat requested);

    orvo::ImageFormat format() const { return m_format; }
    // How the report names it: the path, or "standard output".
    const std::string &name() const { return m_name; }

    // The read begins: `size` bytes from `address`.
    void begin(uint32_t address, uint32_t size);
    // Raises FlashFailure when an output written in place cannot take them.
    void take(const uint8_t *data, size_t size) override;
    // Every byte has come: completes the output.
    void finish();
    // The read ends before its last byte: what the output holds, for the message
    // that says so (no file was written, or how much of the read a device got).
    virtual std::string cut() = 0;

protected:
    ReadOutput(const std::string &name, orvo::ImageFormat format) : m_name(name), m_format(format) {}

    virtual void put(const std::string &text) = 0;
    virtual void complete() = 0;

    std::string m_name;
    orvo::ImageFormat m_format;
    std::unique_ptr<ImageTextEncoder> m_encoder;
    uint32_t m_size = 0;
    uint64_t m_taken = 0; // bytes read handed to the encoder
};
} // namespace navrixflash

#endif
