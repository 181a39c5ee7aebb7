// The command line of navrix-flash: the shared transport options, the image and how
// to read it, what to erase and whether to verify and reset, and the output mode.
#ifndef NAVRIX_FLASH_FLASHOPTIONS_H
#define NAVRIX_FLASH_FLASHOPTIONS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "PortOptions.h"
#include "orvo/FirmwareImage.h"

namespace orvo
{
// One target of a gang run: its own -p choice, with the run's -b and -t.
struct GangTarget
{
    std::string label;
    PortOptions port;
};

struct FlashSettings
{
    PortOptions port;
    // With two or more -p, one entry per -p in command-line order; else empty and
    // `port` is the one target.
    std::vector<GangTarget> gang;
    std::string imagePath;
    ImageFormat format = ImageFormat::Auto;
    bool hasAddress = false;
    uint32_t address = 0;
    EraseMode erase = EraseMode::Sectors;
    bool verify = true;
    bool reset = false;
    bool dryRun = false;
    bool json = false;
    bool quiet = false;
};

// Parses argv into `settings`. Returns -1 when the run goes on, otherwise the
// status to end with: 0 after the help text (on `out`), 1 after an error (on `err`).
int parseFlashOptions(int argc, char *argv[], FlashSettings &settings, std::ostream &out, std::ostream &err);

// The help text, after the synopsis.
const char *flashHelpText();
} // namespace orvo

#endif
