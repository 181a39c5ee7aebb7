// Looks into the text a program printed or a simulated target logged.
#ifndef NAVRIX_TESTS_TESTTEXT_H
#define NAVRIX_TESTS_TESTTEXT_H

#include <cstddef>
#include <string>

namespace testsupport
{
inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// How often `part` stands in `text`, overlaps included.
inline size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++n;
    }
    return n;
}
} // namespace testsupport

#endif
