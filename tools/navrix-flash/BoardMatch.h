// Which boards navrix-flash --watch takes: --match filters in the words of --list
// and -p, and the USB HID boards with the bootloader's default ids.
#ifndef NAVRIX_FLASH_BOARDMATCH_H
#define NAVRIX_FLASH_BOARDMATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "BoardEvents.h"

namespace navrixflash
{
// The serial speed when a filter names none, as for -p.
const uint32_t kDefaultWatchSpeed = 57600;

struct BoardFilter
{
    // VVVV:PPPP[:SERIAL]: the USB ids --list shows, and optionally the serial number;
    // else a device pattern: a glob of paths, as /dev/ttyUSB* or /dev/serial/by-id/*.
    bool usb = false;
    std::string vendorProduct; // lower-case "0403:6001"
    std::string serialNumber;  // empty: any
    std::string pattern;
    uint32_t speed = kDefaultWatchSpeed;
    std::string text; // as given
};

// Reads one --match value: FILTER[,SPEED]. An empty text when accepted, else the
// finished error message.
std::string parseBoardFilter(const std::string &text, BoardFilter &filter);

class BoardMatch
{
public:
    explicit BoardMatch(const std::vector<BoardFilter> &filters) : m_filters(filters) {}

    // Whether the board is one to program, and at which speed (a serial port). A HID
    // board with the bootloader's default ids always is; a pattern matches the
    // paths it was polled for, USB ids the devices sysfs describes.
    bool matches(const BoardNode &board, uint32_t &speed) const;
    std::vector<std::string> patterns() const;

private:
    std::vector<BoardFilter> m_filters;
};
} // namespace navrixflash

#endif
