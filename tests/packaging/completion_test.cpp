// The bash completion of navrix and navrix-flash, run in a real bash: what it offers
// for a table of command lines, and that its command words, property names and
// option lists are exactly those of the tools' own tables and synopses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Process.h"
#include "Pty.h"
#include "orvo/CommandFactory.h"
#include "orvo/FirmwareImage.h"
#include "orvo/Protocol.h"
#include "orvo/utils.h"

using testsupport::ProcessResult;
using testsupport::runProcess;

namespace
{
using Words = std::vector<std::string>;
using WordSet = std::set<std::string>;

// Sources the completion file and calls the function bash would call for the
// command line given as arguments (the last word is the one being completed,
// split the way bash splits a line), then prints the candidates one per line.
const char kHarness[] = R"(
source "$COMPLETION_FILE" || exit 90
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
spec=$(complete -p "$1") || exit 91
function=${spec##*-F }
function=${function%% *}
COMPREPLY=()
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

WordSet complete(const Words &words, const std::string &cwd = "")
{
    Words argv = {"/usr/bin/env", "COMPLETION_FILE=" COMPLETION_FILE, "bash", "--norc", "--noprofile", "-c", kHarness,
                  "completion-harness"};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProcessResult result = runProcess(argv, 30000, cwd);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "") << "bash wrote to standard error";
    WordSet candidates;
    size_t start = 0;
    while (start < result.out.size())
    {
        const size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        if (!line.empty())
        {
            candidates.insert(line);
        }
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    return candidates;
}

std::string show(const Words &words)
{
    std::string text;
    for (const std::string &word : words)
    {
        text += (text.empty() ? "" : " ") + (word.empty() ? std::string("''") : word);
    }
    return text;
}

struct CompletionCase
{
    Words words;
    WordSet expected;
};

// Candidates that do not depend on this machine's devices or files.
const CompletionCase kCases[] = {
    {{"navrix", "--", "read-m"}, {"read-memory"}},
    {{"navrix", "read-m"}, {"read-memory"}},
    {{"navrix", "--", "flash-erase-a"}, {"flash-erase-all", "flash-erase-all-unsecure"}},
    {{"navrix", "--", "get-property", "current-v"}, {"current-version"}},
    {{"navrix", "-p", "/dev/ttyUSB0,115200", "-j", "--", "get-property", "qspi"}, {"qspi/otfad-init-status"}},
    {{"navrix", "-t", "100", "get-property", "flash-s"},
     {"flash-start-address", "flash-size-in-bytes", "flash-sector-size", "flash-security-state"}},
    // The value of -t is not the command word, so "cur" is taken as one.
    {{"navrix", "-t", "get-property", "cur"}, {}},
    {{"navrix", "-p", "get-property", "-t", "5", "cur"}, {}},
    {{"navrix", "--timeout", "=", "100", "--", "get-property", "target-"}, {"target-version"}},
    {{"navrix", "--", "get-property", "current-version", ""}, {}},
    {{"navrix", "--", "set-property", ""}, {"10", "22"}},
    {{"navrix", "--", "set-property", "22", ""}, {"0", "1", "2"}},
    {{"navrix", "--", "fill-memory", "0x1FFF8100", "16", "0xA5", ""}, {"word", "short", "byte"}},
    {{"navrix", "--", "fill-memory", "0x1FFF8100", "16", ""}, {}},
    {{"navrix", "--j"}, {"--json"}},
    {{"navrix", "--v"}, {"--version", "--vantro", "--verbose"}},
    {{"navrix", "-b", ""}, {"spi", "i2c", "can", "gpio", "clock"}},
    {{"navrix", "--vantro", "gpio,"}, {"gpio,config,", "gpio,set,"}},
    {{"navrix", "-b", "gpio,s"}, {"gpio,set,"}},
    {{"navrix", "-b", "spi,1000"}, {}},
    {{"navrix", "-p", "/dev/ttyUSB0,1152"}, {"/dev/ttyUSB0,115200"}},
    {{"navrix", "-p", "can0,"}, {}},
    {{"navrix-flash", "--format", ""}, {"auto", "bin", "ihex", "srec", "elf", "sb"}},
    {{"navrix-flash", "--form", "="}, {"auto", "bin", "ihex", "srec", "elf", "sb"}},
    {{"navrix-flash", "--erase", "=", "s"}, {"sectors"}},
    {{"navrix-flash", "--erase", "all"}, {"all", "all-unsecure"}},
    {{"navrix-flash", "--size", ""}, {}},
    {{"navrix-flash", "--wait", ""}, {}},
    {{"navrix-flash", "--enter", ""}, {}},
    {{"navrix-flash", "--lea"}, {"--leave"}},
    {{"navrix-flash", "--unl"}, {"--unlock-key"}},
    {{"navrix-flash", "--v"}, {"--vantro", "--verbose", "--verify-only", "--version"}},
    {{"navrix-flash", "--no"}, {"--no-verify"}},
    {{"navrix-flash", "-b", "i"}, {"i2c"}},
    // gpio and clock reach no target, so a programming run has no use for them.
    {{"navrix-flash", "-b", ""}, {"spi", "i2c", "can"}},
    {{"navrix-flash", "--vantro", "gpio,"}, {}},
    {{"navrix-flash", "--address", ""}, {}},
    {{"navrix-flash", "--memory-map", ""}, {}},
    {{"navrix-flash", "--veri"}, {"--verify-only"}},
    {{"navrix-flash", "--in"}, {"--inspect"}},
};

TEST(Completion, OffersTheCandidatesOfEachCase)
{
    for (const CompletionCase &c : kCases)
    {
        EXPECT_EQ(complete(c.words), c.expected) << show(c.words);
    }
}

TEST(Completion, PropertyNamesAreThoseOfThePropertyTable)
{
    WordSet names;
    for (const orvo::property_t &property : orvo::kProperties)
    {
        names.insert(property.name);
    }
    EXPECT_EQ(complete({"navrix", "--", "get-property", ""}), names);
}

TEST(Completion, CommandWordsAreThoseOfTheCommandTable)
{
    WordSet names;
    for (const orvo::cmd_t &command : orvo::kCommands)
    {
        names.insert(command.name);
    }
    EXPECT_EQ(names.size(), 17u);
    EXPECT_EQ(complete({"navrix", "--", ""}), names);
    EXPECT_EQ(complete({"navrix", "-n", ""}), names);
}

// The options of a tool's usage synopsis: the lines up to the first empty one.
WordSet synopsisOptions(const std::string &binary, const std::string &helpOption)
{
    const ProcessResult result = runProcess({binary, helpOption});
    EXPECT_EQ(result.exitStatus, 0) << binary;
    const std::string synopsis = result.out.substr(0, result.out.find("\n\n"));
    // Its words between brackets, bars and blanks: -x, or --name.
    WordSet options;
    size_t start = 0;
    while (start < synopsis.size())
    {
        const size_t end = std::min(synopsis.find_first_of("[]| \n", start), synopsis.size());
        const std::string word = synopsis.substr(start, end - start);
        const unsigned char second = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
        const bool isShort = word.size() == 2 && word[0] == '-' && (std::isalpha(second) || second == '?');
        const bool isLong = word.size() > 2 && word.compare(0, 2, "--") == 0 && word[2] >= 'a' && word[2] <= 'z' &&
                            word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 2) == std::string::npos;
        if (isShort || isLong)
        {
            options.insert(word);
        }
        start = end + 1;
    }
    return options;
}

TEST(Completion, OptionsAreThoseOfEachToolsSynopsis)
{
    const WordSet navrix = synopsisOptions(NAVRIX_BIN, "-?");
    ASSERT_GE(navrix.size(), 20u) << "the synopsis of navrix -? was not read";
    EXPECT_EQ(complete({"navrix", "-"}), navrix);

    const WordSet flash = synopsisOptions(NAVRIX_FLASH_BIN, "--help");
    ASSERT_TRUE(flash.count("--dry-run")) << "the synopsis of navrix-flash --help was not read";
    EXPECT_EQ(complete({"navrix-flash", "-"}), flash);
}

TEST(Completion, PortsAreSerialDevicesAndNotOtherNetworkInterfaces)
{
    // A pseudo-terminal of our own is a serial device that exists for sure.
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string &path = pty.slavePath();
    const WordSet ports = complete({"navrix", "-p", path.substr(0, path.size() - 1)});
    EXPECT_TRUE(ports.count(path)) << path << " was not offered";
    for (const std::string &port : ports)
    {
        EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    }
    // The loopback interface is no CAN interface (its link type is 772, not 280).
    EXPECT_EQ(complete({"navrix", "-p", "lo"}), WordSet{});
    // Whole, the name still completes to itself; other terminals open at the same
    // time may carry it as a prefix (/dev/pts/1 starts /dev/pts/12), nothing else.
    const WordSet whole = complete({"navrix-flash", "--port", path});
    EXPECT_TRUE(whole.count(path)) << path << " was not offered to navrix-flash";
    for (const std::string &port : whole)
    {
        EXPECT_EQ(port.rfind(path, 0), 0u) << port;
    }
}

TEST(Completion, DataFilesAndImagesAreFileNames)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("image.bin"), "x");
    testsupport::writeFile(dir.file("image.sb"), "x");
    testsupport::writeFile(dir.file("notes.txt"), "x");
    const WordSet images = {"image.bin", "image.sb"};
    const Words lines[] = {
        {"navrix", "--", "write-memory", "0x8000", "ima"},
        {"navrix", "--", "read-memory", "0x8000", "64", "ima"},
        {"navrix", "--", "receive-sb-file", "ima"},
        {"navrix", "--", "flash-read-resource", "0", "8", "1", "ima"},
        {"navrix-flash", "-p", "can0,5", "ima"},
        // The word after --run is its address or the image.
        {"navrix-flash", "-p", "can0,5", "--run", "ima"},
        {"navrix-flash", "--inspect", "ima"},
        {"navrix-flash", "-p", "can0,5", "--verify-only", "ima"},
    };
    for (const Words &words : lines)
    {
        EXPECT_EQ(complete(words, dir.path()), images) << show(words);
    }
    // Where a number goes, no file names.
    EXPECT_EQ(complete({"navrix", "--", "write-memory", "ima"}, dir.path()), WordSet{});
}
// The candidates a command table row names for each argument position, by
// position: "<file>" and "<property>" stand for file and property names.
std::map<size_t, WordSet> tableCompletion(const orvo::CommandEntry &entry)
{
    std::map<size_t, WordSet> positions;
    std::string completion = entry.completion;
    size_t start = 0;
    while (start < completion.size())
    {
        const size_t end = std::min(completion.find(';', start), completion.size());
        const std::string item = completion.substr(start, end - start);
        const size_t equals = item.find('=');
        EXPECT_NE(equals, std::string::npos) << entry.command.name << ": " << item;
        WordSet &words = positions[std::stoul(item.substr(0, equals))];
        size_t wordStart = equals + 1;
        while (wordStart < item.size())
        {
            const size_t wordEnd = std::min(item.find(' ', wordStart), item.size());
            words.insert(item.substr(wordStart, wordEnd - wordStart));
            wordStart = wordEnd + 1;
        }
        start = end + 1;
    }
    return positions;
}

// For every command and each of its first five argument positions, the script offers
// exactly what the command's row in the command table names, and nothing where the
// row names nothing. The words before are placeholders no argument depends on.
TEST(Completion, CommandArgumentsAreThoseOfTheCommandTable)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("image.bin"), "x");
    WordSet propertyNames;
    for (const orvo::property_t &property : orvo::kProperties)
    {
        propertyNames.insert(property.name);
    }

    size_t offered = 0;
    for (const orvo::CommandEntry &entry : orvo::g_commandTable)
    {
        const std::map<size_t, WordSet> positions = tableCompletion(entry);
        Words words = {"navrix", "--", entry.command.name};
        for (size_t position = 1; position <= 5; ++position)
        {
            WordSet expected;
            const auto found = positions.find(position);
            if (found != positions.end())
            {
                expected = found->second;
                if (expected == WordSet{"<file>"})
                {
                    expected = {"image.bin"};
                }
                else if (expected == WordSet{"<property>"})
                {
                    expected = propertyNames;
                }
                ++offered;
            }
            words.push_back("");
            EXPECT_EQ(complete(words, dir.path()), expected) << show(words);
            words.back() = "x";
        }
    }
    EXPECT_EQ(offered, 8u) << "the rows name candidates for eight arguments";
}
TEST(Completion, FormatWordsAreThoseOfTheImageFormatTable)
{
    const std::vector<std::string> words = orvo::formatWords();
    EXPECT_EQ(complete({"navrix-flash", "--format", ""}), WordSet(words.begin(), words.end()));
}

// The "--format a|b|c" lists of navrix-flash's help, in its order.
std::vector<std::string> helpFormatLists(const std::string &help)
{
    std::vector<std::string> lists;
    const std::string option = "--format ";
    for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1))
    {
        size_t end = at + option.size();
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '|'))
        {
            ++end;
        }
        const std::string list = help.substr(at + option.size(), end - at - option.size());
        if (list.find('|') != std::string::npos)
        {
            lists.push_back(list);
        }
    }
    return lists;
}

// The extensions a text gives (".hex" after a blank or an opening parenthesis).
std::vector<std::string> namedExtensions(const std::string &text)
{
    std::vector<std::string> extensions;
    for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1))
    {
        if (at == 0 || (text[at - 1] != ' ' && text[at - 1] != '('))
        {
            continue;
        }
        size_t end = at + 1;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
        {
            ++end;
        }
        if (end > at + 1)
        {
            extensions.push_back(text.substr(at, end - at));
        }
    }
    return extensions;
}

std::string barJoined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
    {
        text += (text.empty() ? "" : "|") + word;
    }
    return text;
}

// The help's two lists (what --read writes, what --format takes), the completion's
// candidates and the table name the same formats, and every extension the help
// gives as an example is one the table matches.
TEST(Completion, TheHelpTheCompletionAndTheImageFormatTableAgree)
{
    const ProcessResult help = runProcess({NAVRIX_FLASH_BIN, "--help"});
    ASSERT_EQ(help.exitStatus, 0) << help.err;
    const std::vector<std::string> expected = {barJoined(orvo::writableFormatWords()),
                                               barJoined(orvo::formatWords())};
    EXPECT_EQ(helpFormatLists(help.out), expected) << help.out;

    const std::vector<std::string> helpWords = utils::string_split(helpFormatLists(help.out).back(), '|');
    EXPECT_EQ(complete({"navrix-flash", "--format", ""}), WordSet(helpWords.begin(), helpWords.end()));

    std::set<std::string> extensions;
    for (const orvo::ImageFormatRow &row : orvo::imageFormats())
    {
        extensions.insert(row.extensions.begin(), row.extensions.end());
    }
    const std::vector<std::string> named = namedExtensions(help.out);
    for (const std::string &extension : named)
    {
        EXPECT_EQ(extensions.count(extension), 1u) << extension << " is in no row of the table";
    }
    const size_t count = named.size();
    EXPECT_GE(count, 4u) << "the help gives extensions as examples";
}
} // namespace
