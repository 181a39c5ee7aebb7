// The command line of navrix-flash: the shared transport options, what the run does
// (program an image, send a secure-boot file, list the ports, read the target back),
// the image and how to read it, what to erase and whether to verify and reset, the
// unlock key's file, and the output mode.
#ifndef NAVRIX_FLASH_FLASHOPTIONS_H
#define NAVRIX_FLASH_FLASHOPTIONS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "ModemLines.h"
#include "PortOptions.h"
#include "orvo/FirmwareImage.h"
#include "orvo/Logging.h"

namespace navrixflash
{
// One target of a gang run: its own -p choice, with the run's -b and -t.
struct GangTarget
{
    std::string label;
    toolcommon::PortOptions port;
};

enum class FlashMode
{
    // Erase, write and verify an image.
    Program,
    // Stream a secure-boot file as it is; the target applies it.
    SecureBoot,
    // List the serial ports, HID devices and CAN interfaces; no target.
    List,
    // Read target memory into a file.
    Read,
    // Compare the target with an image; erase and write nothing.
    VerifyOnly,
    // Describe an image and the plan for it; no target.
    Inspect
};

struct FlashSettings
{
    FlashMode mode = FlashMode::Program;
    toolcommon::PortOptions port;
    // With two or more -p, one entry per -p in command-line order; else empty and
    // `port` is the one target.
    std::vector<GangTarget> gang;
    std::string imagePath;
    orvo::ImageFormat format = orvo::ImageFormat::Auto;
    // --format sb; a file ending in .sb is one too when the format is auto.
    bool secureBoot = false;
    bool hasAddress = false;
    uint32_t address = 0;
    // --read: the output file, and the byte count when one was given.
    std::string readPath;
    bool hasSize = false;
    uint32_t size = 0;
    EraseMode erase = EraseMode::Sectors;
    bool eraseGiven = false;
    // --unlock-key: the file named (never its content), and the key's 16 hex digits
    // once readUnlockKey has read it.
    std::string unlockKeyPath;
    std::string unlockKey;
    bool verify = true;
    bool reset = false;
    // --run: start the application after a verified programming, at runAddress
    // when one was given, else at the image's own entry point.
    bool run = false;
    bool hasRunAddress = false;
    uint32_t runAddress = 0;
    // --memory-map for --inspect, read into `memoryMap`; else simulatedTargetMap().
    bool hasMemoryMap = false;
    TargetMemory memoryMap;
    bool dryRun = false;
    // --wait: how long to keep trying to reach the target, in seconds; 0 for one try.
    uint32_t waitSeconds = 0;
    // --enter and --leave: the DTR and RTS steps after the port opens, before the
    // first ping, and after the run; empty when not given.
    LineSequence enter;
    LineSequence leave;
    // --log: the board log; empty for none.
    std::string logPath;
    // --serial-number SOURCE:ADDRESS.
    bool hasSerialNumber = false;
    std::string serialNumberSource;
    uint32_t serialNumberAddress = 0;
    bool allowReprogram = false;
    // --watch: program every board that appears; --match: which ones, as given.
    bool watch = false;
    std::vector<std::string> matches;
    bool json = false;
    bool quiet = false;
    // -V and -d, as for navrix: debug messages, and with -d every byte traced too.
    Logger::log_level_t logLevel = Logger::kWarning;
};

// Parses argv into `settings`. Returns -1 when the run goes on, otherwise the
// status to end with: 0 after the help text (on `out`), 1 after an error (on `err`).
int parseFlashOptions(int argc, char *argv[], FlashSettings &settings, std::ostream &out, std::ostream &err);

// Reads the unlock key from settings.unlockKeyPath ("-" for `in`) when one was named.
// Returns -1 when the run goes on, else 1 after the error on `err`, which names the
// file and why it could not be read (the system's reason), never what it holds.
int readUnlockKey(FlashSettings &settings, std::istream &in, std::ostream &err);

// The key's 16 hex digits from the text of a key file: blanks anywhere and one line
// end at the end are allowed. False for anything else.
bool parseUnlockKey(const std::string &text, std::string &key);

// The help text, after the synopsis.
const char *flashHelpText();
} // namespace navrixflash

#endif
