// What one flashing run found and did, as it goes, and its JSON document.
#ifndef NAVRIX_FLASH_FLASHREPORT_H
#define NAVRIX_FLASH_FLASHREPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "ImageFacts.h"
#include "orvo/FirmwareImage.h"

namespace Json
{
class Value;
}

namespace navrixflash
{
struct PhaseRecord
{
    bool ran = false;
    // The image's own bytes (or the file's, or those read back).
    uint64_t bytes = 0;
    // The 0xFF padding to the flash's write unit that went with them.
    uint64_t padding = 0;
    double seconds = 0;

    // What crossed the line, padding included.
    double rate() const { return seconds > 0 ? static_cast<double>(bytes + padding) / seconds : 0; }
};

// What became of --unlock-key; the key itself is never part of a report.
enum class UnlockOutcome
{
    NotAsked,
    // Planned in a dry run, or not reached.
    Pending,
    NotNeeded,
    Unlocked,
    Refused
};

const char *unlockOutcomeWord(UnlockOutcome outcome);

struct FlashReport
{
    // "program", "secure-boot", "read" or "verify-only".
    std::string mode = "program";
    std::string imagePath;
    bool hasImage = false;
    orvo::FirmwareImage image;
    bool hasTarget = false;
    TargetMemory target;
    bool hasPlan = false;
    FlashPlan plan;
    // What the plan wants said beside it: the RAM segments that a reset clears.
    std::vector<std::string> planNotes;
    bool dryRun = false;
    bool verifyWanted = true;

    UnlockOutcome unlock = UnlockOutcome::NotAsked;
    // The target's status for a refused unlock, or for the secure-boot file's final response.
    int32_t targetStatus = 0;
    bool hasTargetStatus = false;

    PhaseRecord erase;
    std::vector<EraseRegion> erased;
    bool erasedAll = false;
    PhaseRecord write;
    PhaseRecord verify;
    // --read: the file and the range read (`read.bytes` the bytes that came).
    std::string readPath;
    uint32_t readAddress = 0;
    uint64_t readSize = 0;
    // A default read: the flash it left out (the reserved region's sectors).
    std::vector<MemoryRange> readLeftOut;
    PhaseRecord read;
    uint64_t differences = 0;
    // The lowest address that differs, when `differences` is not 0.
    uint32_t firstDifference = 0;
    bool reset = false;
    // --run: where the application is started, and whether the execute command went.
    bool runWanted = false;
    EntryPoint run;
    bool started = false;
    // The target's unique device id (property 18) when it was read; --serial-number:
    // the number the board was given.
    std::string uniqueId;
    bool hasSerialNumber = false;
    uint32_t serialNumber = 0;
    // --log with a database out of reach: the spool that keeps the board's record
    // until it can be sent.
    std::string recordSpool;
    // --read: what to know before programming the file back.
    std::vector<std::string> readNotes;

    int exitStatus = kFlashExit_Success;
    std::string error;
    // What to check, after an error that has a usual cause.
    std::string hint;

    // "success", "dry-run", "error", "refused", "verify-failed", "no-response",
    // "interrupted" or "terminated".
    std::string result() const;
    std::string toJson() const;

private:
    std::string readDocument() const;
    std::string finish(Json::Value &document) const;
};
} // namespace navrixflash

#endif
