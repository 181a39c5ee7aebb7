#include "MemoryMap.h"

#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
struct MapEntry
{
    std::string kind;
    MemoryRange range;
    bool hasSector = false;
    uint32_t sector = 0;
};

bool parseNumber(const std::string &text, uint64_t &value)
{
    uint32_t number = 0;
    // 0x100000000 is the end of a region that reaches the top of the address space.
    if (text == "0x100000000")
    {
        value = 0x100000000ull;
        return true;
    }
    if (text.empty() || !utils::stringtoui(text.c_str(), number))
    {
        return false;
    }
    value = number;
    return true;
}

// "KIND:START-END[/SECTOR]" into `entry`, else the error.
std::string parseEntry(const std::string &text, MapEntry &entry)
{
    const size_t colon = text.find(':');
    const size_t dash = text.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dash == std::string::npos)
    {
        return format_string("Error: --memory-map entry '%s' is not KIND:START-END.\n", text.c_str());
    }
    entry.kind = text.substr(0, colon);
    if (entry.kind != "flash" && entry.kind != "ram" && entry.kind != "reserved")
    {
        return format_string("Error: --memory-map entry '%s': the kind is flash, ram or reserved.\n", text.c_str());
    }
    std::string endText = text.substr(dash + 1);
    const size_t slash = endText.find('/');
    if (slash != std::string::npos)
    {
        uint64_t sector = 0;
        if (entry.kind != "flash" || !parseNumber(endText.substr(slash + 1), sector) || sector == 0 ||
            sector > UINT32_MAX)
        {
            return format_string("Error: --memory-map entry '%s': only flash takes /SECTOR, a sector size above 0.\n",
                                 text.c_str());
        }
        entry.hasSector = true;
        entry.sector = static_cast<uint32_t>(sector);
        endText.resize(slash);
    }
    uint64_t start = 0, end = 0;
    if (!parseNumber(text.substr(colon + 1, dash - colon - 1), start) || start > UINT32_MAX ||
        !parseNumber(endText, end) || end <= start)
    {
        return format_string("Error: --memory-map entry '%s': START-END are numbers, END one past the last byte "
                             "and above START.\n",
                             text.c_str());
    }
    entry.range.start = static_cast<uint32_t>(start);
    entry.range.size = end - start;
    return std::string();
}

std::string placeReserved(const MapEntry &entry, TargetMemory &map, const std::string &text)
{
    const bool inFlash = map.flash.contains(entry.range.start, entry.range.size);
    if (!inFlash && !map.ram.contains(entry.range.start, entry.range.size))
    {
        return format_string("Error: --memory-map entry '%s' lies in neither the flash nor the RAM given.\n",
                             text.c_str());
    }
    MemoryRange &slot = inFlash ? map.reservedFlash : map.reservedRam;
    if (!slot.empty())
    {
        return format_string("Error: --memory-map names a second reserved region in %s ('%s'); one each in flash "
                             "and RAM.\n",
                             inFlash ? "flash" : "RAM", text.c_str());
    }
    slot = entry.range;
    return std::string();
}
} // namespace

TargetMemory simulatedTargetMap()
{
    TargetMemory map;
    map.flash.start = 0;
    map.flash.size = 0x80000;
    map.sectorSize = kDefaultMapSectorSize;
    map.ram.start = 0x1FFF8000;
    map.ram.size = 0x10000;
    map.reservedFlash.start = 0;
    map.reservedFlash.size = 0x4000;
    return map;
}

bool parseMemoryMap(const std::string &text, TargetMemory &map, std::string &error)
{
    TargetMemory result;
    result.sectorSize = kDefaultMapSectorSize;
    std::vector<MapEntry> reserved;
    std::vector<std::string> reservedTexts;
    bool hasFlash = false, hasRam = false;
    for (const std::string &item : utils::string_split(text, ','))
    {
        MapEntry entry;
        error = parseEntry(item, entry);
        if (!error.empty())
        {
            return false;
        }
        if ((entry.kind == "flash" && hasFlash) || (entry.kind == "ram" && hasRam))
        {
            error = format_string("Error: --memory-map names %s twice.\n", entry.kind.c_str());
            return false;
        }
        if (entry.kind == "flash")
        {
            hasFlash = true;
            result.flash = entry.range;
            result.sectorSize = entry.hasSector ? entry.sector : kDefaultMapSectorSize;
        }
        else if (entry.kind == "ram")
        {
            hasRam = true;
            result.ram = entry.range;
        }
        else
        {
            reserved.push_back(entry);
            reservedTexts.push_back(item);
        }
    }
    if (!hasFlash)
    {
        error = "Error: --memory-map needs a flash entry (flash:START-END).\n";
        return false;
    }
    if (result.ram.overlaps(result.flash.start, result.flash.size))
    {
        error = "Error: --memory-map: the flash and the RAM overlap.\n";
        return false;
    }
    for (size_t i = 0; i < reserved.size(); ++i)
    {
        error = placeReserved(reserved[i], result, reservedTexts[i]);
        if (!error.empty())
        {
            return false;
        }
    }
    map = result;
    return true;
}
} // namespace navrixflash
