// The command factory on arbitrary command words (the input cut at NUL bytes and
// blanks): a command built from exactly the words given, or null; never an
// exception. The command is destroyed unsent. The number reader every command
// uses is tried on each word as well.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "orvo/Command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::discardLog(Logger::kDebug2);
    const orvo::string_vector_t words =
        fuzzing::splitWords(data, size, [](uint8_t byte) { return byte == 0 || byte == ' '; });

    std::unique_ptr<orvo::Command> command(orvo::Command::create(&words));
    if (command && (command->getName() != words[0] || command->getArgCount() != words.size()))
    {
        std::abort();
    }

    for (const std::string &word : words)
    {
        const uint32_t untouched = 0xDEADBEEF;
        uint32_t value = untouched;
        const bool isNumber = orvo::Command::parseNumber(word, value);
        if (isNumber ? !std::isdigit(static_cast<unsigned char>(word[0])) : value != untouched)
        {
            std::abort();
        }
    }
    return 0;
}
