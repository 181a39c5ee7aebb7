#include "Inspector.h"

#include <json/json.h>

#include <ostream>

#include "Checksums.h"
#include "ImageFacts.h"
#include "Interrupt.h"
#include "MemoryMap.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
std::string span(uint64_t start, uint64_t size)
{
    return format_string("0x%08llx-0x%08llx", static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(start + size - 1));
}

// What one inspection found; the plan only when the map takes the image.
struct Inspection
{
    std::string path;
    uint64_t fileBytes = 0;
    std::string sha256;
    bool hasImage = false;
    FirmwareImage image;
    TargetMemory map;
    bool mapGiven = false;
    bool hasPlan = false;
    FlashPlan plan;
    std::vector<std::string> planNotes;
    EntryPoint entry;
    uint32_t crc32 = 0;
    std::string error;
};

const char *memoryOf(const TargetMemory &map, uint32_t address, uint64_t size)
{
    if (map.flash.contains(address, size))
    {
        return "flash";
    }
    return map.ram.contains(address, size) ? "ram" : "outside";
}

uint32_t imageCrc(const FirmwareImage &image)
{
    uint32_t crc = 0;
    for (const ImageSegment &segment : image.segments())
    {
        crc = crc32Update(crc, segment.data.data(), segment.data.size());
    }
    return crc;
}

// Reads and plans; a failure is kept in `error` with what was found before it.
Inspection inspect(const FlashSettings &settings)
{
    Inspection found;
    found.path = settings.imagePath;
    found.mapGiven = settings.hasMemoryMap;
    found.map = settings.hasMemoryMap ? settings.memoryMap : simulatedTargetMap();
    try
    {
        const std::vector<uint8_t> content = readImageFile(settings.imagePath);
        found.fileBytes = content.size();
        found.sha256 = Sha256::hex(content);
        found.image = readImageAsNamed(settings.imagePath, content, settings.format,
                                       settings.hasAddress ? settings.address : rawBinaryStart(found.map));
        found.hasImage = true;
        found.crc32 = imageCrc(found.image);
        found.entry = findEntryPoint(found.image, imageElfEntry(content, found.image), found.map);
        if (found.image.empty())
        {
            found.error = "Error: the image '" + settings.imagePath + "' holds no bytes to program";
            return found;
        }
        found.plan = makePlan(found.image, found.map, settings.erase);
        found.hasPlan = true;
        found.planNotes = ramSegmentNotes(found.image, found.plan);
    }
    catch (const std::exception &e)
    {
        found.error = e.what();
        while (!found.error.empty() && found.error.back() == '\n')
        {
            found.error.pop_back();
        }
    }
    return found;
}

std::string mapText(const Inspection &found)
{
    const TargetMemory &map = found.map;
    std::string text = format_string("flash %s in sectors of %u bytes, write unit %u bytes",
                                     span(map.flash.start, map.flash.size).c_str(), map.sectorSize, map.writeUnit);
    text += map.ram.empty() ? ", no RAM" : ", RAM " + span(map.ram.start, map.ram.size);
    if (!map.reservedFlash.empty())
    {
        text += ", reserved flash " + span(map.reservedFlash.start, map.reservedFlash.size);
    }
    if (!map.reservedRam.empty())
    {
        text += ", reserved RAM " + span(map.reservedRam.start, map.reservedRam.size);
    }
    return text;
}

void printPlan(const Inspection &found, std::ostream &out)
{
    const FlashPlan &plan = found.plan;
    out << format_string("Writes as the plan makes them: %zu, %llu bytes", plan.writeSegments.size(),
                         static_cast<unsigned long long>(plan.writeBytes));
    if (plan.paddingBytes != 0)
    {
        out << format_string(" (%llu of them 0xFF padding to the write unit)",
                             static_cast<unsigned long long>(plan.paddingBytes));
    }
    out << "\n";
    for (size_t i = 0; i < plan.writeSegments.size(); ++i)
    {
        const ImageSegment &write = plan.writeSegments[i];
        out << format_string("  %s  %zu bytes  %s", span(write.address, write.data.size()).c_str(), write.data.size(),
                             memoryOf(found.map, write.address, write.data.size()));
        if (i < plan.writes.size() && plan.writes[i].segmentCount > 1)
        {
            const PlannedWrite &joined = plan.writes[i];
            out << format_string("  segments %zu-%zu joined, %llu bytes of 0xFF fill", joined.firstSegment + 1,
                                 joined.firstSegment + joined.segmentCount,
                                 static_cast<unsigned long long>(joined.fillBytes));
        }
        out << "\n";
    }
    for (const std::string &note : found.planNotes)
    {
        out << "  note: " << note << "\n";
    }
    if (plan.eraseMode == EraseMode::Sectors)
    {
        out << format_string("Erase: %zu region%s, %llu bytes in sectors of %u\n", plan.eraseRegions.size(),
                             plan.eraseRegions.size() == 1 ? "" : "s",
                             static_cast<unsigned long long>(plan.eraseBytes()), found.map.sectorSize);
    }
    else
    {
        out << "Erase: " << eraseModeWord(plan.eraseMode) << "\n";
    }
}

void printEntry(const EntryPoint &entry, std::ostream &out)
{
    if (entry.source == EntryPoint::None)
    {
        out << "Entry point: none found (no ELF entry, no vector table at the image's start)\n";
        return;
    }
    out << format_string("Entry point: 0x%08x (%s)", entry.address,
                         entry.source == EntryPoint::Elf ? "ELF entry" : "the vector table's reset handler");
    if (entry.hasStackPointer)
    {
        out << format_string(", initial stack pointer 0x%08x", entry.stackPointer);
    }
    out << "\n";
}

void printText(const Inspection &found, std::ostream &out)
{
    if (!found.hasImage)
    {
        return;
    }
    const FirmwareImage &image = found.image;
    out << format_string("Image %s (%s): %zu segment%s, %llu bytes\n", found.path.c_str(), formatName(image.format()),
                         image.segments().size(), image.segments().size() == 1 ? "" : "s",
                         static_cast<unsigned long long>(image.byteCount()));
    for (const ImageSegment &segment : image.segments())
    {
        out << format_string("  %s  %zu bytes  %s\n", span(segment.address, segment.data.size()).c_str(),
                             segment.data.size(), memoryOf(found.map, segment.address, segment.data.size()));
    }
    for (const std::string &note : image.notes())
    {
        out << note << "\n";
    }
    out << "Memory map: " << (found.mapGiven ? "as --memory-map gives it" : "the simulated target's default, assumed (no --memory-map)")
        << ": " << mapText(found) << "\n";
    if (found.hasPlan)
    {
        printPlan(found, out);
    }
    printEntry(found.entry, out);
    out << format_string("Size: %llu bytes in %zu segment%s; the file %llu bytes\n",
                         static_cast<unsigned long long>(image.byteCount()), image.segments().size(),
                         image.segments().size() == 1 ? "" : "s", static_cast<unsigned long long>(found.fileBytes));
    out << "SHA-256: " << found.sha256 << " (of the file)\n";
    out << format_string("CRC-32: 0x%08x (IEEE, of the image's bytes in address order)\n", found.crc32);
}

Json::Value rangeValue(uint64_t address, uint64_t size)
{
    Json::Value value(Json::objectValue);
    value["address"] = Json::UInt64(address);
    value["size"] = Json::UInt64(size);
    return value;
}

Json::Value placedValue(const TargetMemory &map, uint32_t address, uint64_t size)
{
    Json::Value value = rangeValue(address, size);
    value["memory"] = memoryOf(map, address, size);
    return value;
}

Json::Value mapValue(const Inspection &found)
{
    const TargetMemory &map = found.map;
    Json::Value value(Json::objectValue);
    value["source"] = found.mapGiven ? "memory-map" : "simulated-target-default";
    value["flash"] = rangeValue(map.flash.start, map.flash.size);
    value["sectorSize"] = map.sectorSize;
    value["writeUnit"] = map.writeUnit;
    value["ram"] = rangeValue(map.ram.start, map.ram.size);
    value["reservedFlash"] = rangeValue(map.reservedFlash.start, map.reservedFlash.size);
    value["reservedRam"] = rangeValue(map.reservedRam.start, map.reservedRam.size);
    return value;
}

Json::Value planValue(const Inspection &found)
{
    const FlashPlan &plan = found.plan;
    Json::Value value(Json::objectValue);
    value["erase"] = eraseModeWord(plan.eraseMode);
    Json::Value regions(Json::arrayValue);
    for (const EraseRegion &region : plan.eraseRegions)
    {
        regions.append(rangeValue(region.address, region.size));
    }
    value["eraseRegions"] = regions;
    Json::Value writes(Json::arrayValue);
    for (size_t i = 0; i < plan.writeSegments.size(); ++i)
    {
        const ImageSegment &write = plan.writeSegments[i];
        Json::Value value = placedValue(found.map, write.address, write.data.size());
        if (i < plan.writes.size())
        {
            value["segments"] = Json::UInt64(plan.writes[i].segmentCount);
            value["fillBytes"] = Json::UInt64(plan.writes[i].fillBytes);
        }
        writes.append(value);
    }
    value["writes"] = writes;
    value["writeBytes"] = Json::UInt64(plan.writeBytes);
    value["paddingBytes"] = Json::UInt64(plan.paddingBytes);
    Json::Value notes(Json::arrayValue);
    for (const std::string &note : found.planNotes)
    {
        notes.append(note);
    }
    value["notes"] = notes;
    return value;
}

Json::Value imageValue(const Inspection &found)
{
    Json::Value value(Json::objectValue);
    value["format"] = formatWord(found.image.format());
    value["bytes"] = Json::UInt64(found.image.byteCount());
    Json::Value segments(Json::arrayValue);
    for (const ImageSegment &segment : found.image.segments())
    {
        segments.append(placedValue(found.map, segment.address, segment.data.size()));
    }
    value["segments"] = segments;
    Json::Value notes(Json::arrayValue);
    for (const std::string &note : found.image.notes())
    {
        notes.append(note);
    }
    value["notes"] = notes;
    return value;
}

Json::Value entryValue(const EntryPoint &entry)
{
    if (entry.source == EntryPoint::None)
    {
        return Json::Value(Json::nullValue);
    }
    Json::Value value(Json::objectValue);
    value["address"] = entry.address;
    value["source"] = entrySourceWord(entry.source);
    if (entry.hasStackPointer)
    {
        value["stackPointer"] = entry.stackPointer;
    }
    return value;
}

std::string jsonText(const Inspection &found, int status)
{
    Json::Value document(Json::objectValue);
    document["mode"] = "inspect";
    Json::Value file(Json::objectValue);
    file["path"] = found.path;
    if (!found.sha256.empty())
    {
        file["bytes"] = Json::UInt64(found.fileBytes);
        file["sha256"] = found.sha256;
    }
    document["file"] = file;
    document["memoryMap"] = mapValue(found);
    if (found.hasImage)
    {
        document["image"] = imageValue(found);
        document["entryPoint"] = entryValue(found.entry);
        document["crc32"] = found.crc32;
    }
    if (found.hasPlan)
    {
        document["plan"] = planValue(found);
    }
    document["result"] = status == 0 ? "success" : "error";
    document["exitStatus"] = status;
    if (!found.error.empty())
    {
        document["error"] = found.error;
    }
    Json::StyledWriter writer;
    return writer.write(document);
}
} // namespace

int runInspect(const FlashSettings &settings, std::ostream &out, std::ostream &err)
{
    ignoreBrokenPipe();
    const Inspection found = inspect(settings);
    const int status = found.error.empty() ? kFlashExit_Success : kFlashExit_Error;
    if (settings.json)
    {
        out << jsonText(found, status);
    }
    else if (!settings.quiet)
    {
        printText(found, out);
    }
    if (!found.error.empty())
    {
        err << found.error << "\n";
    }
    out.flush();
    if (!out.good())
    {
        err << kLostOutput << "\n";
        return kFlashExit_Error;
    }
    return status;
}
} // namespace navrixflash
