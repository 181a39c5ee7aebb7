// The option parser with the tool's own option table on arbitrary argument words
// (the input cut at NUL bytes), parsed to the end as the driver would, going on
// past every bad option. Each answer must be an option of the table or an error
// code, each value must point into the words, and parsing must end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "NavrixOptions.h"
#include "orvo/options.h"

namespace
{
// Takes every character, so the parser's messages are formatted but go nowhere.
class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        (void)s;
        return n;
    }
};

bool isTableOption(int code)
{
    for (const char *const *entry = k_optionsDefinition; *entry != nullptr; ++entry)
    {
        const OptionSpec spec(*entry);
        if (code == static_cast<signed char>(spec.OptChar()))
        {
            return true;
        }
    }
    return false;
}

bool pointsIntoWords(const char *value, const std::vector<std::string> &words)
{
    for (const std::string &word : words)
    {
        // The terminating NUL counts: an option at the end of its word has an empty value.
        if (value >= word.c_str() && value <= word.c_str() + word.size())
        {
            return true;
        }
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NullBuffer s_null;
    static std::streambuf *const s_stderr = std::cerr.rdbuf(&s_null);
    (void)s_stderr;

    const std::vector<std::string> words = fuzzing::splitWords(data, size, [](uint8_t byte) { return byte == 0; });
    std::vector<const char *> argv;
    for (const std::string &word : words)
    {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);

    Options options("navrix", k_optionsDefinition);
    OptArgvIter iter(static_cast<int>(words.size()), argv.data());
    // Each call consumes a word or a character of a cluster, or ends the options.
    const size_t maxCalls = size + words.size() + 2;
    size_t calls = 0;
    for (;;)
    {
        const char *value = nullptr;
        const int code = options(iter, value);
        if (++calls > maxCalls || iter.index() > static_cast<int>(words.size()))
        {
            std::abort();
        }
        if (code == Options::EndOfOptions)
        {
            // The driver would take the rest as the command; parsing goes on after the
            // next word instead, so that every word is also tried as an option.
            if (iter.curr() == nullptr)
            {
                break;
            }
            iter.next();
            continue;
        }
        if (code != Options::UnmatchedShortOption && code != Options::UnmatchedLongOption &&
            code != Options::AmbiguousLongOption && !isTableOption(code))
        {
            std::abort();
        }
        if (value != nullptr && !pointsIntoWords(value, words))
        {
            std::abort();
        }
    }
    return 0;
}
