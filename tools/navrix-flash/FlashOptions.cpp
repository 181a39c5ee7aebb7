/*
 * Turns the command line into a FlashSettings, or ends the run with a message and a status.
 * parseFlashOptions drives it: each option is checked for its value and applied, then checkRun,
 * checkWatch and makeGang judge the options together, since many refusals depend on combinations
 * that are known only at the end. Setters and checks return an empty text for success and a
 * finished message for a refusal, which refuse prints. readUnlockKey is a separate step that reads
 * the key from the path the parsed settings hold. Both entry points return -1 when the run may go
 * on.
 */
#include "FlashOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

#include "orvo/UniqueFd.h"
#include "BoardMatch.h"
#include "MemoryMap.h"
#include "SerialCounter.h"
#include "orvo/options.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// Long-only options carry a non-printable code instead of a short letter.
enum
{
    // The values must match the octal escapes that open the long-only entries of g_flashOptions,
    // as the parser answers with the entry's first character. Octal counts differently: kOptList
    // is 8 and its entry starts with \010, kOptRun is 13 and its entry with \015. A new code goes
    // at the end, so that the others keep their numbers.
    kOptFormat = 1,
    kOptAddress,
    kOptErase,
    kOptNoVerify,
    kOptReset,
    kOptDryRun,
    kOptUnlockKey,
    kOptList,
    kOptRead,
    kOptSize,
    kOptVerifyOnly,
    kOptInspect,
    kOptRun,
    kOptMemoryMap,
    kOptWait,
    kOptEnter,
    kOptLeave,
    kOptLog,
    kOptSerialNumber,
    kOptAllowReprogram,
    kOptWatch,
    kOptMatch,
};

// A day: longer is a mistyped number, not a board on its way.
const long kMaxWaitSeconds = 86400;

// A key file is a line; anything longer is not one.
const size_t kMaxKeyFileBytes = 4096;
const size_t kKeyDigits = 16;

// NAVRIX_VERSION has to expand to a string literal, as an array of char is initialised from it.
const char kVersion[] = NAVRIX_VERSION;
const char kNotice[] =
    "Copyright (c) 2026 The navrix authors.\n"
    "Released under the MIT License; see the LICENSE file for details.\n";

// Each entry is the option character, a sign, the long name and, after a blank, the value's name
// for the help. The sign tells what value goes with it: ':' one that must be given, '?' one that
// may be, '|' none. usb is marked '|' though ids may follow it, because takeUsbOption picks them
// up itself. The closing nullptr ends the loop in specOf, and every entry needs a long name, which
// optionName reads.
const char *const g_flashOptions[] = {
    "?|help",
    "p:port <name>[,<speed>]",
    "u|usb [[<vid>,]<pid>]",
    "b:vantro <function>[,<value>...]",
    "t:timeout <ms>",
    "\001:format <format>",
    "\002:address <addr>",
    "\003:erase <what>",
    "\004|no-verify",
    "\005|reset",
    "\006|dry-run",
    "\007:unlock-key <file>",
    "\010|list",
    "\011:read <file>",
    "\012:size <bytes>",
    "\013|verify-only",
    "\014|inspect",
    "\015?run <address>",
    "\016:memory-map <map>",
    "\017:wait <seconds>",
    "\020:enter <sequence>",
    "\021:leave <sequence>",
    "\022:log <file>",
    "\023:serial-number <file>:<address>",
    "\024|allow-reprogram",
    "\025|watch",
    "\026:match <filter>",
    "j|json",
    "q|quiet",
    "V|verbose",
    "d|debug",
    "v|version",
    nullptr,
};

const char kUsageTrailer[] = "IMAGE";

// The help text; the image-format table fills in its lists of format words.
const char k_flashHelp[] =
    "\n"
    "Programs IMAGE into the target over one connection and checks that it is there:\n"
    "reads the target's memory map, refuses what cannot work before touching\n"
    "anything, unlocks a secured flash when given its key, erases the flash sectors\n"
    "the image touches, writes every segment, reads every segment back and compares\n"
    "it. A secure-boot file (IMAGE ending in .sb, or --format sb) is sent as it is.\n"
    "\n"
    "Other runs:\n"
    "  --list                       list the serial ports, HID devices and CAN\n"
    "                               interfaces (no IMAGE; nothing is opened); with\n"
    "                               -j as JSON.\n"
    "                               The sysfs tree read is NAVRIX_SYSFS_ROOT\n"
    "                               (default /sys)\n"
    "  --read <file> [--address <addr>] [--size <bytes>]\n"
    "                               read target memory into <file> (no IMAGE;\n"
    "                               default: all program flash but the sectors of\n"
    "                               the reserved region, which the report names, so\n"
    "                               that the file programs back into another board\n"
    "                               as it is, a raw binary too): raw binary, or\n"
    "                               Intel HEX / S-record when <file> ends in .hex or\n"
    "                               .srec (or --format {writable}). A regular\n"
    "                               file is replaced whole once the read is complete\n"
    "                               (through a symlink: the file it names); a\n"
    "                               device or FIFO, or - for standard output, is\n"
    "                               written as the bytes come. A file or folder you\n"
    "                               may not write is refused before connecting\n"
    "  --verify-only IMAGE          compare the target's memory with IMAGE, erasing\n"
    "                               and writing nothing: status 0 when equal, 3 with\n"
    "                               the first differing address and the count of\n"
    "                               differing bytes when not\n"
    "  --inspect IMAGE [--memory-map <map>]\n"
    "                               describe IMAGE without a target (nothing is\n"
    "                               opened): its format, segments (flash or RAM),\n"
    "                               the writes the plan makes of them, the entry\n"
    "                               point, its size, the file's SHA-256 and the\n"
    "                               CRC-32 (IEEE) of its bytes in address order;\n"
    "                               with -j as JSON. Status 1 when the plan would\n"
    "                               refuse the image on that map\n"
    "  --memory-map <map>           the map --inspect plans against, as\n"
    "                               KIND:START-END entries joined by commas (END one\n"
    "                               past the last byte): flash once, with /SECTOR\n"
    "                               after it (default 0x1000), ram and reserved (one\n"
    "                               in flash, one in RAM) at most once, e.g.\n"
    "                               flash:0x0-0x80000/0x1000,ram:0x20000000-0x20010000,\n"
    "                               reserved:0x0-0x4000 (default: the simulated\n"
    "                               target's map, which the output says)\n"
    "  -v/--version                 show the version\n"
    "\n"
    "Transport (as for navrix):\n"
    "  -p/--port <name>[,<speed>]   a CAN interface and the target's node id\n"
    "                                 (e.g. can1,5 or vcan0,5; default can0, node 127),\n"
    "                               or a serial device and its speed\n"
    "                                 (e.g. /dev/ttyUSB0,115200; default speed 57600);\n"
    "                               the number is digits only, and nothing follows it;\n"
    "                               or a USB HID device's hidraw node (/dev/hidraw0)\n"
    "  -u/--usb [[<vid>,]<pid>]     the USB HID device with these ids\n"
    "                                 (default 0x1209,0x0001); the word after -u is\n"
    "                                 its ids only when it has that form of numbers\n"
    "  -b/--vantro <function>[,...] reach the target through the Vantro bus bridge\n"
    "                               on the -p port: spi, i2c or can with their\n"
    "                               values as for navrix -b (gpio and clock are\n"
    "                               navrix's, as they reach no target)\n"
    "  -t/--timeout <ms>            packet time-out in milliseconds (default 5000)\n"
    "  --wait <seconds>             keep trying to reach the target for up to\n"
    "                               <seconds> (1 to 86400): open the port once it\n"
    "                               appears, ping until the target answers; for a\n"
    "                               board being plugged in or reset by hand. One\n"
    "                               line says it is waiting; a target that has not\n"
    "                               answered by then ends the run with status 20\n"
    "  --enter <sequence>           after the serial port opens and before the first\n"
    "                               ping, drive the adapter's DTR and RTS lines, to\n"
    "                               put a board whose reset and boot pins are wired\n"
    "                               to them into its bootloader: comma-separated\n"
    "                               steps dtr=1, dtr=0, rts=1, rts=0 (1 asserts the\n"
    "                               line, 0 releases it) and wait=<ms>, e.g.\n"
    "                               rts=1,dtr=0,wait=50,rts=0. Refused on a device\n"
    "                               without modem lines (a pseudo-terminal), before\n"
    "                               anything is sent, and with CAN, USB HID and -b\n"
    "  --leave <sequence>           the same steps after the run, whatever its\n"
    "                               result, e.g. to start the application\n"
    "\n"
    "Several targets (gang programming):\n"
    "  -p given more than once programs every target named, all at the same time,\n"
    "  one process each, with the same image and options (-b and -t apply to\n"
    "  each): e.g. -p /dev/ttyUSB0,115200 -p /dev/ttyUSB1,115200 -p can0,5 -p can0,6\n"
    "  Each line a target prints comes whole, prefixed with its port\n"
    "  (\"[/dev/ttyUSB0] Wrote ...\"; a CAN target as \"[can0,5]\"), its errors on\n"
    "  standard error; no progress line is drawn. At the end a table on standard\n"
    "  output gives each port's result, bytes written and time (not with -q); with\n"
    "  -j the one document holds \"targets\", each target's own document with its\n"
    "  \"port\" and \"seconds\", and \"summary\". SIGINT or SIGTERM is passed on\n"
    "  to every target, which stops as a single run does; the table follows.\n"
    "  The exit status is the worst of the targets', from best to worst:\n"
    "  0, 2, 1, 3, 20, a target's process that crashed (128 + its signal), 143, 130;\n"
    "  any failure beats success, and a board left with wrong or unknown content\n"
    "  (3, 20) beats one a command refused or a setup error left alone (2, 1).\n"
    "  After SIGINT or SIGTERM to navrix-flash itself it is 130 or 143.\n"
    "\n"
    "Watching for boards (a production line):\n"
    "  --watch                      program every board that appears, each as it\n"
    "                               appears, several at once, one process each (as a\n"
    "                               gang's targets), until SIGINT or SIGTERM; a board\n"
    "                               is programmed once per plug-in: it must go away\n"
    "                               and come back to be programmed again. Boards\n"
    "                               present when the watch starts appear then. USB\n"
    "                               HID boards with the bootloader's default ids\n"
    "                               (0x1209,0x0001, as -u takes) are always watched;\n"
    "                               serial ports by --match. No -p, -u or -b. --log,\n"
    "                               --serial-number and --allow-reprogram apply to\n"
    "                               each board; --wait is how long a new board may\n"
    "                               take to answer (default 10 s). A node that\n"
    "                               cannot be opened yet is reported and tried again\n"
    "                               each second. On a terminal a table, one line\n"
    "                               per board running, redrawn at most 10 times a\n"
    "                               second, with finished boards scrolling above;\n"
    "                               else one line per event on standard output\n"
    "                               (with -j one JSON object per line, see\n"
    "                               navrix-flash(1)); then a summary: boards passed,\n"
    "                               failed by result, mean and worst time. The exit\n"
    "                               status is 0 when every board passed (or none\n"
    "                               came), else the worst board's, in the order\n"
    "                               under Several targets\n"
    "  --match <filter>[,<speed>]   the serial ports to watch (may be given more\n"
    "                               than once): USB ids as --list shows them,\n"
    "                               VVVV:PPPP, with :SERIAL for one adapter (e.g.\n"
    "                               0403:6001:FT9XK2), or a device pattern, a glob of\n"
    "                               paths starting with / (e.g. /dev/ttyUSB* or\n"
    "                               /dev/serial/by-id/*); then the speed as for -p\n"
    "                               (default 57600), e.g. 0403:6001,115200\n"
    "\n"
    "Image:\n"
    "  --format {formats}\n"
    "                               how to read IMAGE (default auto: the format an\n"
    "                               extension names, as .hex, .srec, .s19 or .elf,\n"
    "                               and only that; else ELF by its magic, Intel HEX\n"
    "                               and S-record when every line is a good record,\n"
    "                               anything else raw binary; a text that starts\n"
    "                               like records but has a bad one is refused, not\n"
    "                               sent as raw bytes)\n"
    "  --address <addr>             where a raw binary goes (default: the first\n"
    "                               sector of program flash after the reserved\n"
    "                               region, where a default --read begins)\n"
    "  A secure-boot file (sb) is streamed with receive-sb-file: nothing is erased,\n"
    "  written or read back by navrix-flash, so --address, --erase and --no-verify\n"
    "  are refused with it; the report gives the bytes sent and the target's status.\n"
    "\n"
    "Programming:\n"
    "  --erase sectors|all|all-unsecure|none\n"
    "                               erase exactly the flash sectors the image\n"
    "                               touches (default), all flash, all flash with\n"
    "                               flash-erase-all-unsecure (which also clears a\n"
    "                               secured flash), or nothing\n"
    "  --unlock-key <file>          when the target's flash is secured, unlock it\n"
    "                               first with the key in <file> (16 hex digits,\n"
    "                               blanks allowed; - reads standard input); the key\n"
    "                               is never shown, not even in byte traces\n"
    "  --no-verify                  do not read the image back\n"
    "  --reset                      reset the target after a good run\n"
    "  --run [<address>]            after the image was written and read back equal,\n"
    "                               start it with the execute command: at <address>\n"
    "                               (a number; any other word after --run is the\n"
    "                               image), else at the image's entry point (ELF\n"
    "                               entry, or the reset handler of the vector table\n"
    "                               the image starts with), with the vector table's\n"
    "                               initial stack pointer (else 0) and argument 0;\n"
    "                               refused before anything is touched when no entry\n"
    "                               point is known, and with --no-verify or --reset\n"
    "  --dry-run                    read the target's memory map, print the plan\n"
    "                               (segments, sectors to erase, bytes to write)\n"
    "                               and change nothing\n"
    "\n"
    "Production line:\n"
    "  --log <file>                 append one JSON line per board this run started\n"
    "                               (passed, failed, refused or pulled): time, host,\n"
    "                               port and its USB ids, the board's unique id and\n"
    "                               version, the image's name, size and SHA-256, the\n"
    "                               serial number, each stage, the result; synced\n"
    "                               per record. A board whose unique id already has\n"
    "                               a passed record in <file> is refused (status 2)\n"
    "  --allow-reprogram            program such a board all the same\n"
    "  --serial-number <file>:<address>\n"
    "                               give each board the next number of the counter\n"
    "                               <file> (one line: the next number, in decimal),\n"
    "                               written into its image at <address> as a 32-bit\n"
    "                               little-endian word, programmed and verified with\n"
    "                               it; the address must be a multiple of 4 where the\n"
    "                               image has no bytes or only 0xFF. A number is\n"
    "                               given once, whatever happens to the run; one\n"
    "                               taken by a board that fails is logged as spent\n"
    "\n"
    "Output:\n"
    "  -j/--json                    one JSON document on standard output at the end\n"
    "  -q/--quiet                   print only errors; no progress line\n"
    "  -V/--verbose                 print debug messages, as navrix -V\n"
    "  -d/--debug                   print debug messages and every byte moved, as\n"
    "                               navrix -d\n"
    "  -?/--help                    show this help\n"
    "  Progress (phase, bytes, percent, rate, time left) is drawn on standard error\n"
    "  while data moves, only when it is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0    every byte was written and (unless --no-verify) read back equal\n"
    "  1    an error of the tool, the image or the transport, an image or a read\n"
    "       the target's memory map cannot take, or a read that came back short\n"
    "  2    the target refused a command (its status is printed), refused the\n"
    "       unlock key, or its flash is secured; or the board already passed\n"
    "       by the --log file\n"
    "  3    the read-back differs from the image\n"
    "  20   the target stopped answering\n"
    "  130  interrupted by SIGINT (a second one ends the run at once); 143 SIGTERM\n"
    "  With several -p: the worst of the targets', in the order under Several targets.\n";

// What a transport that is no serial port is, for the refusal of --enter and --leave.
const char *withoutModemLines(int peripheralType)
{
    // Each phrase ends the sentence checkModemLinePort builds, right after the port's label and
    // "is", so it starts in lower case and has no full stop.
    switch (peripheralType)
    {
        case Peripheral::kPeripheralType_Can:
            return "a CAN interface, which has none";
        case Peripheral::kPeripheralType_VantroUart:
            return "the bus bridge's serial port (-b), whose lines reach the adapter, not the board";
        case Peripheral::kPeripheralType_UsbHid:
            return "a USB HID device, which has none";
        default:
            return "no serial port";
    }
}

// --enter and --leave drive the DTR and RTS lines of a serial port, so every target
// must be reached through one.
std::string checkModemLinePort(const toolcommon::PortOptions &port, const FlashSettings &settings)
{
    if (settings.enter.empty() && settings.leave.empty())
    {
        return std::string();
    }
    Peripheral::PeripheralConfigData config;
    try
    {
        // A port whose configuration cannot be made is treated as the bridge's: the exception
        // stays here and the sequences are refused below.
        port.fillConfig(config);
    }
    catch (const std::exception &)
    {
        // -b fields the run refuses with its own message.
        config.peripheralType = Peripheral::kPeripheralType_VantroUart;
    }
    // Only the plain serial type passes; the bridge is reached over a serial port as well, but has
    // a type of its own and is refused.
    if (config.peripheralType == Peripheral::kPeripheralType_Uart)
    {
        return std::string();
    }
    // One option given takes "drives", both take "drive": --enter alone on a CAN port reads
    // "--enter drives the DTR and RTS lines of a serial port", followed by the label and "is a CAN
    // interface, which has none".
    const char *which = settings.enter.empty() ? "--leave" : (settings.leave.empty() ? "--enter" : "--enter and --leave");
    return format_string("Error: %s drive%s the DTR and RTS lines of a serial port; %s is %s.\n", which,
                         settings.enter.empty() || settings.leave.empty() ? "s" : "", port.portLabel().c_str(),
                         withoutModemLines(config.peripheralType));
}

// One target per -p value, each with the run's -b and -t; refuses a port named twice.
std::string makeGang(const std::vector<std::string> &portValues, FlashSettings &settings)
{
    for (const std::string &value : portValues)
    {
        // Starts as a copy of the run's port options, so -b and -t carry over, and then gets this
        // value's port in place of the one already there.
        GangTarget target{std::string(), settings.port};
        const std::string error = target.port.replacePort(value.c_str());
        if (!error.empty())
        {
            return error;
        }
        target.label = target.port.portLabel();
        // Each target gets a process of its own, and two of them on one port would mix their
        // frames, so a repeated label ends the run. Labels are compared and not the option texts,
        // as two texts may name one port.
        for (const GangTarget &earlier : settings.gang)
        {
            if (earlier.label == target.label)
            {
                return format_string("Error: the port %s is named twice; each -p must name another target.\n",
                                     target.label.c_str());
            }
        }
        // checkRun looks at the modem lines only for a single port, so with several each target is
        // checked here, one CAN port among serial ones being enough to refuse the run.
        const std::string linesError = checkModemLinePort(target.port, settings);
        if (!linesError.empty())
        {
            return linesError;
        }
        settings.gang.push_back(target);
    }
    return std::string();
}

// The words joined: "a, b or c" with `last` " or ", "a|b|c" with "|" for both.
std::string joinedWords(const std::vector<std::string> &words, const char *separator, const char *last)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
    {
        // The first word gets nothing before it, the last one gets the closing separator, the rest
        // the plain one. A single word counts as the first, so it comes out bare, and an empty
        // list gives an empty text.
        text += (i == 0 ? "" : (i + 1 == words.size() ? last : separator)) + words[i];
    }
    return text;
}

std::string setFormat(const char *value, FlashSettings &settings)
{
    ImageFormat format = ImageFormat::Auto;
    if (!parseFormatWord(value, format))
    {
        return format_string("Error: %s is not valid for option --format (%s).\n", value,
                             joinedWords(formatWords(), ", ", " or ").c_str());
    }
    // A secure-boot file is streamed as it is; its name then need not end in .sb.
    settings.secureBoot = format == ImageFormat::SecureBoot;
    // secureBoot carries the sb choice from here on and format falls back to Auto, so later checks
    // must test both. The last --format wins: after sb, a second one with another word clears
    // secureBoot again.
    settings.format = settings.secureBoot ? ImageFormat::Auto : format;
    return std::string();
}

std::string setSize(const char *value, FlashSettings &settings)
{
    // Zero is refused as well, since a read of no bytes is no run; hasSize is set only once the
    // number is good.
    if (!utils::stringtoui(value, settings.size) || settings.size == 0)
    {
        return format_string("Error: %s is not valid for option --size.\n", value);
    }
    settings.hasSize = true;
    return std::string();
}

std::string setAddress(const char *value, FlashSettings &settings)
{
    if (!utils::stringtoui(value, settings.address))
    {
        return format_string("Error: %s is not valid for option --address.\n", value);
    }
    // Zero is a good address, so the flag and not the number tells whether --address was given.
    settings.hasAddress = true;
    return std::string();
}

std::string setWait(const char *value, FlashSettings &settings)
{
    const std::string text = value;
    // The digits test keeps out signs, blanks and prefixes: 90 passes, while 1.5, +5 and 0x10
    // become 0. Zero serves as the mark of a refusal, so a plain 0 is turned down too, and an
    // accepted --wait leaves waitSeconds above 0, which the later checks rely on to see that the
    // option was given.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const int seconds = digits ? utils::positive_decimal(text, kMaxWaitSeconds) : 0;
    if (seconds == 0)
    {
        return format_string("Error: %s is not valid for option --wait (whole seconds, 1 to %ld).\n", value,
                             kMaxWaitSeconds);
    }
    settings.waitSeconds = static_cast<uint32_t>(seconds);
    return std::string();
}

std::string setErase(const char *value, FlashSettings &settings)
{
    if (!parseEraseMode(value, settings.erase))
    {
        return format_string("Error: %s is not valid for option --erase (sectors, all, all-unsecure or none).\n",
                             value);
    }
    // Tells an explicit --erase sectors from the default, which leaves the same mode in erase.
    // --list, --read and --verify-only refuse the option by this flag, whatever its word.
    settings.eraseGiven = true;
    return std::string();
}

std::string setMemoryMap(const char *value, FlashSettings &settings)
{
    std::string error;
    if (!parseMemoryMap(value, settings.memoryMap, error))
    {
        return error;
    }
    settings.hasMemoryMap = true;
    return std::string();
}

const char *modeOption(FlashMode mode)
{
    switch (mode)
    {
        case FlashMode::List:
            return "--list";
        case FlashMode::Read:
            return "--read";
        case FlashMode::VerifyOnly:
            return "--verify-only";
        case FlashMode::Inspect:
            return "--inspect";
        // Program and SecureBoot are chosen by no mode option, so they have no name; callers ask
        // only for a mode that has one.
        default:
            return "";
    }
}

// --list, --read, --verify-only and --inspect each name a run of their own.
std::string setMode(FlashMode mode, FlashSettings &settings)
{
    // Program is the starting mode and stands for no choice made yet. The same option given twice
    // passes, while --read together with --list is refused, whichever comes first.
    if (settings.mode != FlashMode::Program && settings.mode != mode)
    {
        return format_string("Error: %s and %s are two different runs; give one.\n", modeOption(settings.mode),
                             modeOption(mode));
    }
    settings.mode = mode;
    return std::string();
}

std::string addMatch(const char *value, FlashSettings &settings)
{
    // The filter is parsed only to find a mistake now, before any board is waited for; the
    // option's text is what is kept.
    BoardFilter filter;
    const std::string error = parseBoardFilter(value, filter);
    if (error.empty())
    {
        settings.matches.push_back(value);
    }
    return error;
}

// A watch finds its boards itself and programs an image into each.
std::string checkWatch(bool portGiven, const FlashSettings &settings)
{
    if (!settings.watch)
    {
        return settings.matches.empty() ? std::string() : "Error: --match picks the boards of --watch; give --watch.\n";
    }
    // portGiven stands for -p, as the port options are asked only about -u and -b. -t stays
    // allowed.
    if (portGiven || settings.port.hasUsb() || settings.port.hasVantro())
    {
        return "Error: --watch finds its boards by --match (and takes USB HID boards with the bootloader's ids); "
               "drop -p, -u and -b.\n";
    }
    // A secure-boot image is caught here only because checkRun, which runs before, has turned the
    // mode into SecureBoot; nothing here looks at the file name.
    if (settings.mode != FlashMode::Program || settings.dryRun)
    {
        return "Error: --watch programs an image into each board; --list, --read, --verify-only, --inspect, a "
               "secure-boot file and --dry-run do not go with it.\n";
    }
    return std::string();
}

// Applies one option; an empty text when it is accepted, else the error.
std::string applyOption(int code, const char *value, FlashSettings &settings)
{
    // Options with a path of their own in parseFlashOptions, which are -u, --run, -? and -v, do
    // not come here. value is non-null for each code that reads it, since valueFits has turned
    // away a missing one. Cases with something to refuse return the text of their setter; the
    // plain assignments break to the empty text at the end, and so would a code without a case.
    switch (code)
    {
        case 'p':
            // With several -p each value passes through here and is refused while parsing when
            // setPort finds it bad; makeGang later starts over from the collected texts.
            return settings.port.setPort(value);
        case 'b':
            return settings.port.setVantro(value);
        case 't':
            return settings.port.setTimeout(value);
        case kOptFormat:
            return setFormat(value, settings);
        case kOptAddress:
            return setAddress(value, settings);
        case kOptErase:
            return setErase(value, settings);
        case kOptNoVerify:
            settings.verify = false;
            break;
        case kOptReset:
            settings.reset = true;
            break;
        case kOptDryRun:
            settings.dryRun = true;
            break;
        case kOptUnlockKey:
            settings.unlockKeyPath = value;
            break;
        case kOptList:
            return setMode(FlashMode::List, settings);
        case kOptRead:
            settings.readPath = value;
            return setMode(FlashMode::Read, settings);
        case kOptVerifyOnly:
            return setMode(FlashMode::VerifyOnly, settings);
        case kOptInspect:
            return setMode(FlashMode::Inspect, settings);
        case kOptMemoryMap:
            return setMemoryMap(value, settings);
        case kOptSize:
            return setSize(value, settings);
        case kOptWait:
            return setWait(value, settings);
        case kOptEnter:
            return parseLineSequence("--enter", value, settings.enter);
        case kOptLeave:
            return parseLineSequence("--leave", value, settings.leave);
        case kOptLog:
            settings.logPath = value;
            break;
        case kOptSerialNumber:
            settings.hasSerialNumber = true;
            return parseSerialNumberOption(value, settings.serialNumberSource, settings.serialNumberAddress);
        case kOptAllowReprogram:
            settings.allowReprogram = true;
            break;
        case kOptWatch:
            settings.watch = true;
            break;
        case kOptMatch:
            return addMatch(value, settings);
        case 'V':
            // Raises the level and does not lower it, so a -V after -d leaves the byte traces on.
            settings.logLevel = std::max(settings.logLevel, Logger::kDebug);
            break;
        case 'd':
            settings.logLevel = Logger::kDebug2;
            break;
        case 'j':
            settings.json = true;
            break;
        case 'q':
            settings.quiet = true;
            break;
    }
    return std::string();
}

// gpio and clock work the adapter itself and reach no target, so a run that talks to
// one would drive the pin or the clock and then fail on its first frame.
std::string checkBridgeFunction(const FlashSettings &settings)
{
    const std::string &function = settings.port.vantroFunction();
    if (settings.mode == FlashMode::List || (function != "gpio" && function != "clock"))
    {
        return std::string();
    }
    return format_string("Error: -b %s sets the Vantro adapter's %s, a job for navrix (navrix -b %s,...); "
                         "navrix-flash reaches its target through the adapter with -b spi, i2c or can.\n",
                         function.c_str(), function == "gpio" ? "pins" : "clock", function.c_str());
}

// --read writes only the formats whose row has a writer; a name that promises
// another is refused where the output is opened (ReadOutput).
std::string checkReadFormat(const FlashSettings &settings)
{
    // setFormat turns the word sb into secureBoot and leaves format at Auto, so sb has to be
    // tested by the flag. Auto itself passes, as the output's name then picks the format.
    if (settings.secureBoot || (settings.format != ImageFormat::Auto && !canWriteFormat(settings.format)))
    {
        return format_string("Error: --read writes %s files.\n",
                             joinedWords(writableFormatWords(), ", ", " or ").c_str());
    }
    return std::string();
}

// --list and --read name no image and take one -p (--list reaches no target at all);
// they erase and verify nothing.
std::string checkNoImageRun(int left, size_t portCount, const FlashSettings &settings)
{
    // checkRun calls this for List and Read alone, so anything but List is Read.
    const char *what = settings.mode == FlashMode::List ? "--list" : "--read";
    if (left != 0)
    {
        return format_string("Error: %s takes no image file.\n", what);
    }
    if (portCount > 1)
    {
        return format_string("Error: %s works on one target; give one -p.\n", what);
    }
    if (settings.eraseGiven || !settings.verify || settings.reset || settings.dryRun)
    {
        return format_string("Error: %s neither erases, verifies, resets nor plans; drop --erase, --no-verify, "
                             "--reset and --dry-run.\n",
                             what);
    }
    if (settings.mode == FlashMode::List && (settings.hasAddress || settings.hasSize || !settings.unlockKeyPath.empty()))
    {
        return "Error: --list reaches no target; drop --address, --size and --unlock-key.\n";
    }
    if (settings.mode == FlashMode::List && (settings.waitSeconds != 0 || !settings.enter.empty() || !settings.leave.empty()))
    {
        return "Error: --list reaches no target; drop --wait, --enter and --leave.\n";
    }
    if (settings.mode == FlashMode::Read)
    {
        const std::string formatError = checkReadFormat(settings);
        if (!formatError.empty())
        {
            return formatError;
        }
        // Both would share one stream, and a reader could not tell the memory bytes from the JSON
        // around them.
        if (settings.readPath == "-" && settings.json)
        {
            return "Error: --read - writes the bytes to standard output, where -j would write its document; drop "
                   "one.\n";
        }
    }
    return std::string();
}

// --inspect reaches no target: what only a target run uses is refused with it.
std::string checkInspectRun(bool transportGiven, const FlashSettings &settings)
{
    // transportGiven covers -p, -u, -b and -t by their letters as the parser met them, so even a
    // -t alone is seen.
    if (transportGiven || settings.waitSeconds != 0 || !settings.enter.empty() || !settings.leave.empty())
    {
        return "Error: --inspect opens no port; drop -p, -u, -b, -t, --wait, --enter and --leave.\n";
    }
    if (!settings.unlockKeyPath.empty() || !settings.verify || settings.reset || settings.dryRun || settings.run)
    {
        return "Error: --inspect touches no target; drop --unlock-key, --no-verify, --reset, --dry-run and --run.\n";
    }
    return std::string();
}

// --verify-only reads the target and changes nothing on it.
std::string checkVerifyOnlyRun(const FlashSettings &settings)
{
    // checkRun gets here in two ways: early, when --run is among the options, so that this message
    // comes before the one on --run and --reset, and otherwise after the image is named.
    if (settings.eraseGiven || !settings.verify || settings.reset || settings.dryRun || settings.run)
    {
        return "Error: --verify-only erases, writes and starts nothing; drop --erase, --no-verify, --reset, "
               "--dry-run and --run.\n";
    }
    return std::string();
}

// --run jumps into what was just programmed, so only into an image read back equal:
// code that a write left half done or wrong would run as well.
std::string checkRunOption(const FlashSettings &settings)
{
    if (!settings.run)
    {
        return std::string();
    }
    if (settings.reset)
    {
        return "Error: --run and --reset both restart the target; give one.\n";
    }
    if (!settings.verify)
    {
        return "Error: --run starts the application only once its image was read back equal; drop --no-verify.\n";
    }
    return std::string();
}

// A secure-boot file goes as it is: the target erases, writes and checks it itself.
std::string checkSecureBootRun(const FlashSettings &settings)
{
    if (settings.hasAddress)
    {
        return "Error: --address does not apply to a secure-boot file; the file says where it goes.\n";
    }
    if (settings.eraseGiven && settings.erase != EraseMode::Sectors)
    {
        return "Error: --erase does not apply to a secure-boot file; the target erases what the file says.\n";
    }
    if (!settings.verify)
    {
        return "Error: --no-verify does not apply to a secure-boot file; nothing is read back from it.\n";
    }
    return std::string();
}

// The board record and the serial numbers belong to boards an image is programmed
// into, and the reprogram check to a record.
std::string checkProductionOptions(const FlashSettings &settings)
{
    // Each way out of checkRun that accepts a run passes through here, so a new mode that returns
    // early there has to call this too.
    const bool production = !settings.logPath.empty() || settings.hasSerialNumber || settings.allowReprogram;
    if (production && (settings.mode != FlashMode::Program || settings.secureBoot))
    {
        return "Error: --log, --serial-number and --allow-reprogram go with programming an image; a secure-boot "
               "file, --read, --verify-only, --inspect and --list take none of them.\n";
    }
    if (settings.allowReprogram && settings.logPath.empty())
    {
        return "Error: --allow-reprogram lets a board with a passed record in the --log file be programmed again; "
               "give --log FILE.\n";
    }
    return std::string();
}

// What the words after the options and the options together make of the run.
// `runWord` is the image when --run took it for its value.
std::string checkRun(int left, const char *lastWord, const std::string &runWord, size_t portCount,
                     bool transportGiven, FlashSettings &settings)
{
    // The first conflict found is the one reported, so the order of the tests decides the message,
    // and some tests lean on earlier ones. On the way the function also settles two things the
    // parser could not: imagePath, and the SecureBoot mode, which may depend on the image's name.
    const std::string bridgeError = checkBridgeFunction(settings);
    if (!bridgeError.empty())
    {
        return bridgeError;
    }
    if (settings.hasSize && settings.mode != FlashMode::Read)
    {
        return "Error: --size goes with --read only.\n";
    }
    if (settings.hasMemoryMap && settings.mode != FlashMode::Inspect)
    {
        return "Error: --memory-map goes with --inspect only; a target run reads the target's own map.\n";
    }
    // --run belongs to a programmed image. --verify-only answers with its own list, which always
    // refuses here as run is set; --inspect falls through and is refused further down, at the
    // latest by checkInspectRun; --list and --read are named in the message. SecureBoot cannot be
    // the mode yet, so modeOption has a name to give.
    if (settings.run && settings.mode != FlashMode::Program)
    {
        if (settings.mode == FlashMode::VerifyOnly)
        {
            return checkVerifyOnlyRun(settings);
        }
        if (settings.mode != FlashMode::Inspect)
        {
            return format_string("Error: --run starts a programmed image; %s programs none.\n",
                                 modeOption(settings.mode));
        }
    }
    const std::string runError = checkRunOption(settings);
    if (!runError.empty())
    {
        return runError;
    }
    if (!settings.unlockKeyPath.empty() && settings.erase == EraseMode::AllUnsecure)
    {
        return "Error: --unlock-key and --erase all-unsecure both clear a secured flash; pick one.\n";
    }
    // --list and --inspect refuse the options outright: they open no port.
    if (settings.mode != FlashMode::List && settings.mode != FlashMode::Inspect && portCount <= 1)
    {
        const std::string linesError = checkModemLinePort(settings.port, settings);
        if (!linesError.empty())
        {
            return linesError;
        }
    }
    if (settings.mode == FlashMode::List || settings.mode == FlashMode::Read)
    {
        const std::string noImageError = checkNoImageRun(left, portCount, settings);
        return noImageError.empty() ? checkProductionOptions(settings) : noImageError;
    }
    // When --run took the image as its value, no word may be left: --run a.hex b.hex gives a
    // runWord of a.hex and a left of 1, which makes two images.
    if (!runWord.empty() && left != 0)
    {
        return "Error: give exactly one image file, after the options.\n";
    }
    if (runWord.empty() && left != 1)
    {
        return left == 0 ? "Error: name the image file to program.\n"
                         : "Error: give exactly one image file, after the options.\n";
    }
    // lastWord is the last word of the command line; it is the image only because the test above
    // has made sure that a single word is left.
    settings.imagePath = runWord.empty() ? lastWord : runWord;
    if (settings.mode == FlashMode::Inspect)
    {
        const std::string inspectError = checkInspectRun(transportGiven, settings);
        if (!inspectError.empty())
        {
            return inspectError;
        }
    }
    if (settings.mode == FlashMode::VerifyOnly)
    {
        const std::string verifyError = checkVerifyOnlyRun(settings);
        if (!verifyError.empty())
        {
            return verifyError;
        }
    }
    // sb comes in by either way: --format sb with whatever name, or a name formatOfName knows
    // while no other format was given. A --format naming another format wins over the name, so a
    // .sb file is then not streamed.
    if (settings.secureBoot ||
        (settings.format == ImageFormat::Auto && formatOfName(settings.imagePath) == ImageFormat::SecureBoot))
    {
        if (settings.mode != FlashMode::Program || settings.run)
        {
            return "Error: a secure-boot file is only sent as it is; --verify-only, --inspect and --run do not "
                   "apply to it.\n";
        }
        // Set before checkProductionOptions is called: a file known by its name alone has
        // secureBoot false, and the mode is then the only thing that makes that check refuse --log
        // or --serial-number. checkWatch depends on the mode in the same way.
        settings.mode = FlashMode::SecureBoot;
        const std::string productionError = checkProductionOptions(settings);
        return productionError.empty() ? checkSecureBootRun(settings) : productionError;
    }
    // Auto passes, as what the file holds is not known yet; hex, S-record and ELF files carry
    // their own addresses, which a second one would contradict.
    if (settings.hasAddress && settings.format != ImageFormat::Auto && settings.format != ImageFormat::Binary)
    {
        return "Error: --address places raw binary images only.\n";
    }
    return checkProductionOptions(settings);
}

// The table entry of the option the parser answered with.
OptionSpec specOf(int code)
{
    // The parser's codes come from this same table, so a match is expected and the empty spec at
    // the end is a fallback.
    for (const char *const *entry = g_flashOptions; *entry != nullptr; ++entry)
    {
        const OptionSpec spec(*entry);
        if (static_cast<signed char>(spec.OptChar()) == code)
        {
            return spec;
        }
    }
    return OptionSpec();
}

// "-p/--port" for an option with a letter, "--format" for a long-only one.
std::string optionName(const OptionSpec &spec)
{
    const char *longOpt = spec.LongOpt();
    // LongOpt runs on into the value's name, so it is cut at the first blank: "format <format>"
    // gives --format. An entry without a blank, such as json, is taken whole.
    const std::string name = "--" + std::string(longOpt, std::strcspn(longOpt, " "));
    return isNullOpt(static_cast<char>(spec.OptChar())) ? name : "-" + std::string(1, spec.OptChar()) + "/" + name;
}

// Whether the option came with the value it needs; when not, `error` is what to say
// beyond what the parser has already said (nothing more for a value missing, or one
// given to an option that takes none).
bool valueFits(const OptionSpec &spec, const char *value, std::string &error)
{
    // One expression for two faults: a required value that is missing, and a value given to an
    // option that takes none, as in --quiet=yes. An option with an optional value, such as --run,
    // passes with or without one.
    if (spec.isValRequired() ? value == nullptr : (spec.isNoArg() && value != nullptr))
    {
        return false;
    }
    if (spec.isValTaken() && value != nullptr && *value == '\0')
    {
        // An empty --unlock-key would otherwise pass for no key at all, an empty
        // --read for a file name.
        error = format_string("Error: %s was given an empty value.\n", optionName(spec).c_str());
        return false;
    }
    return true;
}

// --run's value: an address when it is a number; a word of its own that is none is
// the image (--run app.hex), while --run=WORD must be an address.
std::string setRun(const char *value, int argc, char *argv[], FlashSettings &settings, std::string &runWord)
{
    // The three forms end differently: --run alone leaves the address to the image, --run 0x4000
    // sets runAddress, and --run app.hex puts the name into runWord for checkRun. hasRunAddress
    // tells an address of 0 from none given. The number is tried first, so an image whose name
    // reads as a number is taken for an address.
    settings.run = true;
    if (value == nullptr)
    {
        return std::string();
    }
    if (utils::stringtoui(value, settings.runAddress))
    {
        settings.hasRunAddress = true;
        return std::string();
    }
    // find compares pointers, not texts. A word of its own is an element of argv, while the value
    // in --run=WORD points into the middle of one and equals none, even if the same text stands
    // elsewhere. This needs the parser to hand out pointers into argv, not copies.
    const bool ownWord = std::find(argv + 1, argv + argc, value) != argv + argc;
    if (!ownWord)
    {
        return format_string("Error: %s is not valid for option --run (an address).\n", value);
    }
    runWord = value;
    return std::string();
}

void printUsage(const Options &options, std::ostream &out)
{
    options.usage(out, kUsageTrailer);
    out << flashHelpText();
}

int refuse(const std::string &error, const char *program, std::ostream &err)
{
    // Each message brings its own line end. An empty one means the parser has already spoken, and
    // only the hint is printed. The status is 1 for every refused command line.
    err << error << "Try '" << program << " --help' for more information.\n";
    return 1;
}
} // namespace

bool parseUnlockKey(const std::string &text, std::string &key)
{
    std::string body = text;
    // Takes off a single line end, \n or \r\n. A second one, or a lone \r, stays in the body and
    // makes the key refused below, as it is neither a blank nor a hex digit.
    if (!body.empty() && body.back() == '\n')
    {
        body.pop_back();
        if (!body.empty() && body.back() == '\r')
        {
            body.pop_back();
        }
    }
    std::string digits;
    for (char c : body)
    {
        if (c == ' ' || c == '\t')
        {
            continue;
        }
        // The size test comes before the digit is added, so a 17th digit refuses the key at once
        // and digits never grows past 16. The cast matters: a negative char passed to isxdigit is
        // undefined behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || digits.size() == kKeyDigits)
        {
            return false;
        }
        digits += c;
    }
    // Too few digits; an empty file ends here with 0. key is written only after this test, so a
    // refused text leaves the caller's value as it was.
    if (digits.size() != kKeyDigits)
    {
        return false;
    }
    key = digits;
    return true;
}

namespace
{
// Reads at most one byte past the bound, so that a longer file is seen to be one.
// Returns 0, or the error number of the open or of a read: a directory opens, and
// its first read says what it is.
int readKeyFile(const std::string &path, std::string &text)
{
    // A blocking open: a key handed over through a pipe (`<(...)`) comes when its writer writes.
    const orvo::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
    {
        return errno;
    }
    text.assign(kMaxKeyFileBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size())
    {
        // A pipe may hand the key over in parts, so reads go on, each behind the bytes already
        // there, until the end of input or a full buffer.
        const ssize_t count = ::read(file.get(), &text[got], text.size() - got);
        // A signal that arrived before a byte was read is no failure; the same read is made again.
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            // errno is copied into the result before the file is closed on the way out, so the
            // close cannot change it. text is still at its full size here; the caller must not
            // parse it.
            return errno;
        }
        if (count == 0)
        {
            break;
        }
        got += static_cast<size_t>(count);
    }
    // Cuts off the zeros the buffer was filled with, which would otherwise count as characters and
    // refuse the key.
    text.resize(got);
    return 0;
}

void readKeyStream(std::istream &in, std::string &text)
{
    text.assign(kMaxKeyFileBytes + 1, '\0');
    // read sets eofbit and failbit when the input is shorter than the buffer, which is the normal
    // case here. gcount gives the true length, and the caller tests bad() alone, which marks a
    // real read error.
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
}
} // namespace

int readUnlockKey(FlashSettings &settings, std::istream &in, std::ostream &err)
{
    const std::string &path = settings.unlockKeyPath;
    // No --unlock-key was given: an empty value has been refused by valueFits, so an empty path
    // cannot come from the command line.
    if (path.empty())
    {
        return -1;
    }
    const bool fromInput = path == "-";
    const std::string name = fromInput ? "standard input" : "'" + path + "'";
    std::string text;
    const int error = fromInput ? 0 : readKeyFile(path, text);
    if (fromInput)
    {
        readKeyStream(in, text);
    }
    // Why the file could not be read is said; what it holds stays unsaid: it may be most of a key.
    const bool unread = error != 0 || (fromInput && in.bad());
    // The order counts: a failed read may leave text padded or cut, so parseUnlockKey runs only on
    // a text read without error and within the bound. settings.unlockKey is set by that last call
    // and by nothing else here.
    const bool refused = unread || text.size() > kMaxKeyFileBytes || !parseUnlockKey(text, settings.unlockKey);
    std::fill(text.begin(), text.end(), '\0');
    if (error != 0)
    {
        err << "Error: cannot read the unlock key file " << name << ": " << std::strerror(error) << ".\n";
    }
    else if (unread)
    {
        err << "Error: cannot read the unlock key from standard input.\n";
    }
    else if (refused)
    {
        err << "Error: the unlock key in " << name
            << " must be 16 hexadecimal digits (blanks and one line end allowed).\n";
    }
    return refused ? 1 : -1;
}

// `text` with each `marker` in it replaced by `value`.
std::string replaced(std::string text, const std::string &marker, const std::string &value)
{
    // The search resumes behind the inserted value, so a marker inside the value is left as it is
    // and the loop ends. marker must not be empty: find would match it again at each new position,
    // without end.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    {
        text.replace(at, marker.size(), value);
    }
    return text;
}

const char *flashHelpText()
{
    // Built on the first call and kept for the rest of the program, so the returned pointer stays
    // good. The inner call fills {formats} with the format words, the outer one {writable} with
    // those --read can write; "|" as both separators gives lists like a|b|c.
    static const std::string text =
        replaced(replaced(k_flashHelp, "{formats}", joinedWords(formatWords(), "|", "|")), "{writable}",
                 joinedWords(writableFormatWords(), "|", "|"));
    return text.c_str();
}

// -u takes the word after it as its ids only when the word is [vid,]pid in numbers,
// as the image is a bare word too: -u app.hex keeps the default ids.
std::string takeUsbOption(OptArgvIter &iter, FlashSettings &settings, bool &usbGiven)
{
    // curr shows the next word without taking it, and null stands for the end of the command line.
    // As long as ids is null, the word stays where it is for the parser, which then sees it as the
    // next option or the image.
    const char *word = iter.curr();
    const char *ids = nullptr;
    if (word != nullptr)
    {
        const std::vector<std::string> fields = utils::string_split(word, ',');
        uint32_t number = 0;
        // -u 0x1209,0x0001 splits into two numbers and is taken; app.hex is one field that is no
        // number, and three fields are too many whatever they hold. An image whose name is a plain
        // number would be read as ids here.
        bool numbers = !fields.empty() && fields.size() <= 2;
        for (const std::string &field : fields)
        {
            numbers = numbers && utils::stringtoui(field, number);
        }
        if (numbers)
        {
            ids = word;
            // Takes the ids off the command line; left there, they would be counted as the image.
            iter.next();
        }
    }
    usbGiven = true;
    bool usageToo = false;
    return settings.port.setUsb(ids, usageToo);
}

int parseFlashOptions(int argc, char *argv[], FlashSettings &settings, std::ostream &out, std::ostream &err)
{
    const char *program = "navrix-flash";
    Options options(argv[0], g_flashOptions);
    // A mistyped option must never run as another one: a board programmed with the
    // wrong options is worse than a refused command line.
    options.setStrict(true);
    settings.port.setStrictPort(true);
    // argv[0] is left out, so the iterator's positions are one behind those of argv; the count of
    // words left over below allows for it.
    OptArgvIter iter(argc - 1, argv + 1);
    const char *value = nullptr;
    std::vector<std::string> portValues;
    bool usbGiven = false;
    std::string runWord;
    bool transportGiven = false;
    int code;
    while ((code = options(iter, value)) != Options::EndOfOptions)
    {
        if (code < 0)
        {
            // The parser has already said what was wrong with the option.
            return refuse("", program, err);
        }
        std::string valueError;
        // Has to pass before value is used: the code below copies it into strings, and making a
        // std::string from a null pointer is undefined behaviour.
        if (!valueFits(specOf(code), value, valueError))
        {
            return refuse(valueError, program, err);
        }
        if (code == 'p')
        {
            portValues.push_back(value);
        }
        // Only checkInspectRun uses this. It records that one of the four was typed, which the
        // settings alone may not show.
        transportGiven = transportGiven || code == 'p' || code == 'b' || code == 't' || code == 'u';
        if (code == 'u')
        {
            const std::string usbError = takeUsbOption(iter, settings, usbGiven);
            if (!usbError.empty())
            {
                return refuse(usbError, program, err);
            }
            continue;
        }
        if (code == kOptRun)
        {
            const std::string runError = setRun(value, argc, argv, settings, runWord);
            if (!runError.empty())
            {
                return refuse(runError, program, err);
            }
            continue;
        }
        if (code == '?')
        {
            // Help ends the parse at once: options behind it are not read, and the combinations of
            // those before it are not judged. -v does the same.
            printUsage(options, out);
            return 0;
        }
        if (code == 'v')
        {
            out << program << " " << kVersion << "\n" << kNotice;
            return 0;
        }
        const std::string error = applyOption(code, value, settings);
        if (!error.empty())
        {
            return refuse(error, program, err);
        }
    }
    // -p and -u together are refused in whatever order they came, which is why this waits for the
    // end of the loop.
    if (usbGiven && !portValues.empty())
    {
        return refuse("Error: -u picks one device by its ids; name several with -p /dev/hidrawN.\n", program, err);
    }
    // index counts the words the iterator has passed. For navrix-flash -q app.hex argc is 3 and
    // index is 1 after -q, so one word is left and argv[2] is the image. With no words at all
    // argv[argc - 1] is the program's own name, but left is then 0 and checkRun refuses before
    // using it.
    const std::string error =
        checkRun(argc - 1 - iter.index(), argv[argc - 1], runWord, portValues.size(), transportGiven, settings);
    if (!error.empty())
    {
        return refuse(error, program, err);
    }
    // After checkRun, which may have turned the mode into SecureBoot; before makeGang, so a watch
    // given several ports is refused for having ports at all.
    const std::string watchError = checkWatch(!portValues.empty(), settings);
    if (!watchError.empty())
    {
        return refuse(watchError, program, err);
    }
    // A single -p is in settings.port already and gang stays empty. This comes last, as each
    // target copies settings.port with -b and -t and is checked against --enter and --leave, which
    // may stand anywhere among the options.
    if (portValues.size() > 1)
    {
        const std::string gangError = makeGang(portValues, settings);
        if (!gangError.empty())
        {
            return refuse(gangError, program, err);
        }
    }
    return -1;
}
} // namespace navrixflash
