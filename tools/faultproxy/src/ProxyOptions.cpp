/*
 * Turns the command-line words into a ProxyOptions. Words are read in pairs, an option and its
 * value: a table maps the option to a setter that parses the value and stores it, so a repeated
 * option replaces the earlier one. Rules that involve several options are checked after the last
 * word, which leaves the order of options free. Bad input is raised as std::invalid_argument
 * through one helper.
 */
#include "ProxyOptions.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace faultproxy
{
namespace
{
[[noreturn]] void invalid(const std::string &message)
{
    throw std::invalid_argument(message);
}

// Base 0 lets the prefix choose the notation: 90 and 0x5A are the same number, while 010 is octal
// and gives 8. The limit itself is still accepted.
uint64_t parseNumber(const std::string &text, const std::string &option, uint64_t limit)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Empty text needs its own test because *end is then '\0' as well. The minus is refused by
    // hand because strtoull turns -1 into the largest value without an error. The test on *end
    // catches a tail, as in 12x.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value > limit)
    {
        invalid("invalid number '" + text + "' for " + option);
    }
    return value;
}

double parseRate(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    const double rate = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that NaN, which strtod accepts and which fails
    // both comparisons, is refused too.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(rate >= 0.0 && rate <= 1.0))
    {
        invalid("--rate takes a probability from 0 to 1, not '" + text + "'");
    }
    return rate;
}

std::vector<uint64_t> parseOffsets(const std::string &text)
{
    std::vector<uint64_t> offsets;
    size_t begin = 0;
    for (;;)
    {
        const size_t comma = text.find(',', begin);
        // For "3,17" the first pass cuts "3" and the second, with no comma left, cuts "17": the
        // length is then huge and substr stops at the end of the text. An empty piece, as in "3,",
        // is refused by parseNumber().
        offsets.push_back(parseNumber(text.substr(begin, comma - begin), "--at", UINT64_MAX));
        if (comma == std::string::npos)
        {
            return offsets;
        }
        begin = comma + 1;
    }
}

void setDirection(FaultSettings &faults, const std::string &text)
{
    // Both flags are assigned each time, so a second --direction replaces the first instead of
    // adding to it. An unknown word leaves both false, which the next test catches.
    faults.toTarget = text == "to-target" || text == "both";
    faults.toHost = text == "to-host" || text == "both";
    if (!faults.toTarget && !faults.toHost)
    {
        invalid("--direction takes to-target, to-host or both, not '" + text + "'");
    }
}

void setKind(FaultSettings &faults, const std::string &text)
{
    std::optional<FaultKind> kind = faultKindFromName(text);
    if (!kind)
    {
        invalid("unknown fault kind '" + text + "'");
    }
    faults.kind = *kind;
}

using Setter = std::function<void(ProxyOptions &, const std::string &)>;

const std::map<std::string, Setter> &valueOptions()
{
    // Built on the first call and shared by later ones, so the iterators that parseProxyOptions()
    // compares belong to the same map. The limits given to parseNumber() keep the narrowing casts
    // exact: 0xFF fits a byte and 60000 fits 32 bits.
    static const std::map<std::string, Setter> options = {
        {"--target", [](ProxyOptions &o, const std::string &v) { o.targetPath = v; }},
        {"--log", [](ProxyOptions &o, const std::string &v) { o.logFile = v; }},
        {"--seed", [](ProxyOptions &o, const std::string &v) { o.faults.seed = parseNumber(v, "--seed", UINT64_MAX); }},
        {"--kind", [](ProxyOptions &o, const std::string &v) { setKind(o.faults, v); }},
        {"--direction", [](ProxyOptions &o, const std::string &v) { setDirection(o.faults, v); }},
        {"--rate", [](ProxyOptions &o, const std::string &v) { o.faults.rate = parseRate(v); }},
        {"--at", [](ProxyOptions &o, const std::string &v) { o.faults.offsets = parseOffsets(v); }},
        {"--insert-byte",
         [](ProxyOptions &o, const std::string &v)
         { o.faults.insertByte = static_cast<uint8_t>(parseNumber(v, "--insert-byte", 0xFF)); }},
        {"--delay-ms",
         [](ProxyOptions &o, const std::string &v)
         { o.faults.delayMs = static_cast<uint32_t>(parseNumber(v, "--delay-ms", 60000)); }},
    };
    return options;
}

void check(const ProxyOptions &options)
{
    if (options.targetPath.empty())
    {
        invalid("--target is required");
    }
    const FaultSettings &faults = options.faults;
    // "--at 0" counts as a placement because the list is not empty, whereas "--rate 0" alone does
    // not.
    const bool placed = faults.rate > 0.0 || !faults.offsets.empty();
    if (faults.kind != FaultKind::None && !placed)
    {
        invalid(std::string("--kind ") + faultKindName(faults.kind) + " needs --rate or --at");
    }
    // Without a kind the lanes would pass everything on unchanged, so the request is refused
    // rather than silently ignored.
    if (faults.kind == FaultKind::None && placed)
    {
        invalid("--rate and --at need a --kind");
    }
}
} // namespace

ProxyOptions parseProxyOptions(const std::vector<std::string> &arguments)
{
    ProxyOptions options;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string &word = arguments[i];
        // Returns before check(), so help works without --target. Options in front of it have
        // already been parsed and may have thrown, and after an option such as --log the word is
        // taken as that option's value.
        if (word == "-h" || word == "--help")
        {
            options.help = true;
            return options;
        }
        auto option = valueOptions().find(word);
        if (option == valueOptions().end())
        {
            invalid("unknown option '" + word + "'");
        }
        if (i + 1 == arguments.size())
        {
            invalid(word + " needs a value");
        }
        // Steps onto the value here; the loop's own increment then moves to the next option. The
        // test above guarantees that the value exists.
        option->second(options, arguments[++i]);
    }
    check(options);
    return options;
}

// Defaults such as seed 1 and 300 ms are written out in this text, so a changed default needs a
// change here too.
const char *proxyHelpText()
{
    return "usage: faultproxy --target PTY [options]\n"
           "\n"
           "Relays bytes between a host and the target's serial line PTY (for instance the\n"
           "path simtarget --pty printed) through a pseudo-terminal of its own, whose path\n"
           "is the first line on standard output, and changes some of them on the way.\n"
           "Runs until SIGTERM or SIGINT, then passes on what is still in flight, writes\n"
           "the byte counts and the run's class (last line of the log) and exits with 0.\n"
           "\n"
           "  --target PTY        the target's line (required)\n"
           "  --log FILE          the change log (default: standard error)\n"
           "  --kind KIND         none (default), drop, flip (one random bit), duplicate,\n"
           "                      delay, insert (a random byte, or --insert-byte), stray\n"
           "                      (1 to 5 random bytes other than 0x5A after a frame)\n"
           "  --direction DIR     to-target, to-host or both (default)\n"
           "  --rate P            chance per byte, from 0 to 1 (per frame for stray)\n"
           "  --at N[,N...]       byte offsets in each direction's stream, from 0 (for\n"
           "                      stray: after the frame holding the offset)\n"
           "  --seed N            seeds every random choice (default 1)\n"
           "  --insert-byte B     the byte --kind insert puts in\n"
           "  --delay-ms N        how long --kind delay holds a byte back (default 300)\n"
           "\n"
           "Log lines: \"change dir=to-target offset=N kind=K old=.. new=.. at=ROLE\n"
           "frame=F class=C\" per change, then \"bytes ...\", \"changes ...\" and\n"
           "\"class=clean|recoverable|unrecoverable\".\n";
}
} // namespace faultproxy
