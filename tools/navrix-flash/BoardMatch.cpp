/*
 * Reads --match values into filters and tests boards against them. parseBoardFilter cuts off the
 * speed first, then takes the rest as a path pattern or as USB ids. BoardMatch lets HID boards
 * with the default ids through before it looks at the filters, of which the first that fits
 * decides the speed.
 */
#include "BoardMatch.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "orvo/HidTransport.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
const size_t kIdDigits = 4;
// As the serial layer takes: a speed beyond it is a mistyped number.
const long kMaxSpeed = 4000000;

// Exactly four digits: 0403 passes, 403 does not. The cast is needed because isxdigit is undefined
// for negative values.
bool isHexId(const std::string &text)
{
    return text.size() == kIdDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

std::string defaultHidIds()
{
    return format_string("%04x:%04x", kDefaultUsbVid, kDefaultUsbPid);
}

// The speed after the last comma: digits only, as -p takes them.
std::string splitSpeed(std::string &body, uint32_t &speed, const std::string &text)
{
    // Only the last comma counts, so a pattern with a comma of its own needs a speed after it:
    // "/dev/a,b,9600" leaves "/dev/a,b".
    const size_t comma = body.rfind(',');
    if (comma == std::string::npos)
    {
        return std::string();
    }
    const std::string digits = body.substr(comma + 1);
    const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    const int value = numeric ? utils::positive_decimal(digits, kMaxSpeed) : 0;
    // Zero stands for any refusal, including text that is not all digits.
    if (value == 0)
    {
        return format_string("Error: %s is not valid for option --match: the speed after the comma is digits only "
                             "(e.g. /dev/ttyUSB*,115200).\n",
                             text.c_str());
    }
    speed = static_cast<uint32_t>(value);
    body.erase(comma);
    return std::string();
}
} // namespace

// On an error the filter may be partly filled, so it is of use only when the returned text is
// empty.
std::string parseBoardFilter(const std::string &text, BoardFilter &filter)
{
    filter = BoardFilter();
    filter.text = text;
    std::string body = text;
    const std::string speedError = splitSpeed(body, filter.speed, text);
    if (!speedError.empty())
    {
        return speedError;
    }
    if (!body.empty() && body[0] == '/')
    {
        filter.pattern = body;
        return std::string();
    }
    const std::vector<std::string> fields = utils::string_split(body, ':');
    if (fields.size() >= 2 && isHexId(fields[0]) && isHexId(fields[1]))
    {
        filter.usb = true;
        filter.vendorProduct = lowered(fields[0] + ":" + fields[1]);
        // A serial number may hold colons of its own.
        const size_t second = body.find(':', body.find(':') + 1);
        // In "0403:6001:A:B" the second colon is at 9, so the serial number is "A:B".
        filter.serialNumber = second == std::string::npos ? std::string() : body.substr(second + 1);
        // A colon with nothing after it is refused, since an empty serial number would mean any
        // board with these ids.
        if (second == std::string::npos || !filter.serialNumber.empty())
        {
            return std::string();
        }
    }
    return format_string("Error: %s is not valid for option --match (USB ids VVVV:PPPP, optionally :SERIAL, or a "
                         "device pattern starting with /; then optionally ,SPEED).\n",
                         text.c_str());
}

// `speed` is set only when the board matches.
bool BoardMatch::matches(const BoardNode &board, uint32_t &speed) const
{
    if (board.hid && lowered(board.vendorProduct) == defaultHidIds())
    {
        speed = 0;
        return true;
    }
    // Order matters: "/dev/ttyUSB0,115200" before "/dev/ttyUSB*" gives ttyUSB0 115200 and the
    // others 57600; the other way round all get 57600.
    for (const BoardFilter &filter : m_filters)
    {
        const bool fits = filter.usb ? board.usb && lowered(board.vendorProduct) == filter.vendorProduct &&
                                           (filter.serialNumber.empty() || filter.serialNumber == board.serialNumber)
                                     : ::fnmatch(filter.pattern.c_str(), board.node.c_str(), FNM_PATHNAME) == 0;
        if (fits)
        {
            // Zero for HID, which has no serial speed, even when the filter names one.
            speed = board.hid ? 0 : filter.speed;
            return true;
        }
    }
    return false;
}

// USB filters are left out, as they hold no path to look for.
std::vector<std::string> BoardMatch::patterns() const
{
    std::vector<std::string> patterns;
    for (const BoardFilter &filter : m_filters)
    {
        if (!filter.usb)
        {
            patterns.push_back(filter.pattern);
        }
    }
    return patterns;
}
} // namespace navrixflash
