#include "orvo/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "orvo/utils.h"

namespace orvo
{
namespace
{
const uint64_t kAddressSpace = 0x100000000ull;

struct FormatEntry
{
    ImageFormat format;
    const char *word;
    const char *name;
};

const FormatEntry g_formats[] = {
    {ImageFormat::Auto, "auto", "detected by content"},
    {ImageFormat::Binary, "bin", "raw binary"},
    {ImageFormat::IntelHex, "ihex", "Intel HEX"},
    {ImageFormat::SRecord, "srec", "S-record"},
    {ImageFormat::Elf, "elf", "ELF"},
    {ImageFormat::SecureBoot, "sb", "secure-boot file"},
};

const FormatEntry &entryOf(ImageFormat format)
{
    for (const FormatEntry &entry : g_formats)
    {
        if (entry.format == format)
        {
            return entry;
        }
    }
    return g_formats[0];
}

//
// Text records
//

// One line of a record file: its number (from 1) and its text without the line end
// and trailing blanks.
struct TextLine
{
    int number;
    std::string text;
};

// The lines that are not blank. A carriage return before the newline and trailing
// blanks are not part of a record.
std::vector<TextLine> recordLines(const std::vector<uint8_t> &content)
{
    std::vector<TextLine> lines;
    int number = 1;
    size_t begin = 0;
    while (begin < content.size())
    {
        size_t end = begin;
        while (end < content.size() && content[end] != '\n')
        {
            ++end;
        }
        size_t last = end;
        while (last > begin && (content[last - 1] == '\r' || content[last - 1] == ' ' || content[last - 1] == '\t'))
        {
            --last;
        }
        if (last > begin)
        {
            lines.push_back({number, std::string(content.begin() + static_cast<long>(begin),
                                                  content.begin() + static_cast<long>(last))});
        }
        ++number;
        begin = end + 1;
    }
    return lines;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// The bytes spelled by the hex digits from `from` on; false when a character is not
// a hex digit or the digits do not pair up.
bool hexBytes(const std::string &text, size_t from, std::vector<uint8_t> &bytes)
{
    if (from > text.size() || (text.size() - from) % 2 != 0)
    {
        return false;
    }
    bytes.clear();
    for (size_t i = from; i < text.size(); i += 2)
    {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

uint8_t byteSum(const std::vector<uint8_t> &bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        sum += bytes[i];
    }
    return static_cast<uint8_t>(sum);
}

uint32_t bigEndian(const std::vector<uint8_t> &bytes, size_t from, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
    {
        value = value << 8 | bytes[from + i];
    }
    return value;
}

//
// Intel HEX
//

struct HexRecord
{
    uint8_t type = 0;
    uint16_t offset = 0;
    std::vector<uint8_t> data;
};

// Empty when the line is a well-formed record with a good checksum, else the fault.
std::string parseHexRecord(const std::string &line, HexRecord &record)
{
    std::vector<uint8_t> bytes;
    if (line[0] != ':' || !hexBytes(line, 1, bytes) || bytes.size() < 5)
    {
        return "not an Intel HEX record";
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 5)
    {
        return format_string("record announces %d data bytes but holds %d", static_cast<int>(count),
                             static_cast<int>(bytes.size()) - 5);
    }
    const uint8_t expected = static_cast<uint8_t>(0x100 - byteSum(bytes, bytes.size() - 1));
    if (bytes.back() != expected)
    {
        return format_string("bad checksum 0x%02x, expected 0x%02x", bytes.back(), expected);
    }
    record.offset = static_cast<uint16_t>(bigEndian(bytes, 1, 2));
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return std::string();
}

[[noreturn]] void hexFault(int line, const std::string &what)
{
    throw ImageError(format_string("Error: Intel HEX line %d: %s", line, what.c_str()));
}

void requireDataLength(const HexRecord &record, int line, size_t length)
{
    if (record.data.size() != length)
    {
        hexFault(line, format_string("record type 0x%02x needs %d data bytes, has %d", record.type,
                                     static_cast<int>(length), static_cast<int>(record.data.size())));
    }
}

// Where the data records land: a linear base (type 04) adds plainly; a segment base
// (type 02) wraps the offset inside its 64 KiB segment.
struct HexAddressing
{
    uint32_t base = 0;
    bool segmented = false;

    void addData(FirmwareImage &image, const HexRecord &record) const
    {
        const size_t count = record.data.size();
        if (!segmented || record.offset + count <= 0x10000)
        {
            image.add(uint64_t(base) + record.offset, record.data);
            return;
        }
        const size_t first = 0x10000 - record.offset;
        image.add(uint64_t(base) + record.offset, record.data.data(), first);
        image.add(base, record.data.data() + first, count - first);
    }
};

//
// S-records
//

// Address length in bytes per record type S0 to S9; 0 for the unused S4.
const size_t g_srecAddressLength[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct SRecord
{
    int type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

std::string parseSRecord(const std::string &line, SRecord &record)
{
    std::vector<uint8_t> bytes;
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || !hexBytes(line, 2, bytes) ||
        bytes.empty())
    {
        return "not an S-record";
    }
    record.type = line[1] - '0';
    const size_t addressLength = g_srecAddressLength[record.type];
    if (addressLength == 0)
    {
        return format_string("unknown record type S%d", record.type);
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 1)
    {
        return format_string("record announces %d bytes but holds %d", static_cast<int>(count),
                             static_cast<int>(bytes.size()) - 1);
    }
    if (count < addressLength + 1)
    {
        return format_string("record of %d bytes is too short for its address", static_cast<int>(count));
    }
    const uint8_t expected = static_cast<uint8_t>(~byteSum(bytes, bytes.size() - 1));
    if (bytes.back() != expected)
    {
        return format_string("bad checksum 0x%02x, expected 0x%02x", bytes.back(), expected);
    }
    record.address = bigEndian(bytes, 1, addressLength);
    record.data.assign(bytes.begin() + 1 + static_cast<long>(addressLength), bytes.end() - 1);
    return std::string();
}

[[noreturn]] void srecFault(int line, const std::string &what)
{
    throw ImageError(format_string("Error: S-record line %d: %s", line, what.c_str()));
}

//
// Detection
//

template <typename Record>
bool everyLineIs(const std::vector<uint8_t> &content, std::string (*parse)(const std::string &, Record &))
{
    const std::vector<TextLine> lines = recordLines(content);
    Record record;
    for (const TextLine &line : lines)
    {
        if (!parse(line.text, record).empty())
        {
            return false;
        }
    }
    return !lines.empty();
}

bool isText(const std::vector<uint8_t> &content)
{
    return std::all_of(content.begin(), content.end(),
                       [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t'; });
}

// The format a text file seems to be written in by its first record, whether or not
// its records are good.
ImageFormat apparentRecordFormat(const std::vector<uint8_t> &content)
{
    const std::vector<TextLine> lines = recordLines(content);
    if (lines.empty() || !isText(content))
    {
        return ImageFormat::Binary;
    }
    const std::string &first = lines.front().text;
    if (first.size() > 1 && first[0] == ':' && hexValue(first[1]) >= 0)
    {
        return ImageFormat::IntelHex;
    }
    if (first.size() > 2 && first[0] == 'S' && first[1] >= '0' && first[1] <= '9' && hexValue(first[2]) >= 0)
    {
        return ImageFormat::SRecord;
    }
    return ImageFormat::Binary;
}

bool hasElfMagic(const std::vector<uint8_t> &content)
{
    return content.size() >= 4 && content[0] == 0x7F && content[1] == 'E' && content[2] == 'L' && content[3] == 'F';
}

//
// ELF
//

// Reads fixed-width fields of one byte order out of the file's bytes.
class ElfReader
{
public:
    ElfReader(const std::vector<uint8_t> &content, bool bigEndian) : m_content(content), m_bigEndian(bigEndian) {}

    uint64_t field(uint64_t offset, size_t width) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
        {
            const size_t at = static_cast<size_t>(offset) + (m_bigEndian ? i : width - 1 - i);
            value = value << 8 | m_content[at];
        }
        return value;
    }

private:
    const std::vector<uint8_t> &m_content;
    bool m_bigEndian;
};

// Offsets and widths of the header and program-header fields that matter here.
struct ElfLayout
{
    size_t headerSize;
    size_t phoff, phentsize, phnum;
    size_t addressWidth;
    size_t entrySize;
    size_t pOffset, pPaddr, pFilesz;
};

const ElfLayout g_elf32 = {52, 28, 42, 44, 4, 32, 4, 12, 16};
const ElfLayout g_elf64 = {64, 32, 54, 56, 8, 56, 8, 24, 32};

[[noreturn]] void elfFault(const std::string &what)
{
    throw ImageError("Error: ELF image " + what);
}

// The targets are ARM microcontrollers; an ELF file for another machine, as one
// built for the host by mistake, would put its bytes where no code of the target's
// belongs.
const uint64_t kElfMachineArm = 40;

struct ElfMachine
{
    uint64_t number;
    const char *name;
};

const ElfMachine g_elfMachines[] = {
    {3, "x86"}, {8, "MIPS"}, {20, "PowerPC"}, {21, "64-bit PowerPC"}, {62, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"},
};

void refuseOtherMachines(uint64_t machine)
{
    if (machine == kElfMachineArm)
    {
        return;
    }
    std::string name = format_string("machine %d", static_cast<int>(machine));
    for (const ElfMachine &entry : g_elfMachines)
    {
        if (entry.number == machine)
        {
            name = entry.name;
        }
    }
    elfFault(format_string("is built for %s, not for the target's ARM core (e_machine %d): not an image for the target",
                           name.c_str(), static_cast<int>(machine)));
}

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool insideFile(uint64_t offset, uint64_t length, size_t size)
{
    return offset <= size && length <= size - offset;
}
} // namespace

const char *formatWord(ImageFormat format)
{
    return entryOf(format).word;
}

const char *formatName(ImageFormat format)
{
    return entryOf(format).name;
}

std::vector<std::string> formatWords()
{
    std::vector<std::string> words;
    for (const FormatEntry &entry : g_formats)
    {
        words.push_back(entry.word);
    }
    return words;
}

bool parseFormatWord(const std::string &word, ImageFormat &format)
{
    for (const FormatEntry &entry : g_formats)
    {
        if (word == entry.word)
        {
            format = entry.format;
            return true;
        }
    }
    return false;
}

namespace
{
struct ExtensionEntry
{
    const char *extension;
    ImageFormat format;
};

const ExtensionEntry g_extensions[] = {
    {".hex", ImageFormat::IntelHex}, {".ihex", ImageFormat::IntelHex}, {".srec", ImageFormat::SRecord},
    {".s19", ImageFormat::SRecord},  {".s28", ImageFormat::SRecord},   {".s37", ImageFormat::SRecord},
    {".mot", ImageFormat::SRecord},  {".elf", ImageFormat::Elf},       {".axf", ImageFormat::Elf},
    {".out", ImageFormat::Elf},
};
} // namespace

ImageFormat formatOfName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return ImageFormat::Auto;
    }
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ExtensionEntry &entry : g_extensions)
    {
        if (extension == entry.extension)
        {
            return entry.format;
        }
    }
    return ImageFormat::Auto;
}

//
// FirmwareImage
//

void FirmwareImage::add(uint64_t address, const uint8_t *bytes, size_t count)
{
    if (count == 0)
    {
        return;
    }
    if (address >= kAddressSpace || count > kAddressSpace - address)
    {
        throw ImageError(format_string("Error: image data at 0x%llx reaches past the 32-bit address space",
                                       static_cast<unsigned long long>(address)));
    }
    const uint64_t end = address + count;
    auto next = std::upper_bound(m_segments.begin(), m_segments.end(), address,
                                 [](uint64_t a, const ImageSegment &s) { return a < s.address; });
    ImageSegment *previous = (next == m_segments.begin()) ? nullptr : &*(next - 1);
    if (previous && previous->end() > address)
    {
        throw ImageError(format_string("Error: image segments overlap at 0x%08x", static_cast<unsigned>(address)));
    }
    if (next != m_segments.end() && end > next->address)
    {
        throw ImageError(format_string("Error: image segments overlap at 0x%08x", next->address));
    }

    const bool joinsPrevious = previous && previous->end() == address;
    const bool joinsNext = next != m_segments.end() && end == next->address;
    if (joinsPrevious)
    {
        previous->data.insert(previous->data.end(), bytes, bytes + count);
        if (joinsNext)
        {
            previous->data.insert(previous->data.end(), next->data.begin(), next->data.end());
            m_segments.erase(next);
        }
    }
    else if (joinsNext)
    {
        next->data.insert(next->data.begin(), bytes, bytes + count);
        next->address = static_cast<uint32_t>(address);
    }
    else
    {
        m_segments.insert(next, ImageSegment{static_cast<uint32_t>(address), std::vector<uint8_t>(bytes, bytes + count)});
    }
}

uint64_t FirmwareImage::byteCount() const
{
    uint64_t total = 0;
    for (const ImageSegment &segment : m_segments)
    {
        total += segment.data.size();
    }
    return total;
}

void FirmwareImage::addNote(const std::string &note)
{
    if (std::find(m_notes.begin(), m_notes.end(), note) == m_notes.end())
    {
        m_notes.push_back(note);
    }
}

//
// Readers
//

ImageFormat detectFormat(const std::vector<uint8_t> &content)
{
    if (hasElfMagic(content))
    {
        return ImageFormat::Elf;
    }
    if (everyLineIs<HexRecord>(content, parseHexRecord))
    {
        return ImageFormat::IntelHex;
    }
    if (everyLineIs<SRecord>(content, parseSRecord))
    {
        return ImageFormat::SRecord;
    }
    return ImageFormat::Binary;
}

FirmwareImage readBinary(const std::vector<uint8_t> &content, uint32_t address)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::Binary);
    image.add(address, content);
    return image;
}

FirmwareImage readIntelHex(const std::vector<uint8_t> &content)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::IntelHex);
    HexAddressing addressing;
    bool ended = false;
    HexRecord record;
    for (const TextLine &line : recordLines(content))
    {
        if (ended)
        {
            hexFault(line.number, "text after the end-of-file record");
        }
        const std::string fault = parseHexRecord(line.text, record);
        if (!fault.empty())
        {
            hexFault(line.number, fault);
        }
        switch (record.type)
        {
            case 0x00:
                addressing.addData(image, record);
                break;
            case 0x01:
                requireDataLength(record, line.number, 0);
                ended = true;
                break;
            case 0x02:
                requireDataLength(record, line.number, 2);
                addressing.base = bigEndian(record.data, 0, 2) << 4;
                addressing.segmented = true;
                break;
            case 0x04:
                requireDataLength(record, line.number, 2);
                addressing.base = bigEndian(record.data, 0, 2) << 16;
                addressing.segmented = false;
                break;
            case 0x03:
            case 0x05:
                requireDataLength(record, line.number, 4);
                image.addNote(format_string("Note: start address record (type 0x%02x, 0x%08x) ignored", record.type,
                                            bigEndian(record.data, 0, 4)));
                break;
            default:
                hexFault(line.number, format_string("unknown record type 0x%02x", record.type));
        }
    }
    if (!ended)
    {
        throw ImageError("Error: Intel HEX image ends without an end-of-file record (type 01): truncated?");
    }
    return image;
}

FirmwareImage readSRecord(const std::vector<uint8_t> &content)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::SRecord);
    uint32_t dataRecords = 0;
    bool ended = false;
    // The last record so far was a count that matched: some tools end a file there,
    // without a termination record, and the count shows nothing was cut off.
    bool countedToHere = false;
    SRecord record;
    for (const TextLine &line : recordLines(content))
    {
        if (ended)
        {
            srecFault(line.number, "text after the termination record");
        }
        const std::string fault = parseSRecord(line.text, record);
        if (!fault.empty())
        {
            srecFault(line.number, fault);
        }
        switch (record.type)
        {
            case 0:
                break;
            case 1:
            case 2:
            case 3:
                image.add(record.address, record.data);
                ++dataRecords;
                countedToHere = false;
                break;
            case 5:
            case 6:
            {
                const uint32_t mask = (record.type == 5) ? 0xFFFFu : 0xFFFFFFu;
                if (record.address != (dataRecords & mask))
                {
                    srecFault(line.number, format_string("record count %u does not match the %u data records before it",
                                                         record.address, dataRecords));
                }
                countedToHere = true;
                break;
            }
            default:
                image.addNote(format_string("Note: start address 0x%08x (S%d record) ignored", record.address,
                                            record.type));
                ended = true;
                break;
        }
    }
    if (!ended && !countedToHere)
    {
        throw ImageError("Error: S-record image ends without a termination record (S7, S8 or S9) or a record count "
                         "(S5, S6) after its last data record: truncated?");
    }
    return image;
}

FirmwareImage readElf(const std::vector<uint8_t> &content)
{
    if (!hasElfMagic(content) || content.size() < 16)
    {
        elfFault("is truncated or has no ELF magic");
    }
    const uint8_t elfClass = content[4];
    const uint8_t byteOrder = content[5];
    if (elfClass != 1 && elfClass != 2)
    {
        elfFault(format_string("has an unknown class %d", elfClass));
    }
    if (byteOrder != 1 && byteOrder != 2)
    {
        elfFault(format_string("has an unknown byte order %d", byteOrder));
    }
    const ElfLayout &layout = (elfClass == 1) ? g_elf32 : g_elf64;
    if (content.size() < layout.headerSize)
    {
        elfFault("is truncated inside its header");
    }
    const ElfReader reader(content, byteOrder == 2);
    refuseOtherMachines(reader.field(18, 2));
    const uint64_t phoff = reader.field(layout.phoff, layout.addressWidth);
    const uint64_t entrySize = reader.field(layout.phentsize, 2);
    const uint64_t entryCount = reader.field(layout.phnum, 2);
    if (entryCount != 0 && entrySize < layout.entrySize)
    {
        elfFault(format_string("has program headers of %d bytes, fewer than %d", static_cast<int>(entrySize),
                               static_cast<int>(layout.entrySize)));
    }
    if (!insideFile(phoff, entrySize * entryCount, content.size()))
    {
        elfFault("is truncated inside its program headers");
    }

    FirmwareImage image;
    image.setFormat(ImageFormat::Elf);
    for (uint64_t i = 0; i < entryCount; ++i)
    {
        const uint64_t entry = phoff + i * entrySize;
        const uint64_t kLoad = 1;
        if (reader.field(entry, 4) != kLoad)
        {
            continue;
        }
        const uint64_t offset = reader.field(entry + layout.pOffset, layout.addressWidth);
        const uint64_t address = reader.field(entry + layout.pPaddr, layout.addressWidth);
        const uint64_t size = reader.field(entry + layout.pFilesz, layout.addressWidth);
        if (size == 0)
        {
            continue;
        }
        if (!insideFile(offset, size, content.size()))
        {
            elfFault(format_string("segment %d reaches past the end of the file", static_cast<int>(i)));
        }
        image.add(address, content.data() + offset, static_cast<size_t>(size));
    }
    if (image.empty())
    {
        elfFault("has no loadable segment with file bytes");
    }
    return image;
}

FirmwareImage readImage(const std::vector<uint8_t> &content, ImageFormat format, uint32_t binaryAddress)
{
    if (format == ImageFormat::Auto)
    {
        format = detectFormat(content);
        if (format == ImageFormat::Binary)
        {
            // A damaged record file reports its damage instead of going out as text.
            format = apparentRecordFormat(content);
        }
    }
    switch (format)
    {
        case ImageFormat::IntelHex:
            return readIntelHex(content);
        case ImageFormat::SRecord:
            return readSRecord(content);
        case ImageFormat::Elf:
            return readElf(content);
        case ImageFormat::SecureBoot:
            // Its bytes are the target's to read; as segments they would be flashed as raw data.
            throw ImageError("Error: a secure-boot file is sent as it is, not read as an image");
        default:
            return readBinary(content, binaryAddress);
    }
}

namespace
{
// Closes the descriptor it holds.
class FileCloser
{
public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string sizeText(uint64_t bytes)
{
    return (bytes % (1u << 20) == 0) ? format_string("%llu MiB", static_cast<unsigned long long>(bytes >> 20))
                                     : format_string("%llu bytes", static_cast<unsigned long long>(bytes));
}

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
        what = "not a regular file";
    }
    if (what)
    {
        throw ImageError(format_string("Error: the image '%s' is %s; give an image file", path.c_str(), what));
    }
}
} // namespace

std::vector<uint8_t> readImageFile(const std::string &path, uint64_t maxBytes)
{
    // Opened without waiting, so that a FIFO without a writer cannot block the open.
    FileCloser file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
    {
        throw ImageError(format_string("Error: cannot open image file '%s': %s", path.c_str(), std::strerror(errno)));
    }
    struct stat info;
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
    content.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;)
    {
        const ssize_t count = ::read(file.get(), buffer, sizeof(buffer));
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
        if (content.size() + static_cast<size_t>(count) > maxBytes)
        {
            tooLarge(path, maxBytes);
        }
        content.insert(content.end(), buffer, buffer + count);
    }
}
} // namespace orvo
