// navrix(1) describes exactly the commands of the command table, one item each;
// navrix-flash(1) the formats and extensions of the image-format table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "orvo/FirmwareImage.h"
#include "orvo/Protocol.h"

namespace
{
// The plain text of a troff word: \- as -, without quotes.
std::string plainWord(std::string word)
{
    std::string text;
    for (size_t i = 0; i < word.size(); ++i)
    {
        if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '-')
        {
            text += '-';
            ++i;
        }
        else if (word[i] != '"')
        {
            text += word[i];
        }
    }
    return text;
}

// The first word of every item tag (.TP or .TQ, then a font macro) in one section.
std::set<std::string> itemTags(const std::string &page, const std::string &section)
{
    std::istringstream lines(page);
    std::set<std::string> tags;
    std::string line;
    bool inside = false;
    bool tagNext = false;
    while (std::getline(lines, line))
    {
        if (line.rfind(".SH ", 0) == 0)
        {
            inside = line == ".SH " + section;
            continue;
        }
        if (!inside)
        {
            continue;
        }
        if (tagNext && (line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0 || line.rfind(".BR ", 0) == 0))
        {
            std::istringstream words(line);
            std::string macro, first;
            words >> macro >> first;
            tags.insert(plainWord(first));
        }
        tagNext = line == ".TP" || line == ".TQ";
    }
    return tags;
}

TEST(ManPage, NavrixDescribesEveryCommandOfTheTableAndNoOther)
{
    const std::string page = testsupport::readFile(NAVRIX_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    std::set<std::string> names;
    for (const orvo::cmd_t &command : orvo::kCommands)
    {
        names.insert(command.name);
    }
    EXPECT_EQ(itemTags(page, "COMMANDS"), names);
}
// The words of the --format item's tag in navrix-flash(1), each set in bold: \fBword\fR.
std::vector<std::string> formatItemWords(const std::string &page)
{
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind(".BR \\-\\-format ", 0) != 0)
        {
            continue;
        }
        std::vector<std::string> words;
        size_t start = 0;
        while ((start = line.find("\\fB", start)) != std::string::npos)
        {
            const size_t end = line.find("\\fR", start);
            words.push_back(line.substr(start + 3, end - start - 3));
            start = end;
        }
        return words;
    }
    return {};
}

TEST(ManPage, NavrixFlashNamesTheFormatsOfTheImageFormatTable)
{
    const std::string page = testsupport::readFile(NAVRIX_FLASH_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(formatItemWords(page), orvo::formatWords());
}

// Every list of format words set in bold after --format on one line
// (\-\-format \fBa\fR|\fBb\fR), in the page's order.
std::vector<std::vector<std::string>> formatWordLists(const std::string &page)
{
    std::vector<std::vector<std::string>> lists;
    std::istringstream lines(page);
    std::string line;
    const std::string option = "\\-\\-format ";
    while (std::getline(lines, line))
    {
        const size_t found = line.find(option);
        if (found == std::string::npos)
        {
            continue;
        }
        size_t at = line.find_first_not_of("\" ", found + option.size());
        std::vector<std::string> words;
        while (at != std::string::npos && line.compare(at, 3, "\\fB") == 0)
        {
            const size_t end = line.find("\\fR", at);
            if (end == std::string::npos)
            {
                break;
            }
            words.push_back(line.substr(at + 3, end - at - 3));
            at = end + 3;
            at = (at < line.size() && line[at] == '|') ? at + 1 : std::string::npos;
        }
        if (!words.empty())
        {
            lists.push_back(words);
        }
    }
    return lists;
}

// The page's text from `marker` to the next `close`, its lines joined with blanks
// and the zero-width escapes gone.
std::string textAfter(const std::string &page, const std::string &marker, char close)
{
    const size_t start = page.find(marker);
    if (start == std::string::npos)
    {
        return std::string();
    }
    std::string text = page.substr(start + marker.size(), page.find(close, start) - start - marker.size());
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (size_t at = text.find("\\&"); at != std::string::npos; at = text.find("\\&"))
    {
        text.erase(at, 2);
    }
    return text;
}

// The format item lists every word of the table, the --read item those with a writer.
TEST(ManPage, NavrixFlashListsTheFormatsOfTheTableThatEachRunTakes)
{
    const std::string page = testsupport::readFile(NAVRIX_FLASH_MAN_PAGE);
    const std::vector<std::vector<std::string>> expected = {orvo::formatWords(), orvo::writableFormatWords()};
    EXPECT_EQ(formatWordLists(page), expected);
}

// "(.hex, .ihex; .srec, ...)": each format's extensions in the table's order.
TEST(ManPage, NavrixFlashNamesTheExtensionsOfTheImageFormatTable)
{
    const std::string page = testsupport::readFile(NAVRIX_FLASH_MAN_PAGE);
    std::string expected;
    for (const orvo::ImageFormatRow &row : orvo::imageFormats())
    {
        for (size_t i = 0; i < row.extensions.size(); ++i)
        {
            expected += (i == 0 ? (expected.empty() ? "" : "; ") : ", ") + row.extensions[i];
        }
    }
    std::string named = textAfter(page, "name ends in, in any case (", ')');
    for (size_t at = named.find("  "); at != std::string::npos; at = named.find("  "))
    {
        named.erase(at, 1);
    }
    EXPECT_EQ(named, expected);
}
} // namespace
