#include "FlashOptions.h"

#include <ostream>

#include "orvo/options.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Long-only options carry a non-printable code instead of a short letter.
enum
{
    kOptFormat = 1,
    kOptAddress,
    kOptErase,
    kOptNoVerify,
    kOptReset,
    kOptDryRun,
};

const char *const g_flashOptions[] = {
    "?|help",
    "p:port <name>[,<speed>]",
    "b:vantro <function>[,<value>...]",
    "t:timeout <ms>",
    "\001:format <format>",
    "\002:address <addr>",
    "\003:erase <what>",
    "\004|no-verify",
    "\005|reset",
    "\006|dry-run",
    "j|json",
    "q|quiet",
    nullptr,
};

const char kUsageTrailer[] = "IMAGE";

const char k_flashHelp[] =
    "\n"
    "Programs IMAGE into the target over one connection and checks that it is there:\n"
    "reads the target's memory map, refuses what cannot work before touching\n"
    "anything, erases the flash sectors the image touches, writes every segment,\n"
    "reads every segment back and compares it.\n"
    "\n"
    "Transport (as for navrix):\n"
    "  -p/--port <name>[,<speed>]   a CAN interface and the target's node id\n"
    "                                 (e.g. can1,5 or vcan0,5; default can0, node 127),\n"
    "                               or a serial device and its speed\n"
    "                                 (e.g. /dev/ttyUSB0,115200; default speed 57600)\n"
    "  -b/--vantro <function>[,...] reach the target through the Vantro bus bridge\n"
    "                               on the -p port: spi, i2c, can, gpio or clock\n"
    "                               with their values as for navrix -b\n"
    "  -t/--timeout <ms>            packet time-out in milliseconds (default 5000)\n"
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
    "Image:\n"
    "  --format auto|bin|ihex|srec|elf\n"
    "                               how to read IMAGE (default auto: the format an\n"
    "                               extension names, as .hex, .srec, .s19 or .elf,\n"
    "                               and only that; else ELF by its magic, Intel HEX\n"
    "                               and S-record when every line is a good record,\n"
    "                               anything else raw binary; a text that starts\n"
    "                               like records but has a bad one is refused, not\n"
    "                               sent as raw bytes)\n"
    "  --address <addr>             where a raw binary goes (default: the start of\n"
    "                               program flash)\n"
    "\n"
    "Programming:\n"
    "  --erase sectors|all|none     erase exactly the flash sectors the image\n"
    "                               touches (default), all flash, or nothing\n"
    "  --no-verify                  do not read the image back\n"
    "  --reset                      reset the target after a good run\n"
    "  --dry-run                    read the target's memory map, print the plan\n"
    "                               (segments, sectors to erase, bytes to write)\n"
    "                               and change nothing\n"
    "\n"
    "Output:\n"
    "  -j/--json                    one JSON document on standard output at the end\n"
    "  -q/--quiet                   print only errors; no progress line\n"
    "  -?/--help                    show this help\n"
    "  Progress (phase, bytes, percent, rate, time left) is drawn on standard error\n"
    "  while data moves, only when it is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0    every byte was written and (unless --no-verify) read back equal\n"
    "  1    an error of the tool, the image or the transport, or an image the\n"
    "       target's memory map cannot take\n"
    "  2    the target refused a command (its status is printed), or its flash\n"
    "       is secured\n"
    "  3    the read-back differs from the image\n"
    "  20   the target stopped answering\n"
    "  130  interrupted by SIGINT (a second one ends the run at once); 143 SIGTERM\n"
    "  With several -p: the worst of the targets', in the order under Several targets.\n";

// One target per -p value, each with the run's -b and -t; refuses a port named twice.
std::string makeGang(const std::vector<std::string> &portValues, FlashSettings &settings)
{
    for (const std::string &value : portValues)
    {
        GangTarget target{std::string(), settings.port};
        const std::string error = target.port.replacePort(value.c_str());
        if (!error.empty())
        {
            return error;
        }
        target.label = target.port.portLabel();
        for (const GangTarget &earlier : settings.gang)
        {
            if (earlier.label == target.label)
            {
                return format_string("Error: the port %s is named twice; each -p must name another target.\n",
                                     target.label.c_str());
            }
        }
        settings.gang.push_back(target);
    }
    return std::string();
}

std::string setFormat(const char *value, FlashSettings &settings)
{
    if (!parseFormatWord(value, settings.format))
    {
        return format_string("Error: %s is not valid for option --format (auto, bin, ihex, srec or elf).\n", value);
    }
    return std::string();
}

std::string setAddress(const char *value, FlashSettings &settings)
{
    if (!utils::stringtoui(value, settings.address))
    {
        return format_string("Error: %s is not valid for option --address.\n", value);
    }
    settings.hasAddress = true;
    return std::string();
}

std::string setErase(const char *value, FlashSettings &settings)
{
    if (!parseEraseMode(value, settings.erase))
    {
        return format_string("Error: %s is not valid for option --erase (sectors, all or none).\n", value);
    }
    return std::string();
}

// Applies one option; an empty text when it is accepted, else the error.
std::string applyOption(int code, const char *value, FlashSettings &settings)
{
    switch (code)
    {
        case 'p':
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
        case 'j':
            settings.json = true;
            break;
        case 'q':
            settings.quiet = true;
            break;
    }
    return std::string();
}

void printUsage(const Options &options, std::ostream &out)
{
    options.usage(out, kUsageTrailer);
    out << k_flashHelp;
}

int refuse(const std::string &error, const char *program, std::ostream &err)
{
    err << error << "Try '" << program << " --help' for more information.\n";
    return 1;
}
} // namespace

const char *flashHelpText()
{
    return k_flashHelp;
}

int parseFlashOptions(int argc, char *argv[], FlashSettings &settings, std::ostream &out, std::ostream &err)
{
    const char *program = "navrix-flash";
    Options options(argv[0], g_flashOptions);
    OptArgvIter iter(argc - 1, argv + 1);
    const char *value = nullptr;
    std::vector<std::string> portValues;
    int code;
    while ((code = options(iter, value)) != Options::EndOfOptions)
    {
        if (code == 'p' && value != nullptr)
        {
            portValues.push_back(value);
        }
        if (code == '?')
        {
            printUsage(options, out);
            return 0;
        }
        if (code < 0)
        {
            // The parser has already said what was wrong with the option.
            return refuse("", program, err);
        }
        const std::string error = applyOption(code, value, settings);
        if (!error.empty())
        {
            return refuse(error, program, err);
        }
    }
    const int left = argc - 1 - iter.index();
    if (left != 1)
    {
        return refuse(left == 0 ? "Error: name the image file to program.\n"
                                : "Error: give exactly one image file, after the options.\n",
                      program, err);
    }
    settings.imagePath = argv[argc - 1];
    if (settings.hasAddress && settings.format != ImageFormat::Auto && settings.format != ImageFormat::Binary)
    {
        return refuse("Error: --address places raw binary images only.\n", program, err);
    }
    if (portValues.size() > 1)
    {
        const std::string error = makeGang(portValues, settings);
        if (!error.empty())
        {
            return refuse(error, program, err);
        }
    }
    return -1;
}
} // namespace orvo
