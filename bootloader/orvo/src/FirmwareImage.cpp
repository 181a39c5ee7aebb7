/*
 * Answers questions about image formats from one table: the words and extensions that name a
 * format, the tests that recognise its content, the reader that makes a FirmwareImage of it and
 * the encoder that writes it. A null function pointer in a row means the format lacks that
 * ability, and callers test for it before the call. readImageFile brings a file into memory under
 * a size bound, and readImage turns such bytes into an image, choosing the format by content when
 * it is given Auto. Encoding goes the other way, from an address and bytes to text, through the
 * row's encoder.
 */
#include "orvo/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "orvo/BinaryFormat.h"
#include "orvo/ElfFormat.h"
#include "orvo/IntelHexFormat.h"
#include "orvo/SRecordFormat.h"
#include "orvo/SecureBootFormat.h"
#include "orvo/UniqueFd.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
typedef std::vector<uint8_t> Bytes;

// Gives an encoder class that needs a start address the plain function signature of the table's
// encoder column, so a row can name it without a function of its own.
template <typename Encoder>
std::unique_ptr<ImageEncoder> encoderFrom(uint32_t address)
{
    return std::unique_ptr<ImageEncoder>(new Encoder(address));
}

// Takes the address only to match the column's signature; raw binary output has no place to record
// it.
std::unique_ptr<ImageEncoder> binaryEncoder(uint32_t)
{
    return std::unique_ptr<ImageEncoder>(new BinaryEncoder());
}

std::string lowerCase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

// The table is built at the first call and lives until the program ends, so the row references and
// word pointers handed out stay valid. Row order counts: searches take the first match, and
// formatRow falls back to row 0. The four pointers that close a row are shows, beginsLike, read
// and encoder.
const std::vector<ImageFormatRow> &imageFormats()
{
    // A new format is one file pair beside these and one row here. Raw binary is
    // what content no row shows is taken for, so its row shows nothing itself.
    static const std::vector<ImageFormatRow> g_formats = {
        {ImageFormat::Auto, "auto", "detected by content", {}, nullptr, nullptr, nullptr, nullptr},
        {ImageFormat::Binary, "bin", "raw binary", {}, nullptr, nullptr, readBinary, binaryEncoder},
        {ImageFormat::IntelHex, "ihex", "Intel HEX", {".hex", ".ihex"}, isIntelHex, beginsLikeIntelHex,
         [](const Bytes &content, uint32_t) { return readIntelHex(content); }, encoderFrom<IntelHexEncoder>},
        {ImageFormat::SRecord, "srec", "S-record", {".srec", ".s19", ".s28", ".s37", ".mot"}, isSRecord,
         beginsLikeSRecord, [](const Bytes &content, uint32_t) { return readSRecord(content); }, encoderFrom<SRecordEncoder>},
        {ImageFormat::Elf, "elf", "ELF", {".elf", ".axf", ".out"}, isElf, nullptr,
         [](const Bytes &content, uint32_t) { return readElf(content); }, nullptr},
        {ImageFormat::SecureBoot, "sb", "secure-boot file", {".sb"}, nullptr, nullptr, refuseSecureBootAsImage, nullptr},
    };
    return g_formats;
}

const ImageFormatRow &formatRow(ImageFormat format)
{
    for (const ImageFormatRow &row : imageFormats())
    {
        if (row.format == format)
        {
            return row;
        }
    }
    // A value with no row gets the Auto row, which has neither reader nor encoder, so callers need
    // no null check on the row itself.
    return imageFormats()[0];
}

const char *formatWord(ImageFormat format)
{
    return formatRow(format).word;
}

const char *formatName(ImageFormat format)
{
    return formatRow(format).name;
}

std::vector<std::string> formatWords()
{
    std::vector<std::string> words;
    for (const ImageFormatRow &row : imageFormats())
    {
        words.push_back(row.word);
    }
    return words;
}

std::vector<std::string> writableFormatWords()
{
    std::vector<std::string> words;
    for (const ImageFormatRow &row : imageFormats())
    {
        // Rows without an encoder can be read or named but not written, which leaves bin, ihex and
        // srec.
        if (row.encoder)
        {
            words.push_back(row.word);
        }
    }
    return words;
}

// The match is exact and case counts, unlike for file name extensions. On false, format keeps the
// caller's value.
bool parseFormatWord(const std::string &word, ImageFormat &format)
{
    for (const ImageFormatRow &row : imageFormats())
    {
        if (word == row.word)
        {
            format = row.format;
            return true;
        }
    }
    return false;
}

// Auto as the result means that the name settles nothing. No row lists ".bin", so such a name
// gives Auto as well.
ImageFormat formatOfName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "out.d/image" the dot is at 3 and the
    // slash at 5, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return ImageFormat::Auto;
    }
    // The dot stays in the extension because the table's entries carry it: "app.S19" is looked up
    // as ".s19" and found in the S-record row.
    const std::string extension = lowerCase(path.substr(dot));
    for (const ImageFormatRow &row : imageFormats())
    {
        if (std::find(row.extensions.begin(), row.extensions.end(), extension) != row.extensions.end())
        {
            return row.format;
        }
    }
    return ImageFormat::Auto;
}

// Asks each row that has a content test, in table order. Auto, Binary and SecureBoot have none, so
// the first two never match here and content alone never selects the third.
ImageFormat detectFormat(const std::vector<uint8_t> &content)
{
    for (const ImageFormatRow &row : imageFormats())
    {
        if (row.shows && row.shows(content))
        {
            return row.format;
        }
    }
    return ImageFormat::Binary;
}

namespace
{
// The format a text file seems to be written in by its first record, whether or not
// its records are good.
ImageFormat apparentFormat(const std::vector<uint8_t> &content)
{
    for (const ImageFormatRow &row : imageFormats())
    {
        if (row.beginsLike && row.beginsLike(content))
        {
            return row.format;
        }
    }
    return ImageFormat::Binary;
}
} // namespace

// binaryAddress matters to formats that carry no addresses; the Intel HEX, S-record and ELF rows
// drop it and take their addresses from the content.
FirmwareImage readImage(const std::vector<uint8_t> &content, ImageFormat format, uint32_t binaryAddress)
{
    if (format == ImageFormat::Auto)
    {
        // Detection runs in two steps. Content that passes a strict test is settled at once; the
        // rest is judged by its first record, and what resembles no record format stays Binary.
        format = detectFormat(content);
        if (format == ImageFormat::Binary)
        {
            // A damaged record file reports its damage instead of going out as text.
            format = apparentFormat(content);
        }
    }
    const ImageFormatRow &row = formatRow(format);
    // Detection never yields Auto, so the fallback to readBinary serves only a format value that
    // has no row in the table.
    return row.read ? row.read(content, binaryAddress) : readBinary(content, binaryAddress);
}

bool canWriteFormat(ImageFormat format)
{
    return formatRow(format).encoder != nullptr;
}

// The caller owns the encoder. A format whose row has none throws, so the result is not null;
// canWriteFormat asks the same question without the exception.
std::unique_ptr<ImageEncoder> imageEncoder(ImageFormat format, uint32_t address)
{
    const ImageFormatRow &row = formatRow(format);
    if (!row.encoder)
    {
        throw ImageError(format_string("Error: no %s file is written of target memory", row.name));
    }
    return row.encoder(address);
}

std::string writeImageText(ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes)
{
    // The temporary encoder lives until the end of this full expression, long enough for
    // encodeWhole to use it by reference.
    return encodeWhole(*imageEncoder(format, address), bytes);
}

namespace
{
// Whole multiples of 1048576 are shown in MiB: 67108864 gives "64 MiB", while 1000000 gives
// "1000000 bytes".
std::string sizeText(uint64_t bytes)
{
    return (bytes % (1u << 20) == 0) ? format_string("%llu MiB", static_cast<unsigned long long>(bytes >> 20))
                                     : format_string("%llu bytes", static_cast<unsigned long long>(bytes));
}

// Names the bound and not the file's size, because a file found too large while it is being read
// has no known final size.
[[noreturn]] void tooLarge(const std::string &path, uint64_t maxBytes)
{
    throw ImageError(format_string("Error: image file '%s' is larger than %s, more than any target's memory takes",
                                   path.c_str(), sizeText(maxBytes).c_str()));
}

// Only a regular file is an image: a directory cannot be read as one, a device
// such as /dev/zero never ends, and a FIFO may block for ever on its writer.
void requireRegularFile(const std::string &path, const struct stat &info)
{
    const char *what = nullptr;
    if (S_ISDIR(info.st_mode))
    {
        what = "a directory";
    }
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    {
        what = "a device";
    }
    else if (S_ISFIFO(info.st_mode))
    {
        what = "a FIFO or pipe";
    }
    else if (!S_ISREG(info.st_mode))
    {
        // The last test catches what the named kinds leave over, such as a socket. A regular file
        // passes every branch and leaves what null.
        what = "not a regular file";
    }
    if (what)
    {
        throw ImageError(format_string("Error: the image '%s' is %s; give an image file", path.c_str(), what));
    }
}
} // namespace

// Returns the whole file or throws; no partial content comes back. The bound is checked twice,
// against the reported size and then against the bytes that arrive.
std::vector<uint8_t> readImageFile(const std::string &path, uint64_t maxBytes)
{
    // Opened without waiting, so that a FIFO without a writer cannot block the open.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
    {
        throw ImageError(format_string("Error: cannot open image file '%s': %s", path.c_str(), std::strerror(errno)));
    }
    struct stat info;
    // fstat asks about the open descriptor and not the path, so the checks hold for the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0)
    {
        throw ImageError(format_string("Error: cannot read image file '%s': %s", path.c_str(), std::strerror(errno)));
    }
    requireRegularFile(path, info);
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
    {
        tooLarge(path, maxBytes);
    }
    // The size is only a hint: a file that grows while it is read is still cut off
    // at the bound.
    std::vector<uint8_t> content;
    // Reserving comes after the size check, so the reported size cannot ask for more than maxBytes
    // of memory.
    content.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;)
    {
        const ssize_t count = ::read(file.get(), buffer, sizeof(buffer));
        // A signal that interrupts the read is no error; the same read is tried again.
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            throw ImageError(
                format_string("Error: cannot read image file '%s': %s", path.c_str(), std::strerror(errno)));
        }
        if (count == 0)
        {
            return content;
        }
        // Tested before the insert, so content never grows past maxBytes, while a file of exactly
        // maxBytes is accepted. count is positive here, which makes the cast to size_t sound.
        if (content.size() + static_cast<size_t>(count) > maxBytes)
        {
            tooLarge(path, maxBytes);
        }
        content.insert(content.end(), buffer, buffer + count);
    }
}
} // namespace orvo
