// The library's include order, checked against the floors ARCHITECTURE.md writes
// down, so that the rule lives in one place and an include that runs back up
// fails a test instead of waiting for a reader to notice it. Also that
// navrix-flash reaches the target only through the library's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A file's stem -> its floor, counted from the top: a larger number is lower.
typedef std::map<std::string, int> FloorMap;

struct SourceFile
{
    std::string name; // as the reader sees it, e.g. "orvo/Command.h"
    std::string stem; // the room it belongs to, e.g. "Command"
    std::string text;
};

const char kRuleHeading[] = "## The dependency rule";

// The floors of the first table under the rule's heading: one row a floor, its
// files in backticks in the last cell.
FloorMap parseFloors(const std::string &markdown)
{
    std::istringstream lines(markdown);
    std::string line;
    while (std::getline(lines, line) && line != kRuleHeading)
    {
    }
    if (line != kRuleHeading)
    {
        throw std::runtime_error("no heading \"" + std::string(kRuleHeading) + "\"");
    }

    FloorMap floors;
    int floor = 0;
    bool inTable = false;
    bool headerSeen = false;
    const std::regex name("`([A-Za-z0-9_]+)`");
    while (std::getline(lines, line))
    {
        if (line.rfind("|", 0) != 0)
        {
            if (inTable)
            {
                break;
            }
            if (line.rfind("## ", 0) == 0)
            {
                break;
            }
            continue;
        }
        inTable = true;
        if (!headerSeen || line.find("---") != std::string::npos)
        {
            headerSeen = true;
            continue;
        }
        const std::string cells = line.substr(0, line.find_last_of('|'));
        const std::string files = cells.substr(cells.find_last_of('|') + 1);
        ++floor;
        for (std::sregex_iterator it(files.begin(), files.end(), name), end; it != end; ++it)
        {
            if (!floors.emplace((*it)[1].str(), floor).second)
            {
                throw std::runtime_error((*it)[1].str() + " stands on two floors");
            }
        }
    }
    if (floors.empty())
    {
        throw std::runtime_error("no table of floors under \"" + std::string(kRuleHeading) + "\"");
    }
    return floors;
}

// The library headers a file includes, by stem: "orvo/X.h", or a bare "X.h" that
// names a file of the library.
std::vector<std::string> includedStems(const SourceFile &file, const FloorMap &floors)
{
    static const std::regex include(R"(^\s*#\s*include\s*[<"]((orvo/)?([A-Za-z0-9_]+)\.h)[>"])");
    std::vector<std::string> stems;
    std::istringstream lines(file.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
    {
        if (std::regex_search(line, match, include) && (match[2].matched || floors.count(match[3].str())))
        {
            stems.push_back(match[3].str());
        }
    }
    return stems;
}

// Every break of the rule, one line each.
std::vector<std::string> findBreaks(const FloorMap &floors, const std::vector<SourceFile> &files)
{
    std::vector<std::string> breaks;
    for (const SourceFile &file : files)
    {
        const auto own = floors.find(file.stem);
        if (own == floors.end())
        {
            breaks.push_back(file.name + " stands on no floor");
            continue;
        }
        for (const std::string &stem : includedStems(file, floors))
        {
            if (stem == file.stem)
            {
                continue;
            }
            const auto other = floors.find(stem);
            if (other == floors.end())
            {
                breaks.push_back(file.name + " includes " + stem + ", which stands on no floor");
            }
            else if (other->second <= own->second)
            {
                breaks.push_back(file.name + " includes " + stem +
                                 (other->second == own->second ? ", on its own floor" : ", a floor above its own"));
            }
        }
    }
    return breaks;
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    if (!in)
    {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<SourceFile> librarySources(const fs::path &root)
{
    std::vector<SourceFile> files;
    const fs::path src = root / "bootloader" / "orvo" / "src";
    for (const fs::path &dir : { src, src / "orvo" })
    {
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        {
            const fs::path &path = entry.path();
            if (entry.is_regular_file() && (path.extension() == ".cpp" || path.extension() == ".h"))
            {
                files.push_back({ fs::relative(path, src).string(), path.stem().string(), readFile(path) });
            }
        }
    }
    return files;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
    {
        text += line + "\n";
    }
    return text;
}

TEST(LayersTest, TheLibraryKeepsTheOrderArchitectureWritesDown)
{
    const fs::path root(NAVRIX_SOURCE_ROOT);
    const FloorMap floors = parseFloors(readFile(root / "ARCHITECTURE.md"));
    const std::vector<SourceFile> files = librarySources(root);

    ASSERT_GT(files.size(), 20u) << "the library's sources were not found under " << root;
    EXPECT_EQ(joined(findBreaks(floors, files)), "");
    // The table names no file the library no longer has.
    for (const auto &entry : floors)
    {
        bool present = false;
        for (const SourceFile &file : files)
        {
            present = present || file.stem == entry.first;
        }
        EXPECT_TRUE(present) << entry.first << " is on a floor but not in the library";
    }
}

const char kSmallRule[] = "# house\n"
                          "\n"
                          "## The dependency rule\n"
                          "\n"
                          "| layer | files |\n"
                          "|---|---|\n"
                          "| top | `Top` |\n"
                          "| middle | `Left` `Right` |\n"
                          "| | `Ground` |\n"
                          "\n"
                          "| other | table |\n"
                          "|---|---|\n"
                          "| x | `Unrelated` |\n";

TEST(LayersTest, ReadsOneFloorPerRowOfTheFirstTableUnderTheHeading)
{
    const FloorMap floors = parseFloors(kSmallRule);
    EXPECT_EQ(floors, (FloorMap{ { "Top", 1 }, { "Left", 2 }, { "Right", 2 }, { "Ground", 3 } }));
}

TEST(LayersTest, ARuleWithoutHeadingOrTableOrWithAFileTwiceIsRefused)
{
    EXPECT_THROW(parseFloors("| layer | files |\n|---|---|\n| top | `Top` |\n"), std::runtime_error);
    EXPECT_THROW(parseFloors("## The dependency rule\n\nno table here\n\n## Next\n\n| a | b |\n|---|---|\n| c | `D` |\n"),
                 std::runtime_error);
    EXPECT_THROW(parseFloors("## The dependency rule\n\n| layer | files |\n|---|---|\n| a | `A` |\n| b | `A` |\n"),
                 std::runtime_error);
}

struct BreakCase
{
    const char *what;
    SourceFile file;
    std::vector<std::string> breaks;
};

TEST(LayersTest, FindsEveryIncludeThatIsNotOfAFloorBelow)
{
    const FloorMap floors = parseFloors(kSmallRule);
    const BreakCase cases[] = {
        { "downward includes and the own header are fine",
          { "Top.cpp", "Top", "#include \"orvo/Top.h\"\n#include \"orvo/Left.h\"\n#include <orvo/Ground.h>\n" },
          {} },
        { "system and outside headers are not the library's",
          { "Left.cpp", "Left", "#include <string>\n#include <linux/can.h>\n#include \"crc16.h\"\n" },
          {} },
        { "an include that runs back up", { "orvo/Ground.h", "Ground", "#include \"orvo/Left.h\"\n" },
          { "orvo/Ground.h includes Left, a floor above its own" } },
        { "a bare name of a library file counts too", { "Ground.cpp", "Ground", "  #  include \"Top.h\"\n" },
          { "Ground.cpp includes Top, a floor above its own" } },
        { "an include on the same floor", { "Left.cpp", "Left", "#include \"orvo/Right.h\"\n" },
          { "Left.cpp includes Right, on its own floor" } },
        { "an include of a header on no floor", { "Top.cpp", "Top", "#include \"orvo/Stray.h\"\n" },
          { "Top.cpp includes Stray, which stands on no floor" } },
        { "a file on no floor", { "Stray.cpp", "Stray", "#include \"orvo/Ground.h\"\n" },
          { "Stray.cpp stands on no floor" } },
    };
    for (const BreakCase &c : cases)
    {
        EXPECT_EQ(findBreaks(floors, { c.file }), c.breaks) << c.what;
    }
}
// ---------------------------------------------------------------- navrix-flash

// navrix-flash speaks to the target through the library's commands. Were a file
// of it to reach the packet layouts or the command packet, even through a header
// of the library, it could build its own exchange again, and a mend to a
// command's would not reach it.
const char *const kWireHeaders[] = { "bootloader/orvo/src/orvo/Packets.h", "bootloader/orvo/src/orvo/DataPacket.h" };

// Sources by their path from the root.
typedef std::map<std::string, std::string> SourceTree;

// Where an include names a file: "orvo/X.h" in the library; a bare "X.h" beside
// the includer, in navrix-flash, in tools/common or in the library, the first
// that has it. Empty for a system or outside header.
std::string resolveInclude(const SourceTree &tree, const std::string &from, const std::string &name)
{
    std::vector<std::string> candidates;
    if (name.rfind("orvo/", 0) == 0)
    {
        candidates.push_back("bootloader/orvo/src/" + name);
    }
    else
    {
        candidates = { (fs::path(from).parent_path() / name).generic_string(), "tools/navrix-flash/" + name,
                       "tools/common/" + name, "bootloader/orvo/src/orvo/" + name };
    }
    for (const std::string &candidate : candidates)
    {
        if (tree.count(candidate))
        {
            return candidate;
        }
    }
    return std::string();
}

std::vector<std::string> includedNames(const std::string &text)
{
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([A-Za-z0-9_/]+\.h)[>"])");
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
    {
        if (std::regex_search(line, match, include))
        {
            names.push_back(match[1].str());
        }
    }
    return names;
}

// For each navrix-flash file that reaches a wire header, directly or through
// other headers, one line with the shortest chain of includes that does.
std::vector<std::string> findWireReaches(const SourceTree &tree)
{
    std::vector<std::string> reaches;
    for (const auto &entry : tree)
    {
        const std::string &start = entry.first;
        if (start.rfind("tools/navrix-flash/", 0) != 0)
        {
            continue;
        }
        std::map<std::string, std::string> cameFrom{ { start, std::string() } };
        std::queue<std::string> next;
        next.push(start);
        std::string found;
        while (!next.empty() && found.empty())
        {
            const std::string file = next.front();
            next.pop();
            for (const std::string &name : includedNames(tree.at(file)))
            {
                const std::string header = resolveInclude(tree, file, name);
                if (header.empty() || !cameFrom.emplace(header, file).second)
                {
                    continue;
                }
                if (std::find(std::begin(kWireHeaders), std::end(kWireHeaders), header) != std::end(kWireHeaders))
                {
                    found = header;
                    break;
                }
                next.push(header);
            }
        }
        if (found.empty())
        {
            continue;
        }
        std::string chain = found;
        for (std::string at = cameFrom.at(found); at != start; at = cameFrom.at(at))
        {
            chain = at + " -> " + chain;
        }
        reaches.push_back(start + " -> " + chain);
    }
    return reaches;
}

SourceTree navrixFlashTree(const fs::path &root)
{
    SourceTree tree;
    for (const char *dir : { "tools/navrix-flash", "tools/common", "bootloader/orvo/src/orvo" })
    {
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root / dir))
        {
            const fs::path &path = entry.path();
            if (entry.is_regular_file() && (path.extension() == ".cpp" || path.extension() == ".h"))
            {
                tree.emplace(fs::relative(path, root).generic_string(), readFile(path));
            }
        }
    }
    return tree;
}

TEST(LayersTest, NavrixFlashReachesNoPacketLayoutNorTheCommandPacket)
{
    const SourceTree tree = navrixFlashTree(fs::path(NAVRIX_SOURCE_ROOT));
    ASSERT_TRUE(tree.count("tools/navrix-flash/Flasher.cpp")) << "navrix-flash's sources were not found";
    ASSERT_TRUE(tree.count(kWireHeaders[0]) && tree.count(kWireHeaders[1])) << "the wire headers moved";
    EXPECT_EQ(joined(findWireReaches(tree)), "");
}

TEST(LayersTest, AWireHeaderIsFoundThroughAnyChainOfIncludes)
{
    const std::string packets = "bootloader/orvo/src/orvo/Packets.h";
    const SourceTree tree = {
        { packets, "" },
        { "bootloader/orvo/src/orvo/DataPacket.h", "#include \"orvo/Packets.h\"\n" },
        { "bootloader/orvo/src/orvo/Command.h", "#include \"orvo/Protocol.h\"\n" },
        { "bootloader/orvo/src/orvo/Protocol.h", "" },
        { "bootloader/orvo/src/orvo/Bootloader.h", "#include \"orvo/Command.h\"\n#include \"orvo/DataPacket.h\"\n" },
        { "tools/common/PortOptions.h", "#include \"orvo/Packets.h\"\n" },
        { "tools/navrix-flash/Direct.cpp", "#include <vector>\n#include \"orvo/Packets.h\"\n" },
        { "tools/navrix-flash/Clean.cpp", "#include \"orvo/Command.h\"\n#include \"Clean.h\"\n" },
        { "tools/navrix-flash/Clean.h", "#include \"orvo/Protocol.h\"\n" },
        { "tools/navrix-flash/Deep.h", "#include \"orvo/Bootloader.h\"\n" },
        { "tools/navrix-flash/tests/Deep_test.cpp", "#include \"Deep.h\"\n" },
        { "tools/navrix-flash/Common.cpp", "  #  include \"PortOptions.h\"\n" },
        { "tools/navrix-flash/Bare.cpp", "#include \"Packets.h\"\n" },
    };
    EXPECT_EQ(findWireReaches(tree),
              (std::vector<std::string>{
                  "tools/navrix-flash/Bare.cpp -> " + packets,
                  "tools/navrix-flash/Common.cpp -> tools/common/PortOptions.h -> " + packets,
                  "tools/navrix-flash/Deep.h -> bootloader/orvo/src/orvo/Bootloader.h -> "
                  "bootloader/orvo/src/orvo/DataPacket.h",
                  "tools/navrix-flash/Direct.cpp -> " + packets,
                  "tools/navrix-flash/tests/Deep_test.cpp -> tools/navrix-flash/Deep.h -> "
                  "bootloader/orvo/src/orvo/Bootloader.h -> bootloader/orvo/src/orvo/DataPacket.h",
              }));
}
} // namespace
