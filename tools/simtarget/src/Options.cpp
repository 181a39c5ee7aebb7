/*
 * Turns the command line into one SimOptions value, or throws std::invalid_argument with a message
 * for the user. parseOptions looks each argument up in two tables, one of plain flags and one of
 * options with a value, whose handlers write straight into the result, many of them through the
 * small parsers above. Those parsers judge one value on its own; rules that tie several settings
 * together wait for validate, which runs once after the last argument and so does not depend on
 * the order of the options. Nothing ties the help text to the tables or the defaults, so a change
 * to one needs the same change in the other by hand.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace simtarget
{
namespace
{
// Every refusal here goes through this throw, so parseOptions never returns a half-filled result.
// Being noreturn, it lets the code after a failed check count on a good value.
[[noreturn]] void invalid(const std::string &message)
{
    throw std::invalid_argument(message);
}

// Base 0 lets the text choose its notation: 0x10 is 16, 10 is ten and 010 is octal 8. The whole
// text must be the number, since strtoull alone would give 0 for an empty text and stop quietly at
// the first character it cannot use, reading "12k" as 12.
uint32_t parseNumber(const std::string &text, const std::string &option)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would make a good number fail.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result, hence the test of the first character.
    // The upper bound is checked on the wide value, because the cast below would turn 0x100000000
    // into 0.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value > 0xFFFFFFFFull)
    {
        invalid("invalid number '" + text + "' for " + option);
    }
    return static_cast<uint32_t>(value);
}

// For values where 0 makes no sense as input, such as "the Nth frame". Some of the settings filled
// this way, silentAfter and unplugAfter among them, use 0 to mean that the feature is off, so a
// typed 0 would silently disable what the user asked for.
uint32_t parseCount(const std::string &text, const std::string &option)
{
    uint32_t value = parseNumber(text, option);
    if (value == 0)
    {
        invalid(option + " counts from 1");
    }
    return value;
}

int parseCpu(const std::string &text)
{
    const uint32_t cpu = parseNumber(text, "--reader-cpu");
    // The bound also keeps the value well inside the range of int for the cast below.
    if (cpu >= 1024)
    {
        invalid("--reader-cpu " + text + " is beyond the processors a system can have");
    }
    return static_cast<int>(cpu);
}

// Keeps empty parts, so the result always has one part more than the text has separators: "1,,2"
// gives "1", "" and "2", and an empty text gives one empty part. Callers that parse the parts as
// numbers therefore refuse a doubled or trailing comma, as parseNumber takes no empty text.
std::vector<std::string> splitList(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, begin))
    {
        parts.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
    // The text after the last separator, or the whole text if there was none; begin is at most the
    // text's length, which substr accepts.
    parts.push_back(text.substr(begin));
    return parts;
}

// The result has exactly `expected` elements, which is what lets the handlers of --flash, --ram
// and --protect index it without a check of their own.
std::vector<uint32_t> parseNumbers(const std::string &text, size_t expected, const std::string &option)
{
    std::vector<std::string> parts = splitList(text, ',');
    if (parts.size() != expected)
    {
        invalid(option + " takes " + std::to_string(expected) + " comma-separated numbers");
    }
    std::vector<uint32_t> values;
    for (const std::string &part : parts)
    {
        values.push_back(parseNumber(part, option));
    }
    return values;
}

// "TAG=..." as the tag and the text after '='.
std::pair<uint8_t, std::string> parseTagged(const std::string &text, const std::string &option)
{
    // Only the first '=' separates, so a later one stays in the value and is left to the caller to
    // judge. The value may be empty; the tag may not, since parseNumber refuses it.
    size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        invalid(option + " takes TAG=VALUE");
    }
    uint32_t tag = parseNumber(text.substr(0, equals), option);
    if (tag > 0xFF)
    {
        invalid(option + ": a property tag is 0 to 255");
    }
    return {static_cast<uint8_t>(tag), text.substr(equals + 1)};
}

// "1=5,0x10" stores the values 5 and 16 under tag 1. Giving the same tag again replaces its whole
// list instead of adding to it.
void parseProperty(const std::string &text, TargetSettings &target)
{
    auto tagged = parseTagged(text, "--property");
    std::vector<uint32_t> values;
    // "TAG=" has to store an empty list. Without this test splitList would return one empty part
    // and parseNumber would refuse it.
    if (!tagged.second.empty())
    {
        for (const std::string &part : splitList(tagged.second, ','))
        {
            values.push_back(parseNumber(part, "--property"));
        }
    }
    if (values.size() > 6)
    {
        invalid("--property: a response holds at most 6 values");
    }
    target.propertyValues[tagged.first] = values;
}

// The count is stored apart from the values of --property and is not compared with them, so a
// response can be made to announce a number of parameters that it does not hold.
void parsePropertyCount(const std::string &text, TargetSettings &target)
{
    auto tagged = parseTagged(text, "--property-count");
    uint32_t count = parseNumber(tagged.second, "--property-count");
    if (count > 0xFF)
    {
        invalid("--property-count: a parameter count is 0 to 255");
    }
    target.propertyCounts[tagged.first] = count;
}

// The digits are split in the middle, the first eight into keyWord1: "0011223344556677" gives
// 0x00112233 and 0x44556677.
void parseKey(const std::string &text, TargetSettings &target)
{
    // With the length and the digits checked here, neither strtoul below can fail or overflow 32
    // bits, so their results need no test. A 0x prefix is refused, because x is not a hex digit.
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        invalid("--key takes exactly 16 hex digits");
    }
    target.keyWord1 = static_cast<uint32_t>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
    target.keyWord2 = static_cast<uint32_t>(std::strtoul(text.substr(8).c_str(), nullptr, 16));
}

// "MODE" or "MODE=REPLY"; without a reply the right one with its last digit 0.
void parseWrongMode(const std::string &text, AdapterSettings &adapter)
{
    static const struct
    {
        AdapterMode mode;
        const char *wrongReply;
    } kModes[] = {{AdapterMode::BitBang, "BBIO0"}, {AdapterMode::Spi, "SPI0"}, {AdapterMode::I2c, "I2C0"},
                  {AdapterMode::Can, "CAN0"}};
    size_t equals = text.find('=');
    // Without an '=' the position is npos, and substr then takes the whole text as the name.
    std::string name = text.substr(0, equals);
    for (const auto &entry : kModes)
    {
        if (name == adapterModeName(entry.mode))
        {
            // "spi" stores SPI0 and "spi=XYZ" stores XYZ, while "spi=" stores an empty reply,
            // which is not the same as leaving the reply out. Each mode has its own entry, so the
            // option can be repeated for several modes.
            adapter.modeReplies[entry.mode] = equals == std::string::npos ? entry.wrongReply : text.substr(equals + 1);
            return;
        }
    }
    invalid("--adapter-wrong-mode takes bitbang, spi, i2c or can, optionally =REPLY");
}

// "0x80=0" stores status 0 for command byte 0x80. Repeating the option adds further commands, and
// the last status given for the same command wins.
void parseBadStatus(const std::string &text, AdapterSettings &adapter)
{
    size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        invalid("--adapter-bad-status takes COMMAND=STATUS");
    }
    uint32_t command = parseNumber(text.substr(0, equals), "--adapter-bad-status");
    uint32_t status = parseNumber(text.substr(equals + 1), "--adapter-bad-status");
    // Both numbers are checked before the casts to one byte, which would otherwise turn 0x180 into
    // 0x80 and hit another command.
    if (command > 0xFF || status > 0xFF)
    {
        invalid("--adapter-bad-status: a command byte and a status are 0 to 255");
    }
    adapter.badStatus[static_cast<uint8_t>(command)] = static_cast<uint8_t>(status);
}

// Runs from validate, after all arguments, so --adapter may follow the faults that need it.
void validateAdapter(const SimOptions &options)
{
    const AdapterSettings &adapter = options.adapter;
    // An empty map or a 0 means that the fault was not asked for; parseCount keeps 0 from being
    // typed for the two counters.
    bool faults = !adapter.modeReplies.empty() || !adapter.badStatus.empty() || adapter.silentFrom != 0 ||
                  adapter.shortReadFrom != 0;
    if (faults && !adapter.enabled)
    {
        invalid("the --adapter-... faults need --adapter");
    }
    if (adapter.enabled && options.transport == SimOptions::Transport::Can)
    {
        invalid("--adapter sits on a serial line: use it with --pty or --device");
    }
}

// "/dev/ttyUSB0,115200" gives that path and the speed 115200. Without a comma the whole text is
// the path and deviceSpeed keeps its default.
void parseDevice(const std::string &text, SimOptions &options)
{
    // The last comma separates, so a path may contain commas itself, but then it needs a speed
    // after it: in "/dev/a,b" the "b" is taken as the speed and refused.
    size_t comma = text.rfind(',');
    options.devicePath = text.substr(0, comma);
    if (comma != std::string::npos)
    {
        options.deviceSpeed = parseCount(text.substr(comma + 1), "--device speed");
    }
    if (options.devicePath.empty())
    {
        invalid("--device needs a path");
    }
}

// Builds a region only if its end fits 32-bit addressing, so a region from the command line does
// not wrap round to low addresses.
MemoryRegion region(uint32_t start, uint32_t size, const std::string &option)
{
    // The sum is made in 64 bits, as in 32 it would wrap and pass. A region may end exactly at the
    // top: 0xFFFFF000 with size 0x1000 gives 0x100000000 and is accepted, one byte more is not.
    if (uint64_t(start) + size > 0x100000000ull)
    {
        invalid(option + " reaches past the 4 GiB address space");
    }
    return {start, size};
}

// N[,STATUS]: the byte count after which the file is refused, and the status given.
void parseRefuseSb(const std::string &text, FaultSettings &faults)
{
    std::vector<std::string> parts = splitList(text, ',');
    if (parts.empty() || parts.size() > 2)
    {
        invalid("--refuse-sb takes N or N,STATUS");
    }
    // A limit of 0 is allowed here, unlike in the options that count from 1.
    faults.refuseSbAfter = parseNumber(parts[0], "--refuse-sb");
    if (parts.size() == 2)
    {
        // Without the second part the default status stays. A status of 0 is refused by
        // parseCount.
        faults.refuseSbStatus = parseCount(parts[1], "--refuse-sb status");
    }
}

// Checks what no single handler can: required options and values that depend on each other or on
// defaults. It stops at the first rule broken, so the order below decides which message the user
// sees.
void validate(const SimOptions &options)
{
    // --help and --version must work alone, without a transport or a state directory.
    if (options.help || options.version)
    {
        return;
    }
    if (options.transport == SimOptions::Transport::None)
    {
        invalid("choose a transport: --pty, --device PATH, --can IFACE, --uhid or --gadget");
    }
    if (options.stateDirectory.empty())
    {
        invalid("--state DIR is required");
    }
    const TargetSettings &target = options.target;
    // The sector size is tested for 0 before it is used as a divisor; the order of these
    // conditions prevents a division by zero. With sectors of 0x1000, a size of 0x80000 passes and
    // 0x80800 does not.
    if (target.flash.size == 0 || target.sectorSize == 0 || target.flash.size % target.sectorSize != 0 ||
        target.flash.start % target.sectorSize != 0)
    {
        invalid("--flash: the size and the start must be non-zero multiples of the sector size");
    }
    if (target.ram.size == 0)
    {
        invalid("--ram: the size must not be 0");
    }
    if (target.flash.overlaps(target.ram.start, target.ram.size))
    {
        invalid("--flash and --ram overlap");
    }
    // A size of 0 means no protected flash, and its start is then not looked at, so "--protect
    // 0x0,0" is valid wherever the flash lies.
    if (target.protectedFlash.size != 0 &&
        !target.flash.contains(target.protectedFlash.start, target.protectedFlash.size))
    {
        invalid("--protect must lie inside the flash");
    }
    uint32_t align = target.writeAlignment;
    // A power of two has a single bit set, so ANDing it with itself less one leaves nothing: 8 & 7
    // is 0, but 12 & 11 is 8. Zero would pass that test and is refused on its own.
    if (align == 0 || (align & (align - 1)) != 0 || align > target.sectorSize)
    {
        invalid("--write-align must be a power of two no larger than the sector size");
    }
    // The largest 29-bit value is 0x1FFFFFFF. The check applies with every transport, even where
    // no node id was given.
    if (options.nodeId > 0x1FFFFFFF)
    {
        invalid("--node must fit a 29-bit CAN identifier");
    }
    validateAdapter(options);
}
} // namespace

namespace
{
// VID:PID, each a 16-bit number.
void parseUsbIds(const std::string &text, SimOptions &options)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
    {
        invalid("--usb-ids takes VID:PID");
    }
    const uint32_t vendor = parseNumber(text.substr(0, colon), "--usb-ids");
    const uint32_t product = parseNumber(text.substr(colon + 1), "--usb-ids");
    if (vendor > 0xFFFF || product > 0xFFFF)
    {
        invalid("--usb-ids: each id is 16 bits");
    }
    options.usbVendorId = static_cast<uint16_t>(vendor);
    options.usbProductId = static_cast<uint16_t>(product);
}
} // namespace

// Takes the arguments without the program's name, since the first element is already looked up as
// an option. An argument that is neither an option nor the value of one is refused as unknown.
SimOptions parseOptions(const std::vector<std::string> &arguments)
{
    SimOptions options;
    TargetSettings &target = options.target;
    FaultSettings &faults = options.faults;
    // Remembers an explicit --protect, so that a --flash after it does not move the region the
    // user chose.
    bool protectGiven = false;
    // Refuses any second choice of transport, even the same one twice, whereas most other options
    // given twice simply take the last value.
    auto transport = [&options](SimOptions::Transport kind) {
        if (options.transport != SimOptions::Transport::None)
        {
            invalid("choose only one of --pty, --device, --can, --uhid and --gadget");
        }
        options.transport = kind;
    };

    using Handler = std::function<void(const std::string &)>;
    // The handlers hold references to the locals above, so the table must not outlive this call.
    // They run as their option is met, in command-line order, and throw on a bad value.
    const std::map<std::string, Handler> withValue = {
        {"--device", [&](const std::string &v) { transport(SimOptions::Transport::Device); parseDevice(v, options); }},
        {"--can", [&](const std::string &v) { transport(SimOptions::Transport::Can); options.canInterface = v; }},
        {"--node", [&](const std::string &v) { options.nodeId = parseNumber(v, "--node"); }},
        {"--usb-ids", [&](const std::string &v) { parseUsbIds(v, options); }},
        {"--usb-manufacturer", [&](const std::string &v) { options.usbManufacturer = v; }},
        {"--usb-product", [&](const std::string &v) { options.usbProduct = v; }},
        {"--usb-serial", [&](const std::string &v) { options.usbSerial = v; }},
        {"--unplug-after", [&](const std::string &v) { options.unplugAfter = parseCount(v, "--unplug-after"); }},
        {"--reader-cpu", [&](const std::string &v) { options.readerCpu = parseCpu(v); }},
        {"--state", [&](const std::string &v) { options.stateDirectory = v; }},
        {"--log", [&](const std::string &v) { options.logFile = v; }},
        {"--flash", [&](const std::string &v) {
             auto n = parseNumbers(v, 3, "--flash");
             target.flash = region(n[0], n[1], "--flash");
             target.sectorSize = n[2];
             // The bootloader's own protected sectors sit at the start of the flash,
             // wherever it is; --protect, given before or after, still decides.
             if (!protectGiven)
             {
                 // Only the start moves; the size stays at its default. A flash smaller than that
                 // size therefore fails in validate until --protect is given, with 0 as its length
                 // if nothing is to be protected.
                 target.protectedFlash.start = target.flash.start;
             }
         }},
        {"--ram", [&](const std::string &v) {
             auto n = parseNumbers(v, 2, "--ram");
             target.ram = region(n[0], n[1], "--ram");
         }},
        {"--protect", [&](const std::string &v) {
             auto n = parseNumbers(v, 2, "--protect");
             target.protectedFlash = region(n[0], n[1], "--protect");
             protectGiven = true;
         }},
        {"--write-align", [&](const std::string &v) { target.writeAlignment = parseNumber(v, "--write-align"); }},
        {"--key", [&](const std::string &v) { parseKey(v, target); }},
        {"--ping-version", [&](const std::string &v) { target.pingVersion = parseNumber(v, "--ping-version"); }},
        {"--ping-options", [&](const std::string &v) {
             uint32_t value = parseNumber(v, "--ping-options");
             // Checked before the cast, which would cut 0x10001 down to 1.
             if (value > 0xFFFF)
             {
                 invalid("--ping-options is a 16-bit value");
             }
             target.pingOptions = static_cast<uint16_t>(value);
         }},
        {"--property", [&](const std::string &v) { parseProperty(v, target); }},
        {"--property-count", [&](const std::string &v) { parsePropertyCount(v, target); }},
        {"--nak-frame", [&](const std::string &v) { faults.nakFrame = parseCount(v, "--nak-frame"); }},
        {"--corrupt-crc", [&](const std::string &v) { faults.corruptCrc = parseCount(v, "--corrupt-crc"); }},
        {"--corrupt-ping", [&](const std::string &v) { faults.corruptPing = parseCount(v, "--corrupt-ping"); }},
        {"--ack-abort", [&](const std::string &v) { faults.ackAbort = parseCount(v, "--ack-abort"); }},
        {"--ping-host", [&](const std::string &v) { faults.pingHost = parseCount(v, "--ping-host"); }},
        {"--end-read-early", [&](const std::string &v) { faults.endReadEarly = parseNumber(v, "--end-read-early"); }},
        {"--announce-more", [&](const std::string &v) { faults.announceMore = parseNumber(v, "--announce-more"); }},
        {"--announce-less", [&](const std::string &v) { faults.announceLess = parseNumber(v, "--announce-less"); }},
        {"--latency-ms", [&](const std::string &v) { faults.latencyMs = parseNumber(v, "--latency-ms"); }},
        {"--baud", [&](const std::string &v) { faults.baud = parseCount(v, "--baud"); }},
        {"--flip-read", [&](const std::string &v) { faults.flipRead = parseNumber(v, "--flip-read"); }},
        {"--silent-after", [&](const std::string &v) { faults.silentAfter = parseCount(v, "--silent-after"); }},
        {"--refuse-sb", [&](const std::string &v) { parseRefuseSb(v, faults); }},
        {"--adapter-wrong-mode", [&](const std::string &v) { parseWrongMode(v, options.adapter); }},
        {"--adapter-bad-status", [&](const std::string &v) { parseBadStatus(v, options.adapter); }},
        {"--adapter-silent-from",
         [&](const std::string &v) { options.adapter.silentFrom = parseCount(v, "--adapter-silent-from"); }},
        {"--adapter-short-read",
         [&](const std::string &v) { options.adapter.shortReadFrom = parseCount(v, "--adapter-short-read"); }},
    };
    // Options that take no value. A name belongs in just one of the two tables: the loop tries
    // this one first, so a duplicate in the other would be reached only in the form with '='.
    const std::map<std::string, std::function<void()>> flags = {
        {"--pty", [&] { transport(SimOptions::Transport::Pty); }},
        {"--uhid", [&] { transport(SimOptions::Transport::Uhid); }},
        {"--gadget", [&] { transport(SimOptions::Transport::Gadget); }},
        {"--adapter", [&] { options.adapter.enabled = true; }},
        {"--verbose", [&] { options.verbose = true; }},
        {"--help", [&] { options.help = true; }},
        {"--version", [&] { options.version = true; }},
        {"-h", [&] { options.help = true; }},
        {"--secure", [&] { target.startSecure = true; }},
        {"--nak-always", [&] { faults.nakAlways = true; }},
        {"--corrupt-always", [&] { faults.corruptAlways = true; }},
        {"--silent", [&] { faults.silent = true; }},
        {"--wrong-tag", [&] { faults.wrongTag = true; }},
        {"--no-spin", [&] { faults.noSpin = true; }},
        {"--no-response", [&] { faults.noResponse = true; }},
        {"--silent-jump", [&] { faults.silentJump = true; }},
    };

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        std::string name = arguments[i];
        std::string value;
        bool inlineValue = false;
        size_t equals = name.find('=');
        // Splits "--name=value" at the first '=', so "--property=1=5" gives the option --property
        // and the value "1=5". Arguments that start with a single dash are not split.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos)
        {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        auto flag = flags.find(name);
        // A flag written with a value, such as "--pty=x", skips this branch, is not found in the
        // other table either and ends as an unknown option.
        if (flag != flags.end() && !inlineValue)
        {
            flag->second();
            continue;
        }
        auto option = withValue.find(name);
        if (option == withValue.end())
        {
            invalid("unknown option '" + arguments[i] + "'");
        }
        // inlineValue, and not an empty value, decides whether to read on, so "--log=" passes an
        // empty text and leaves the next argument alone.
        if (!inlineValue)
        {
            if (i + 1 >= arguments.size())
            {
                invalid(name + " needs a value");
            }
            // The next argument is taken as it is, even if it looks like an option: "--log
            // --verbose" names a log file "--verbose". The increment keeps the loop from reading
            // it again.
            value = arguments[++i];
        }
        option->second(value);
    }
    // Only now are all settings and defaults final, so the rules between them can be checked.
    validate(options);
    return options;
}

std::string versionText()
{
    // Starting from a std::string makes each + append text; SIMTARGET_VERSION has to expand to
    // something a string can append, such as a literal.
    return std::string("simtarget ") + SIMTARGET_VERSION +
           "\nCopyright (c) 2026 The navrix authors.\n"
           "Released under the MIT License; see the LICENSE file for details.\n";
}

// Returns a string literal, which lives as long as the program and must not be freed. The text may
// hold quotes and line breaks as they are, but a closing parenthesis directly followed by a double
// quote would end the literal.
const char *helpText()
{
    return R"(Usage: simtarget (--pty | --device PATH[,SPEED] | --can IFACE [--node N] | --uhid | --gadget)
       --state DIR [options]

A simulated target bootloader: answers the framing protocol, its commands and
data phases like a real target, with flash, RAM and properties kept in files
under DIR. Serves one host session after another until SIGTERM or SIGINT.

Transport (exactly one):
  --pty                    create a pseudo-terminal; its slave path is the first
                           line on standard output
  --device PATH[,SPEED]    use an existing serial device (raw 8N1; SPEED sets it)
  --can IFACE              a Linux CAN interface (raw socket): receives the node id,
                           answers with node id OR 0x480 (extended format above 0x7FF)
  --node N                 CAN node id (default 127)
  --uhid                   a USB HID device of the kernel, made through /dev/uhid
                           (the host opens its /dev/hidrawN): reports 1 and 2 out,
                           3 and 4 in, 36 bytes each with the id
  --gadget                 the same board as a USB HID gadget on the first USB
                           device controller (on a test machine the dummy one),
                           made in configfs: the host's USB stack and usbhid
                           carry the reports
  --usb-ids VID:PID        its USB ids (default 0x1209:0x0001), for both
  --usb-manufacturer TEXT  its manufacturer (default navrix)
  --usb-product TEXT       its product (default "simulated board")
  --usb-serial TEXT        its serial number (default SIM-0001)
  --reader-cpu N           run its report reader on processor N, and the rest of
                           simtarget on the others; a host on processor N is then
                           paced by the reader as a USB device paces its host
  --unplug-after N         unplug it once N output reports came in; SIGUSR1
                           unplugs it at any time (a gadget is unbound from its
                           controller)

State and log:
  --state DIR              state directory, created if missing (required)
  --log FILE               write one line per protocol event to FILE (truncated)
  --verbose                write the event lines to standard error

Target:
  --flash START,SIZE,SECTOR  flash region (default 0x0,0x80000,0x1000)
  --ram START,SIZE         RAM region (default 0x1FFF8000,0x10000)
  --protect START,LEN      flash that refuses erase and write with 104
                           (default 0x0,0x4000; LEN 0 for none)
  --write-align N          flash write/fill address and length alignment (default 4)
  --key HEX16              flash-security-disable key (default A5C3E1F7B9D2846E)
  --secure                 start secured (stored in the state directory)
  --ping-version WORD      version word of the ping response (default 0x50010200, P1.2.0)
  --ping-options N         options of the ping response (default 0)
  --property TAG=V[,V...]  answer get-property TAG with status 0 and these raw values
                           (0 to 6 of them; "TAG=" answers with no value)
  --property-count TAG=N   put N in the parameterCount of get-property TAG's response

Faults (N counts from 1, each kind on its own):
  --nak-frame N            Nak the Nth command or data frame received, accept the resend
  --nak-always             Nak every command and data frame
  --corrupt-crc N          corrupt the CRC of the Nth command or data frame sent
  --corrupt-always         corrupt the CRC of every command and data frame sent
  --corrupt-ping N         corrupt the CRC of the Nth ping response
  --ack-abort N            answer the Nth data frame received with AckAbort and end the
                           phase with status 10002
  --ping-host N            ping the host before the Nth response, read its ping
                           response, then send the response
  --silent                 never send anything
  --end-read-early N       end every read phase with a zero-length data packet after
                           N bytes; the final status is then 10002
  --announce-more N        read-memory announces and sends N bytes more than asked
  --announce-less N        read-memory announces and sends N bytes less than asked
  --wrong-tag              answer the first command with a response of the wrong tag
  --no-response            acknowledge commands but never answer them
  --silent-jump            execute and call acknowledge but answer nothing
  --latency-ms N           wait N ms before every packet sent
  --baud N                 emulate a line of N baud (10 bits per byte, both directions)
  --no-spin                with --baud, wait for the host's answer asleep instead of
                           polling for it: for many paced targets on fewer processors
  --flip-read ADDR         read-memory sends the byte at ADDR inverted (memory keeps it)
  --silent-after N         answer the first N command or data frames, then send nothing
  --refuse-sb N[,STATUS]   receive-sb-file: answer the data frame that would take the
                           file past N bytes with AckAbort, then STATUS (default
                           10101); the bytes before it are kept

Bus-bridge adapter:
  --adapter                play the serial bus-bridge adapter in front of the target on
                           the --pty or --device line (host: navrix -b spi|i2c|can ...)
  --adapter-wrong-mode MODE[=REPLY]
                           answer entering MODE (bitbang, spi, i2c, can) with REPLY
                           instead (default: the right reply ending in 0, e.g. SPI0)
  --adapter-bad-status CMD=STATUS
                           answer STATUS instead of 0x01 to every command whose first
                           byte is CMD, in any mode (0x80 in SPI mode: the SPI
                           configuration; 0x04, 0x08, 0x03: transfers, which then
                           move nothing)
  --adapter-silent-from N  answer nothing, and relay nothing, from the Nth exchange on
  --adapter-short-read N   from the Nth data read on, send one data byte fewer than asked

  -h, --help               this text
  --version                the version, as navrix --version prints it
)";
}
} // namespace simtarget
