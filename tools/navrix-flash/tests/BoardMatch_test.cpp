// Which boards a watch takes: the --match words and what they match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardMatch.h"

using namespace navrixflash;

namespace
{
// A text starting with a slash is a path pattern, otherwise it must be USB ids with an optional
// serial number, and a comma sets off the speed in both forms. Ids come out in lower case,
// "0403:60A1" as "0403:60a1", while the serial number is everything from the second colon to the
// comma, further colons included, as "AB:CD" shows.
TEST(BoardFilter, ReadsUsbIdsSerialNumbersPatternsAndSpeeds)
{
    const struct
    {
        const char *text;
        bool usb;
        const char *ids;
        const char *serial;
        const char *pattern;
        uint32_t speed;
    } accepted[] = {
        {"0403:6001", true, "0403:6001", "", "", kDefaultWatchSpeed},
        {"0403:6001,115200", true, "0403:6001", "", "", 115200},
        {"0403:60A1:FT9XK2", true, "0403:60a1", "FT9XK2", "", kDefaultWatchSpeed},
        {"0403:6001:AB:CD,230400", true, "0403:6001", "AB:CD", "", 230400},
        {"/dev/ttyUSB*", false, "", "", "/dev/ttyUSB*", kDefaultWatchSpeed},
        {"/dev/serial/by-id/usb-FTDI_*-if00-port0,115200", false, "", "", "/dev/serial/by-id/usb-FTDI_*-if00-port0",
         115200},
    };
    for (const auto &c : accepted)
    {
        BoardFilter filter;
        EXPECT_EQ("", parseBoardFilter(c.text, filter)) << c.text;
        EXPECT_EQ(c.usb, filter.usb) << c.text;
        EXPECT_EQ(c.ids, filter.vendorProduct) << c.text;
        EXPECT_EQ(c.serial, filter.serialNumber) << c.text;
        EXPECT_EQ(c.pattern, filter.pattern) << c.text;
        EXPECT_EQ(c.speed, filter.speed) << c.text;
    }
    // Each is one step from a good filter: a pattern without its slash, a vendor id of three
    // digits, a letter that is no hex digit, an empty serial number after the colon, an empty
    // speed after the comma, a speed of zero.
    for (const char *refused : {"", "ttyUSB*", "403:6001", "0403:600g", "0403", "0403:6001:", "/dev/ttyUSB*,fast",
                                "/dev/ttyUSB*,", "0403:6001,0"})
    {
        BoardFilter filter;
        const std::string error = parseBoardFilter(refused, filter);
        EXPECT_NE(std::string::npos, error.find("is not valid for option --match")) << refused << ": " << error;
    }
}

// The usb flag follows from the ids: a board given none counts as a port without USB.
BoardNode node(const std::string &path, const std::string &ids = "", const std::string &serial = "", bool hid = false)
{
    BoardNode board;
    board.node = path;
    board.usb = !ids.empty();
    board.vendorProduct = ids;
    board.serialNumber = serial;
    board.hid = hid;
    return board;
}

// The HID row is taken though none of the three filters names it, and its speed is 0.
TEST(BoardMatch, TakesWhatAFilterNamesAndTheBootloadersHidBoardsAlways)
{
    std::vector<BoardFilter> filters(3);
    ASSERT_EQ("", parseBoardFilter("0403:6001:FT1,115200", filters[0]));
    ASSERT_EQ("", parseBoardFilter("10C4:EA60", filters[1]));
    ASSERT_EQ("", parseBoardFilter("/tmp/line/board*,230400", filters[2]));
    const BoardMatch match(filters);
    const struct
    {
        const char *why;
        BoardNode board;
        bool taken;
        uint32_t speed;
    } cases[] = {
        {"ids and serial number", node("/dev/ttyUSB0", "0403:6001", "FT1"), true, 115200},
        {"another serial number", node("/dev/ttyUSB1", "0403:6001", "FT2"), false, 0},
        {"ids in either case, any serial number", node("/dev/ttyUSB2", "10c4:ea60", "X"), true, kDefaultWatchSpeed},
        {"other ids", node("/dev/ttyUSB3", "1a86:7523"), false, 0},
        {"the pattern", node("/tmp/line/board7"), true, 230400},
        {"the pattern's * stops at a slash", node("/tmp/line/board7/x"), false, 0},
        {"the bootloader's HID ids", node("/dev/hidraw2", "1209:0001", "", true), true, 0},
        {"other HID ids", node("/dev/hidraw3", "046d:c52b", "", true), false, 0},
        {"a port without USB", node("/dev/ttyS0"), false, 0},
    };
    for (const auto &c : cases)
    {
        // A value no case expects, so a match that forgets to set the speed shows up, also where 0
        // is expected. For a board not taken the speed is left unchecked.
        uint32_t speed = 12345;
        EXPECT_EQ(c.taken, match.matches(c.board, speed)) << c.why;
        if (c.taken)
        {
            EXPECT_EQ(c.speed, speed) << c.why;
        }
    }
    // Just the path filter is listed; the two USB filters have no pattern to poll.
    EXPECT_EQ(std::vector<std::string>{"/tmp/line/board*"}, match.patterns());
}
} // namespace
