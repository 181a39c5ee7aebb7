// The library's include order, checked against the floors ARCHITECTURE.md writes
// down, so that the rule lives in one place and an include that runs back up
// fails a test instead of waiting for a reader to notice it. Also that
// navrix-flash reaches the target only through the library's commands, and that
// each tool beside the library includes only what its own rule there allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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

// A .cpp and its header share one stem, so both are held to the same floor. The name only appears
// in the messages of findBreaks, while the stem is the key looked up in the FloorMap.
struct SourceFile
{
    std::string name; // as the reader sees it, e.g. "orvo/Command.h"
    std::string stem; // the room it belongs to, e.g. "Command"
    std::string text;
};

// Both tables' readers compare this with a whole line, so a changed word or a trailing space in
// ARCHITECTURE.md makes them throw rather than check nothing.
const char kRuleHeading[] = "## The dependency rule";

// The floors of the first table under the rule's heading: one row a floor, its
// files in backticks in the last cell.
FloorMap parseFloors(const std::string &markdown)
{
    std::istringstream lines(markdown);
    std::string line;
    // The loop ends either on the heading or at the end of the text. In the second case line holds
    // something other than the heading, which is how the check below tells the two apart.
    while (std::getline(lines, line) && line != kRuleHeading)
    {
    }
    if (line != kRuleHeading)
    {
        throw std::runtime_error("no heading \"" + std::string(kRuleHeading) + "\"");
    }

    FloorMap floors;
    // Raised before each row is stored, so the first body row becomes floor 1 and a larger number
    // means further down.
    int floor = 0;
    bool inTable = false;
    bool headerSeen = false;
    // Only letters, digits and underscores count as a file name here. Other backticked text in the
    // cell, such as a path with a slash, is passed over.
    const std::regex name("`([A-Za-z0-9_]+)`");
    while (std::getline(lines, line))
    {
        // rfind with position 0 is a starts-with test. Lines before the table are skipped, and the
        // first line after it that has no leading bar ends the reading, so a second table in the
        // same section adds no floors.
        if (line.rfind("|", 0) != 0)
        {
            if (inTable)
            {
                break;
            }
            // A new section before any table means this rule has none. Stopping here leaves floors
            // empty and leads to the throw below, instead of picking up a table that belongs to
            // another heading.
            if (line.rfind("## ", 0) == 0)
            {
                break;
            }
            continue;
        }
        inTable = true;
        // The first table line holds the column titles, and the dashed line follows it. Neither
        // may raise the floor number, or every floor would be shifted.
        if (!headerSeen || line.find("---") != std::string::npos)
        {
            headerSeen = true;
            continue;
        }
        // Cutting at the last bar and then taking what follows the bar before it isolates the last
        // cell: "| middle | `Left` `Right` |" gives " `Left` `Right` ". The search always finds a
        // bar, because the line begins with one.
        const std::string cells = line.substr(0, line.find_last_of('|'));
        const std::string files = cells.substr(cells.find_last_of('|') + 1);
        // Each body row is a floor of its own, even with an empty first cell. In kSmallRule the
        // row "| | `Ground` |" becomes floor 3, not a part of floor 2.
        ++floor;
        for (std::sregex_iterator it(files.begin(), files.end(), name), end; it != end; ++it)
        {
            // emplace refuses a key that is already there, so a file named twice is an error, even
            // when both mentions stand in one row. Otherwise its floor would depend on which row
            // was read first.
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
    // Group 2 tells whether the "orvo/" prefix was written and group 3 is the stem. The pattern is
    // anchored at the line's start with room for blanks, so "  #  include" matches but an include
    // behind // does not. It is static so that it is built only once.
    static const std::regex include(R"(^\s*#\s*include\s*[<"]((orvo/)?([A-Za-z0-9_]+)\.h)[>"])");
    std::vector<std::string> stems;
    std::istringstream lines(file.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
    {
        // A prefixed include is kept even when its stem is on no floor, so that findBreaks can
        // report it. A bare name counts only if the table knows it, so "crc16.h" is taken as an
        // outside header and dropped.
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
            // Without a floor of its own the file has nothing to be compared with, so its includes
            // are not examined and it yields this one line.
            breaks.push_back(file.name + " stands on no floor");
            continue;
        }
        for (const std::string &stem : includedStems(file, floors))
        {
            // A .cpp including its own header would otherwise be reported as an include on the
            // same floor.
            if (stem == file.stem)
            {
                continue;
            }
            const auto other = floors.find(stem);
            if (other == floors.end())
            {
                // Reported apart from the order check, because a stem without a floor has no
                // number to compare.
                breaks.push_back(file.name + " includes " + stem + ", which stands on no floor");
            }
            else if (other->second <= own->second)
            {
                // Only a larger number is allowed. Ground on floor 3 including Left on floor 2 is
                // a floor above, Left including Right, both on 2, is its own floor, and Top on 1
                // may include either.
                breaks.push_back(file.name + " includes " + stem +
                                 (other->second == own->second ? ", on its own floor" : ", a floor above its own"));
            }
        }
    }
    return breaks;
}

// Throws on a file that cannot be opened. An empty string in its place would read as a file
// without includes and pass the checks unseen.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    if (!in)
    {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    // For an empty file this insertion sets the failbit of text, but str() still returns an empty
    // string, so empty sources are read correctly.
    text << in.rdbuf();
    return text.str();
}

// Looks in src and src/orvo only, without going deeper. Names are taken relative to src, which
// gives "orvo/Command.h" for the inner directory and a plain file name for the outer one. A
// missing directory makes directory_iterator throw.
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

// Lets a test compare the whole list with an empty string, so that a failure prints each break on
// its own line. An empty list gives an empty string.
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
    // The build has to define NAVRIX_SOURCE_ROOT as the root of the source tree, since both the
    // document and the sources are read from there at run time.
    const fs::path root(NAVRIX_SOURCE_ROOT);
    const FloorMap floors = parseFloors(readFile(root / "ARCHITECTURE.md"));
    const std::vector<SourceFile> files = librarySources(root);

    // With few or no files found, findBreaks would have nothing to report and the next check would
    // pass without proving anything.
    ASSERT_GT(files.size(), 20u) << "the library's sources were not found under " << root;
    EXPECT_EQ(joined(findBreaks(floors, files)), "");
    // The table names no file the library no longer has.
    for (const auto &entry : floors)
    {
        // The opposite direction to findBreaks, which reports files without a floor. Here each
        // stem of the table must have a .cpp or .h in the library, so a renamed or deleted file
        // leaves no stale entry.
        bool present = false;
        for (const SourceFile &file : files)
        {
            present = present || file.stem == entry.first;
        }
        EXPECT_TRUE(present) << entry.first << " is on a floor but not in the library";
    }
}

// A small document shared by two tests below. It holds a row with two files, a row with an empty
// first cell, and a second table that must not be read.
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
    // Left and Right share floor 2 because they stand in one row, and Unrelated is absent because
    // the blank line before its table ended the first one.
    EXPECT_EQ(floors, (FloorMap{ { "Top", 1 }, { "Left", 2 }, { "Right", 2 }, { "Ground", 3 } }));
}

TEST(LayersTest, ARuleWithoutHeadingOrTableOrWithAFileTwiceIsRefused)
{
    EXPECT_THROW(parseFloors("| layer | files |\n|---|---|\n| top | `Top` |\n"), std::runtime_error);
    // The only table here stands under the next heading, so this checks that the reader stops at
    // "## Next" and does not borrow it.
    EXPECT_THROW(parseFloors("## The dependency rule\n\nno table here\n\n## Next\n\n| a | b |\n|---|---|\n| c | `D` |\n"),
                 std::runtime_error);
    // A stands in two rows, on floors 1 and 2, which is refused even though nothing else is wrong
    // with the table.
    EXPECT_THROW(parseFloors("## The dependency rule\n\n| layer | files |\n|---|---|\n| a | `A` |\n| b | `A` |\n"),
                 std::runtime_error);
}

// One made-up source file and the exact messages findBreaks must return for it. An empty list
// means that the includes are allowed.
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
        // Each file is checked alone against the floors of kSmallRule. The included headers need
        // not exist, since findBreaks looks only at their stems.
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
    // A prefixed name can mean only the library, so the directory of the includer is not tried for
    // it.
    if (name.rfind("orvo/", 0) == 0)
    {
        candidates.push_back("bootloader/orvo/src/" + name);
    }
    else
    {
        // The order matters when two directories hold a header of the same name: the one beside
        // the includer wins, much as a compiler would choose for a quoted include. generic_string
        // keeps forward slashes, as the keys of the tree have them.
        candidates = { (fs::path(from).parent_path() / name).generic_string(), "tools/navrix-flash/" + name,
                       "tools/common/" + name, "bootloader/orvo/src/orvo/" + name };
    }
    for (const std::string &candidate : candidates)
    {
        // Existence is judged by the tree and not by the disk. A header from a directory that was
        // not loaded therefore counts as an outside one and is not followed.
        if (tree.count(candidate))
        {
            return candidate;
        }
    }
    return std::string();
}

// Returns the names as written, with any directory part, in the order they appear. Nothing is
// preprocessed, so an include within an #if counts whether or not its condition holds.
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
        // Every file under this directory is a starting point of its own, headers and tests
        // included, so one bad header gives a line for itself and one for each file that includes
        // it.
        if (start.rfind("tools/navrix-flash/", 0) != 0)
        {
            continue;
        }
        // Maps each header seen to the file that first included it. It serves both as the visited
        // set, which ends the walk when headers include each other, and as the trail from which
        // the chain is rebuilt.
        std::map<std::string, std::string> cameFrom{ { start, std::string() } };
        std::queue<std::string> next;
        next.push(start);
        std::string found;
        // The queue takes files in order of their distance from the start, which is why the first
        // wire header found ends the shortest chain.
        while (!next.empty() && found.empty())
        {
            const std::string file = next.front();
            next.pop();
            // at() cannot fail here: the start is a key of the tree, and resolveInclude returns
            // either a key of the tree or an empty string, which is never queued.
            for (const std::string &name : includedNames(tree.at(file)))
            {
                const std::string header = resolveInclude(tree, file, name);
                // emplace fails for a header already reached. The earlier entry must stay, as it
                // belongs to a chain at least as short.
                if (header.empty() || !cameFrom.emplace(header, file).second)
                {
                    continue;
                }
                if (std::find(std::begin(kWireHeaders), std::end(kWireHeaders), header) != std::end(kWireHeaders))
                {
                    // Leaves the loop over the includes, and a filled found then ends the outer
                    // loop as well. A file is thus reported once, however many ways lead to a wire
                    // header.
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
        // Goes back from the wire header to the start, putting each file in front. For Common.cpp
        // it steps to tools/common/PortOptions.h, prepends it, then meets the start and stops. The
        // start itself is added after the loop.
        for (std::string at = cameFrom.at(found); at != start; at = cameFrom.at(at))
        {
            chain = at + " -> " + chain;
        }
        reaches.push_back(start + " -> " + chain);
    }
    return reaches;
}

// Every source and header under `dirs`, keyed by its path from `root`.
SourceTree sourceTree(const fs::path &root, std::initializer_list<const char *> dirs)
{
    // Keys are relative to root with forward slashes, because resolveInclude and the prefix tests
    // compare them as plain strings. Unlike librarySources this walks into subdirectories, so
    // tests below a tool are loaded too.
    SourceTree tree;
    for (const char *dir : dirs)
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
    // These are the places where resolveInclude looks for headers. Leave one out and chains that
    // run through it end early, and the test would pass without having followed them.
    const SourceTree tree = sourceTree(fs::path(NAVRIX_SOURCE_ROOT), {"tools/navrix-flash", "tools/common", "bootloader/orvo/src/orvo"});
    ASSERT_TRUE(tree.count("tools/navrix-flash/Flasher.cpp")) << "navrix-flash's sources were not found";
    // findWireReaches compares exact paths. If these headers moved without kWireHeaders being
    // updated, no chain would ever match and the check below would pass for nothing.
    ASSERT_TRUE(tree.count(kWireHeaders[0]) && tree.count(kWireHeaders[1])) << "the wire headers moved";
    EXPECT_EQ(joined(findWireReaches(tree)), "");
}

TEST(LayersTest, AWireHeaderIsFoundThroughAnyChainOfIncludes)
{
    const std::string packets = "bootloader/orvo/src/orvo/Packets.h";
    // Covers a direct include, a bare name, a chain through tools/common and one that starts in a
    // tests directory. Clean.cpp and Clean.h use the library without touching a wire header and
    // must give no line.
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
    // The lines come in the key order of the tree, where capitals sort before small letters, so
    // Direct.cpp precedes tests/Deep_test.cpp. Deep.h stops at DataPacket.h, although that header
    // includes Packets.h too, because the first wire header ends the search.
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

// ---------------------------------------------------------------- the tools

// The programs beside the library keep their own rules, written in ARCHITECTURE.md
// under this heading: which library floors a tool's files may reach and which of
// the project's other headers they may include. simtarget must not share navrix's
// protocol tables, and the bench's hosts must not measure the library against
// itself; an include that slips in would otherwise go unnoticed.
const char kToolsHeading[] = "## What the tools may include";

// The cells of each body row of the first table under `heading`, trimmed.
std::vector<std::vector<std::string>> tableRows(const std::string &markdown, const std::string &heading)
{
    // Finds the heading and the table as parseFloors does, but hands back all the cells and leaves
    // their meaning to libraryLayers and parseToolRules.
    std::istringstream lines(markdown);
    std::string line;
    while (std::getline(lines, line) && line != heading)
    {
    }
    if (line != heading)
    {
        throw std::runtime_error("no heading \"" + heading + "\"");
    }
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;
    bool headerSeen = false;
    // Ends at the next section as well as at the end of the text, so a heading without a table
    // leaves rows empty and leads to the throw below.
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0)
    {
        if (line.rfind("|", 0) != 0)
        {
            if (inTable)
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
        std::vector<std::string> cells;
        // Drops the outer bars before splitting, since the first would otherwise yield an empty
        // cell in front. "| a | b |" becomes " a | b ", which splits into two cells.
        std::istringstream row(line.substr(1, line.find_last_of('|') - 1));
        std::string cell;
        while (std::getline(row, cell, '|'))
        {
            // A cell of blanks alone has no first character to keep and becomes an empty string.
            // libraryLayers relies on that to recognise a row that continues the layer above.
            const size_t first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos ? std::string()
                                                       : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    if (rows.empty())
    {
        throw std::runtime_error("no table under \"" + heading + "\"");
    }
    return rows;
}

std::vector<std::string> backticked(const std::string &text)
{
    // Takes anything between two backticks, unlike the pattern in parseFloors, because the tools'
    // table names paths such as "tools/sim/" besides plain stems.
    static const std::regex name("`([^`]+)`");
    std::vector<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    {
        names.push_back((*it)[1].str());
    }
    return names;
}

// A library file's stem -> the name of its layer (a row with an empty first cell
// stands in the layer above it).
std::map<std::string, std::string> libraryLayers(const std::string &markdown)
{
    // Several floors may share one layer. In kSmallTools, Protocol and utils stand in separate
    // rows, yet both map to "ground", the second through its empty first cell.
    std::map<std::string, std::string> layers;
    std::string layer;
    for (const std::vector<std::string> &row : tableRows(markdown, kRuleHeading))
    {
        if (!row.front().empty())
        {
            layer = row.front();
        }
        for (const std::string &stem : backticked(row.back()))
        {
            layers[stem] = layer;
        }
    }
    return layers;
}

// What the second cell of a tool's row allows. Ground goes by the layer name from libraryLayers,
// not by a floor number, so it covers every row of that layer.
enum class LibraryFloors
{
    Any,
    Ground,
    None,
    Listed // only the library files the rule names
};

// One row of the tools' table. A path is a plain prefix and need not be a directory:
// "tools/common/Fd" covers both Fd.h and Fd.cpp.
struct ToolRule
{
    std::vector<std::string> paths; // prefixes from the root, e.g. "tools/simtarget/"
    LibraryFloors floors;
    std::vector<std::string> libraryFiles; // stems, for Listed
    std::vector<std::string> others;       // stems of the project's other headers
};

std::vector<ToolRule> parseToolRules(const std::string &markdown)
{
    std::vector<ToolRule> rules;
    for (const std::vector<std::string> &row : tableRows(markdown, kToolsHeading))
    {
        // The three cells are read by index below, so a row with fewer must be stopped here.
        if (row.size() != 3)
        {
            throw std::runtime_error("a row of the tools' table without three cells");
        }
        // Keeps only the leading small letters, so that a row may explain itself: "ground, no
        // more" gives "ground". A cell that starts with a backtick gives an empty word and is
        // handled as a list.
        const std::string word = row[1].substr(0, row[1].find_first_not_of("abcdefghijklmnopqrstuvwxyz"));
        const std::map<std::string, LibraryFloors> words = {
            { "any", LibraryFloors::Any }, { "ground", LibraryFloors::Ground }, { "none", LibraryFloors::None }
        };
        const bool listed = row[1].rfind("`", 0) == 0;
        // A misspelt floor word, or a first cell without a backticked path, throws. Such a row
        // would otherwise be a rule that allows something unintended or matches no file.
        if ((!words.count(word) && !listed) || backticked(row[0]).empty())
        {
            throw std::runtime_error("a row of the tools' table that says no files or no floors: " + row[0]);
        }
        // words.at runs only when the cell is not a list, and the check above has then shown that
        // the word is known. A third cell saying "none" has no backticks and so becomes an empty
        // list.
        rules.push_back({ backticked(row[0]), listed ? LibraryFloors::Listed : words.at(word),
                          listed ? backticked(row[1]) : std::vector<std::string>(), backticked(row[2]) });
    }
    return rules;
}

// The files' own directory: "tools/<name>/".
std::string toolDirectory(const std::string &path)
{
    // The search starts behind "tools/", so the slash it finds closes the tool's name:
    // "tools/sim/src/Link.h" gives "tools/sim/". The path is expected to begin with "tools/".
    const size_t slash = path.find('/', std::string("tools/").size());
    return path.substr(0, slash + 1);
}

bool isToolTest(const std::string &path)
{
    // Starts one character early, on the slash that closes the tool's directory. Without that,
    // "/tests/" would not be found in "tools/sim/tests/rig.cpp", where it begins with that very
    // slash.
    return path.find("/tests/", toolDirectory(path).size() - 1) != std::string::npos;
}

// Where a tool's include names a file of the project, or empty for a system header:
// "orvo/X.h" in the library; a bare "X.h" beside the includer, in its tool's
// directory, in tools/common, crc, the test helpers or the library, the first that has it.
std::string resolveToolInclude(const SourceTree &tree, const std::string &from, const std::string &name)
{
    if (name.rfind("orvo/", 0) == 0)
    {
        // A prefixed name that the tree lacks comes back empty and is then treated like a system
        // header.
        return tree.count("bootloader/orvo/src/" + name) ? "bootloader/orvo/src/" + name : std::string();
    }
    // A tool's headers are looked for in its src directory: from tools/sim/tests/rig.cpp, "Link.h"
    // is tried in tools/sim/tests and then in tools/sim/src. The walk also passes through headers
    // outside tools/, which have no such directory, so own stays empty for them.
    const std::string own = from.rfind("tools/", 0) == 0 ? toolDirectory(from) : std::string();
    for (const std::string &candidate :
         { (fs::path(from).parent_path() / name).generic_string(), own + "src/" + name, "tools/common/" + name,
           "crc/" + name, "tests/support/" + name, "bootloader/orvo/src/orvo/" + name })
    {
        if (tree.count(candidate))
        {
            return candidate;
        }
    }
    return std::string();
}

bool isLibrary(const std::string &path)
{
    return path.rfind("bootloader/orvo/src/", 0) == 0;
}

std::string stemOf(const std::string &path)
{
    return fs::path(path).stem().string();
}

// The rule whose path is the longest prefix of `path`, or null.
const ToolRule *ruleFor(const std::vector<ToolRule> &rules, const std::string &path)
{
    // Lets a row for single files override one for their directory, wherever it stands in the
    // table. Of two equal prefixes the earlier row wins, because the comparison is strict. The
    // pointer refers into rules, which must outlive it and stay unchanged.
    const ToolRule *best = nullptr;
    size_t bestLength = 0;
    for (const ToolRule &rule : rules)
    {
        for (const std::string &prefix : rule.paths)
        {
            if (path.rfind(prefix, 0) == 0 && prefix.size() > bestLength)
            {
                best = &rule;
                bestLength = prefix.size();
            }
        }
    }
    return best;
}

bool floorAllowed(const ToolRule &rule, const std::map<std::string, std::string> &layers, const std::string &stem)
{
    // A stem found in no layer is refused under Ground, while Any lets it pass and Listed looks
    // only at the names in the rule. None matches no branch and so always gives false.
    const auto layer = layers.find(stem);
    return rule.floors == LibraryFloors::Any ||
           (rule.floors == LibraryFloors::Ground && layer != layers.end() && layer->second == "ground") ||
           (rule.floors == LibraryFloors::Listed &&
            std::find(rule.libraryFiles.begin(), rule.libraryFiles.end(), stem) != rule.libraryFiles.end());
}

// Every break of the tools' rules, one line each: a tool file (its tests apart) that
// includes another's header its rule does not name, or that reaches, directly or
// through other headers, a library file of a floor its rule does not allow.
std::vector<std::string> findToolBreaks(const std::vector<ToolRule> &rules,
                                        const std::map<std::string, std::string> &layers, const SourceTree &tree)
{
    std::vector<std::string> breaks;
    for (const auto &entry : tree)
    {
        const std::string &start = entry.first;
        // The tree also holds crc, the test helpers and the library. These are followed when a
        // tool includes them but have no rule of their own to be checked against.
        if (start.rfind("tools/", 0) != 0 || isToolTest(start))
        {
            continue;
        }
        const ToolRule *rule = ruleFor(rules, start);
        if (rule == nullptr)
        {
            breaks.push_back(start + " has no rule");
            continue;
        }
        for (const std::string &name : includedNames(entry.second))
        {
            const std::string header = resolveToolInclude(tree, start, name);
            // Looks at direct includes only. Library headers are left to the walk below, which
            // judges them by floor, and anything in the tool's own directory is free. So
            // tools/common/Fd.h may include Ports.h by this check, and only the walk notices that
            // Ports.h leads into the library.
            if (!header.empty() && !isLibrary(header) && header.rfind(toolDirectory(start), 0) != 0 &&
                std::find(rule->others.begin(), rule->others.end(), stemOf(header)) == rule->others.end())
            {
                breaks.push_back(start + " includes " + header + ", which its rule does not name");
            }
        }
        std::map<std::string, std::string> cameFrom{ { start, std::string() } };
        std::queue<std::string> next;
        next.push(start);
        // Unlike findWireReaches this runs until the queue is empty, so each forbidden library
        // header reached gets a line of its own.
        while (!next.empty())
        {
            const std::string file = next.front();
            next.pop();
            for (const std::string &name : includedNames(tree.at(file)))
            {
                const std::string header = resolveToolInclude(tree, file, name);
                if (header.empty() || !cameFrom.emplace(header, file).second)
                {
                    continue;
                }
                // The rule applied is that of the starting file all along the chain.
                // tools/common/Ports may use any floor, but a tool that includes Ports.h still
                // answers for what it brings in.
                if (isLibrary(header) && !floorAllowed(*rule, layers, stemOf(header)))
                {
                    std::string chain = header;
                    // cameFrom leads back from the file that included the header to the start.
                    // When the start includes it directly the loop does not run and the chain is
                    // the header alone.
                    for (std::string at = file; at != start; at = cameFrom.at(at))
                    {
                        chain = at + " -> " + chain;
                    }
                    breaks.push_back(start + " -> " + chain + ", a library floor its rule does not allow");
                    // A refused header is not followed further. A sim file that reaches
                    // Packetizer.h is reported for that one and not again for the Protocol.h and
                    // utils.h behind it.
                    continue;
                }
                // Allowed library headers are queued too, since one of them may include a header
                // from a floor that the rule does not allow.
                next.push(header);
            }
        }
    }
    return breaks;
}

TEST(LayersTest, EachToolIncludesOnlyWhatArchitectureAllowsIt)
{
    const fs::path root(NAVRIX_SOURCE_ROOT);
    const std::string markdown = readFile(root / "ARCHITECTURE.md");
    const std::vector<ToolRule> rules = parseToolRules(markdown);
    const std::map<std::string, std::string> layers = libraryLayers(markdown);
    // Must cover the directories that resolveToolInclude searches, because a header missing from
    // the tree is taken for a system header and passes.
    const SourceTree tree = sourceTree(root, {"tools", "crc", "tests/support", "bootloader/orvo/src/orvo"});

    ASSERT_TRUE(tree.count("tools/simtarget/src/FramingEngine.cpp")) << "the tools' sources were not found";
    // floorAllowed compares with the literal word "ground". Should the layer be renamed in
    // ARCHITECTURE.md, this says so directly, before every tool with a ground rule is reported.
    // at() throws if the table does not name Protocol at all.
    ASSERT_EQ(layers.at("Protocol"), "ground");
    EXPECT_EQ(joined(findToolBreaks(rules, layers, tree)), "");
    // Every path of the table is still there.
    for (const ToolRule &rule : rules)
    {
        for (const std::string &prefix : rule.paths)
        {
            // A prefix that matches no file belongs to a tool that was moved or removed, and its
            // rule would otherwise linger without checking anything.
            const bool present = std::any_of(tree.begin(), tree.end(), [&](const SourceTree::value_type &file) {
                return file.first.rfind(prefix, 0) == 0;
            });
            EXPECT_TRUE(present) << prefix << " is in the tools' table but not in the tree";
        }
    }
}

// Both tables in one small document, shared by the two tests below. It has a row for each kind of
// LibraryFloors, a floor word with further text behind it, and two rows for single files in
// tools/common.
const char kSmallTools[] = "## The dependency rule\n"
                           "\n"
                           "| layer | files |\n"
                           "|---|---|\n"
                           "| framing | `Packetizer` |\n"
                           "| ground | `Protocol` |\n"
                           "| | `utils` |\n"
                           "\n"
                           "## What the tools may include\n"
                           "\n"
                           "| files | library floors | other headers |\n"
                           "|---|---|---|\n"
                           "| `tools/sim/` | none | `crc16` `Fd` |\n"
                           "| `tools/bench/` | ground, no more | none |\n"
                           "| `tools/common/Ports` | any | none |\n"
                           "| `tools/common/Fd` | none | none |\n"
                           "| `tools/proxy/` | `utils` | none |\n";

TEST(LayersTest, ReadsTheToolsRulesAndTheLibraryLayers)
{
    const std::vector<ToolRule> rules = parseToolRules(kSmallTools);
    // An ASSERT, because the lines below index into rules and would read past its end if rows were
    // missing.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].paths, std::vector<std::string>{ "tools/sim/" });
    EXPECT_EQ(rules[0].floors, LibraryFloors::None);
    EXPECT_EQ(rules[0].others, (std::vector<std::string>{ "crc16", "Fd" }));
    EXPECT_EQ(rules[1].floors, LibraryFloors::Ground);
    EXPECT_TRUE(rules[1].others.empty());
    EXPECT_EQ(rules[2].floors, LibraryFloors::Any);
    EXPECT_EQ(rules[4].floors, LibraryFloors::Listed);
    EXPECT_EQ(rules[4].libraryFiles, std::vector<std::string>{ "utils" });
    EXPECT_EQ(libraryLayers(kSmallTools),
              (std::map<std::string, std::string>{
                  { "Packetizer", "framing" }, { "Protocol", "ground" }, { "utils", "ground" } }));
    // "some" is neither a floor word nor a backticked list, so the row must be refused and not
    // read as "none".
    const char unknownFloors[] = "## What the tools may include\n\n| a | b | c |\n|---|---|---|\n"
                                 "| `tools/x/` | some | none |\n";
    EXPECT_THROW(parseToolRules(unknownFloors), std::runtime_error);
    EXPECT_THROW(parseToolRules("## Another heading\n"), std::runtime_error);
}

// Like BreakCase, but with a whole tree, since a break may run through several headers.
struct ToolCase
{
    const char *what;
    SourceTree files; // added to the base tree
    std::vector<std::string> breaks;
};

TEST(LayersTest, FindsEveryToolIncludeItsRuleDoesNotAllow)
{
    const std::vector<ToolRule> rules = parseToolRules(kSmallTools);
    const std::map<std::string, std::string> layers = libraryLayers(kSmallTools);
    // Headers that the cases include without having to repeat them. They are checked along with
    // each case, so by themselves they must break no rule: Ports.h reaches Packetizer.h, which its
    // row allows with "any".
    const SourceTree base = {
        { "bootloader/orvo/src/orvo/Packetizer.h", "#include \"orvo/Protocol.h\"\n" },
        { "bootloader/orvo/src/orvo/Protocol.h", "#include \"orvo/utils.h\"\n" },
        { "bootloader/orvo/src/orvo/utils.h", "" },
        { "crc/crc16.h", "" },
        { "tools/common/Fd.h", "#include <unistd.h>\n" },
        { "tools/common/Ports.h", "#include \"orvo/Packetizer.h\"\n" },
        { "tests/support/Process.h", "" },
    };
    // Expected lines follow the key order of the tree, so "tools/bench/" comes before
    // "tools/common/" and "tools/sim/". In the case that replaces Fd.h, that header is reported
    // for itself as well as in the chain from Link.cpp.
    const ToolCase cases[] = {
        { "own files, named others, system headers and allowed floors are fine",
          { { "tools/sim/src/Link.h", "#include \"Fd.h\"\n" },
            { "tools/sim/src/Link.cpp", "#include \"Link.h\"\n#include \"crc16.h\"\n#include <vector>\n" },
            { "tools/bench/host.cpp", "#include \"orvo/Protocol.h\"\n#include <orvo/utils.h>\n" },
            { "tools/common/Ports.cpp", "#include \"Ports.h\"\n#include \"orvo/Packetizer.h\"\n" },
            { "tools/proxy/lane.cpp", "#include \"orvo/utils.h\"\n" } },
          {} },
        { "a library file the rule does not list, though it stands on a listed one's floor",
          { { "tools/proxy/lane.cpp", "#include \"orvo/Protocol.h\"\n" } },
          { "tools/proxy/lane.cpp -> bootloader/orvo/src/orvo/Protocol.h, a library floor its rule does not allow" } },
        { "a library header where none is allowed", { { "tools/sim/src/Server.cpp", "#include \"orvo/utils.h\"\n" } },
          { "tools/sim/src/Server.cpp -> bootloader/orvo/src/orvo/utils.h, a library floor its rule does not allow" } },
        { "a floor above the ground, even through a header of the project",
          { { "tools/bench/host.cpp", "#include \"orvo/Packetizer.h\"\n" },
            { "tools/common/Fd.h", "#include \"Ports.h\"\n" },
            { "tools/sim/src/Link.cpp", "  #  include \"Fd.h\"\n" } },
          { "tools/bench/host.cpp -> bootloader/orvo/src/orvo/Packetizer.h, a library floor its rule does not allow",
            "tools/common/Fd.h -> tools/common/Ports.h -> bootloader/orvo/src/orvo/Packetizer.h, a library floor its "
            "rule does not allow",
            "tools/sim/src/Link.cpp -> tools/common/Fd.h -> tools/common/Ports.h -> "
            "bootloader/orvo/src/orvo/Packetizer.h, a library floor its rule does not allow" } },
        { "a bare name of a library file counts too", { { "tools/sim/src/Bare.cpp", "#include \"Protocol.h\"\n" } },
          { "tools/sim/src/Bare.cpp -> bootloader/orvo/src/orvo/Protocol.h, a library floor its rule does not "
            "allow" } },
        { "another header the rule does not name", { { "tools/bench/host.cpp", "#include \"Process.h\"\n" } },
          { "tools/bench/host.cpp includes tests/support/Process.h, which its rule does not name" } },
        { "a tool's tests stand outside the rule",
          { { "tools/sim/tests/rig.cpp", "#include \"Process.h\"\n#include \"orvo/Packetizer.h\"\n" } },
          {} },
        { "a tool file no row covers", { { "tools/other/main.cpp", "" } }, { "tools/other/main.cpp has no rule" } },
    };
    for (const ToolCase &c : cases)
    {
        SourceTree tree = c.files;
        // insert leaves existing keys alone, so a case's own version of a file, such as its Fd.h,
        // wins over the one in base. Starting from base and inserting the case would lose it.
        tree.insert(base.begin(), base.end());
        EXPECT_EQ(findToolBreaks(rules, layers, tree), c.breaks) << c.what;
    }
}
} // namespace
