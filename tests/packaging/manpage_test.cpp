// navrix(1) describes exactly the commands of the command table, one item each.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Process.h"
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
} // namespace
