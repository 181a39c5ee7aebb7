// What one flashing run found and did, as it goes, and its JSON document.
#ifndef NAVRIX_FLASH_FLASHREPORT_H
#define NAVRIX_FLASH_FLASHREPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "orvo/FirmwareImage.h"

namespace orvo
{
struct PhaseRecord
{
    bool ran = false;
    uint64_t bytes = 0;
    double seconds = 0;

    double rate() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
};

struct FlashReport
{
    std::string imagePath;
    bool hasImage = false;
    FirmwareImage image;
    bool hasTarget = false;
    TargetMemory target;
    bool hasPlan = false;
    FlashPlan plan;
    bool dryRun = false;
    bool verifyWanted = true;

    PhaseRecord erase;
    std::vector<EraseRegion> erased;
    bool erasedAll = false;
    PhaseRecord write;
    PhaseRecord verify;
    uint64_t differences = 0;
    bool reset = false;

    int exitStatus = kFlashExit_Success;
    std::string error;

    // "success", "dry-run", "error", "refused", "verify-failed", "no-response",
    // "interrupted" or "terminated".
    std::string result() const;
    std::string toJson() const;
};
} // namespace orvo

#endif
