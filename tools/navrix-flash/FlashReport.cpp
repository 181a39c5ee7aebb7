#include "FlashReport.h"

#include <json/json.h>

using namespace orvo;

namespace navrixflash
{
namespace
{
Json::Value range(uint64_t address, uint64_t size)
{
    Json::Value value(Json::objectValue);
    // The casts name the 64-bit JSON type outright. Where uint64_t is a different integer type,
    // the choice among the Value constructors could be ambiguous.
    value["address"] = Json::UInt64(address);
    value["size"] = Json::UInt64(size);
    return value;
}

Json::Value regions(const std::vector<EraseRegion> &list)
{
    // Created as an array so that an empty list comes out as [] and not as null.
    Json::Value value(Json::arrayValue);
    for (const EraseRegion &region : list)
    {
        value.append(range(region.address, region.size));
    }
    return value;
}

Json::Value imageDocument(const FlashReport &report)
{
    Json::Value image(Json::objectValue);
    image["path"] = report.imagePath;
    // The path comes from the settings, so a run that failed to load its image still names the
    // file.
    if (!report.hasImage)
    {
        return image;
    }
    image["format"] = formatWord(report.image.format());
    image["bytes"] = Json::UInt64(report.image.byteCount());
    Json::Value segments(Json::arrayValue);
    for (const ImageSegment &segment : report.image.segments())
    {
        segments.append(range(segment.address, segment.data.size()));
    }
    image["segments"] = segments;
    Json::Value notes(Json::arrayValue);
    for (const std::string &note : report.image.notes())
    {
        notes.append(note);
    }
    image["notes"] = notes;
    return image;
}

Json::Value targetDocument(const TargetMemory &target)
{
    Json::Value value(Json::objectValue);
    value["flash"] = range(target.flash.start, target.flash.size);
    value["sectorSize"] = target.sectorSize;
    value["writeUnit"] = target.writeUnit;
    value["ram"] = range(target.ram.start, target.ram.size);
    value["reservedFlash"] = range(target.reservedFlash.start, target.reservedFlash.size);
    value["reservedRam"] = range(target.reservedRam.start, target.reservedRam.size);
    value["secure"] = target.secure;
    return value;
}

Json::Value planDocument(const FlashPlan &plan)
{
    Json::Value value(Json::objectValue);
    value["erase"] = eraseModeWord(plan.eraseMode);
    value["eraseRegions"] = regions(plan.eraseRegions);
    value["writeBytes"] = Json::UInt64(plan.writeBytes);
    value["paddingBytes"] = Json::UInt64(plan.paddingBytes);
    value["unlock"] = plan.unlock;
    return value;
}

Json::Value texts(const std::vector<std::string> &list)
{
    Json::Value value(Json::arrayValue);
    for (const std::string &text : list)
    {
        value.append(text);
    }
    return value;
}

Json::Value runDocument(const FlashReport &report)
{
    Json::Value value(Json::objectValue);
    value["address"] = report.run.address;
    value["argument"] = 0;
    value["stackPointer"] = report.run.stackPointer;
    value["source"] = entrySourceWord(report.run.source);
    value["started"] = report.started;
    return value;
}

Json::Value phaseDocument(const PhaseRecord &phase)
{
    Json::Value value(Json::objectValue);
    // A phase that broke off has done false but can still show the bytes it got through. Its
    // seconds stay 0, and rate() then gives 0 instead of dividing by zero.
    value["done"] = phase.ran;
    value["bytes"] = Json::UInt64(phase.bytes);
    value["elapsedSeconds"] = phase.seconds;
    value["bytesPerSecond"] = phase.rate();
    return value;
}
} // namespace

const char *unlockOutcomeWord(UnlockOutcome outcome)
{
    switch (outcome)
    {
        case UnlockOutcome::NotAsked:
            return "not-asked";
        case UnlockOutcome::Pending:
            return "pending";
        case UnlockOutcome::NotNeeded:
            return "not-needed";
        case UnlockOutcome::Unlocked:
            return "unlocked";
        case UnlockOutcome::Refused:
            return "refused";
    }
    return "";
}

std::string FlashReport::result() const
{
    switch (exitStatus)
    {
        case kFlashExit_Success:
            // A dry run changes only the word for success; a dry run that fails reports its
            // failure like any other run.
            return dryRun ? "dry-run" : "success";
        case kFlashExit_Refused:
            return "refused";
        case kFlashExit_VerifyFailed:
            return "verify-failed";
        case kFlashExit_NoResponse:
            return "no-response";
        case kFlashExit_Interrupted:
            return "interrupted";
        case kFlashExit_Terminated:
            return "terminated";
        // Takes kFlashExit_Error and any status without a word of its own.
        default:
            return "error";
    }
}

std::string FlashReport::toJson() const
{
    Json::Value document(Json::objectValue);
    document["mode"] = mode;
    if (mode == "read")
    {
        return readDocument();
    }
    document["image"] = imageDocument(*this);
    if (hasTarget)
    {
        document["target"] = targetDocument(target);
    }
    if (hasPlan)
    {
        document["plan"] = planDocument(plan);
        document["plan"]["notes"] = texts(planNotes);
    }
    document["dryRun"] = dryRun;

    Json::Value eraseValue = phaseDocument(erase);
    eraseValue["all"] = erasedAll;
    eraseValue["regions"] = regions(erased);
    document["erase"] = eraseValue;
    Json::Value writeValue = phaseDocument(write);
    writeValue["paddingBytes"] = Json::UInt64(write.padding);
    document["write"] = writeValue;
    Json::Value verifyValue = phaseDocument(verify);
    verifyValue["skipped"] = !verifyWanted;
    verifyValue["differences"] = Json::UInt64(differences);
    if (differences != 0)
    {
        verifyValue["firstDifference"] = firstDifference;
    }
    document["verify"] = verifyValue;
    document["reset"] = reset;
    if (runWanted)
    {
        document["run"] = runDocument(*this);
    }
    document["unlock"] = unlockOutcomeWord(unlock);
    if (!uniqueId.empty())
    {
        document["uniqueId"] = uniqueId;
    }
    if (hasSerialNumber)
    {
        document["serialNumber"] = serialNumber;
    }
    if (!recordSpool.empty())
    {
        document["recordSpool"] = recordSpool;
    }
    if (hasTargetStatus)
    {
        document["targetStatus"] = targetStatus;
    }
    return finish(document);
}

std::string FlashReport::readDocument() const
{
    Json::Value document(Json::objectValue);
    document["mode"] = mode;
    document["file"] = readPath;
    if (hasTarget)
    {
        document["target"] = targetDocument(target);
    }
    document["range"] = range(readAddress, readSize);
    if (!readLeftOut.empty())
    {
        Json::Value leftOut(Json::arrayValue);
        for (const MemoryRange &part : readLeftOut)
        {
            leftOut.append(range(part.start, part.size));
        }
        document["leftOut"] = leftOut;
    }
    document["read"] = phaseDocument(read);
    document["notes"] = texts(readNotes);
    document["unlock"] = unlockOutcomeWord(unlock);
    return finish(document);
}

std::string FlashReport::finish(Json::Value &document) const
{
    document["result"] = result();
    document["exitStatus"] = exitStatus;
    if (!error.empty())
    {
        document["error"] = error;
    }
    if (!hint.empty())
    {
        document["hint"] = hint;
    }
    Json::StyledWriter writer;
    return writer.write(document);
}
} // namespace navrixflash
