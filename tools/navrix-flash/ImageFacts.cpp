#include "ImageFacts.h"

#include <algorithm>

#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// A core finds its table on a multiple of 128 bytes at the least.
const uint32_t kVectorTableAlignment = 128;

uint64_t readWord(const std::vector<uint8_t> &bytes, size_t at, size_t width, bool bigEndian)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
    {
        const uint8_t b = bytes[at + (bigEndian ? i : width - 1 - i)];
        value = value << 8 | b;
    }
    return value;
}

bool insideImage(const FirmwareImage &image, uint32_t address)
{
    for (const ImageSegment &segment : image.segments())
    {
        if (address >= segment.address && address < segment.end())
        {
            return true;
        }
    }
    return false;
}

bool plausibleStack(uint32_t stackPointer, const TargetMemory &map)
{
    if (stackPointer == 0 || stackPointer % 4 != 0)
    {
        return false;
    }
    // A full-descending stack starts at the top of RAM, one past its last byte.
    return map.ram.empty() || (stackPointer > map.ram.start && stackPointer <= map.ram.end());
}

// The content's own format when it is one the readers know and not the one tried.
std::string lookalikeHint(const std::string &path, const std::vector<uint8_t> &content, ImageFormat tried,
                          bool byName)
{
    const ImageFormat seen = detectFormat(content);
    if (seen == tried || seen == ImageFormat::Binary || seen == ImageFormat::Auto)
    {
        return std::string();
    }
    // "an" fits every name the table has: ELF, Intel HEX, S-record.
    return format_string("; '%s' looks like an %s file; %s--format %s", path.c_str(), formatName(seen),
                         byName ? "rename it or use " : "use ", formatWord(seen));
}
} // namespace

FirmwareImage readImageAsNamed(const std::string &path, const std::vector<uint8_t> &content, ImageFormat format,
                               uint32_t binaryAddress)
{
    const ImageFormat named = formatOfName(path);
    const bool byName = format == ImageFormat::Auto && named != ImageFormat::Auto;
    const ImageFormat tried = byName ? named : format;
    try
    {
        return readImage(content, tried, binaryAddress);
    }
    catch (const ImageError &error)
    {
        std::string message = error.what();
        while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
        {
            message.pop_back();
        }
        const std::string hint = tried == ImageFormat::Auto ? std::string() : lookalikeHint(path, content, tried, byName);
        if (hint.empty())
        {
            throw;
        }
        throw ImageError(message + hint);
    }
}

bool elfEntry(const std::vector<uint8_t> &content, uint32_t &entry)
{
    const uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    if (content.size() < 52 || !std::equal(magic, magic + 4, content.begin()))
    {
        return false;
    }
    const bool is64 = content[4] == 2;
    const bool bigEndian = content[5] == 2;
    if ((content[4] != 1 && !is64) || (content[5] != 1 && !bigEndian) || (is64 && content.size() < 64))
    {
        return false;
    }
    const uint64_t value = readWord(content, 24, is64 ? 8 : 4, bigEndian);
    if (value > UINT32_MAX)
    {
        return false;
    }
    entry = static_cast<uint32_t>(value);
    return true;
}

VectorTable findVectorTable(const FirmwareImage &image, const TargetMemory &map)
{
    VectorTable table;
    if (image.empty())
    {
        return table;
    }
    const ImageSegment &first = image.segments().front();
    if (first.address % kVectorTableAlignment != 0 || first.data.size() < 8)
    {
        return table;
    }
    const uint32_t stackPointer = static_cast<uint32_t>(readWord(first.data, 0, 4, false));
    const uint32_t resetHandler = static_cast<uint32_t>(readWord(first.data, 4, 4, false));
    if (!plausibleStack(stackPointer, map) || !insideImage(image, resetHandler & ~1u))
    {
        return table;
    }
    table.found = true;
    table.stackPointer = stackPointer;
    table.resetHandler = resetHandler;
    return table;
}

const char *entrySourceWord(EntryPoint::Source source)
{
    switch (source)
    {
        case EntryPoint::Given:
            return "given";
        case EntryPoint::Elf:
            return "elf";
        case EntryPoint::VectorTableReset:
            return "vector-table";
        case EntryPoint::None:
            break;
    }
    return "none";
}

uint32_t imageElfEntry(const std::vector<uint8_t> &content, const FirmwareImage &image)
{
    uint32_t entry = 0;
    return image.format() == ImageFormat::Elf && elfEntry(content, entry) ? entry : 0;
}

EntryPoint findEntryPoint(const FirmwareImage &image, uint32_t elfEntryAddress, const TargetMemory &map)
{
    EntryPoint entry;
    const VectorTable table = findVectorTable(image, map);
    if (table.found)
    {
        entry.source = EntryPoint::VectorTableReset;
        entry.address = table.resetHandler;
        entry.stackPointer = table.stackPointer;
        entry.hasStackPointer = true;
    }
    if (elfEntryAddress != 0)
    {
        entry.source = EntryPoint::Elf;
        entry.address = elfEntryAddress;
    }
    return entry;
}

std::vector<std::string> ramSegmentNotes(const FirmwareImage &image, const FlashPlan &plan)
{
    std::vector<std::string> notes;
    for (size_t i = 0; i < image.segments().size() && i < plan.inFlash.size(); ++i)
    {
        if (!plan.inFlash[i])
        {
            const ImageSegment &segment = image.segments()[i];
            notes.push_back(format_string("0x%08x-0x%08llx goes to RAM: it does not survive a reset", segment.address,
                                          static_cast<unsigned long long>(segment.end() - 1)));
        }
    }
    return notes;
}
} // namespace navrixflash
