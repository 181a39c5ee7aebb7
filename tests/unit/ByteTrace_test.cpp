#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "orvo/ByteTrace.h"

using namespace orvo;
using testsupport::LogCapture;

namespace
{
typedef std::vector<uint8_t> bytes_t;

std::string traced(const bytes_t &bytes)
{
    return trace_text("[", bytes.data(), bytes.size(), "]\n");
}

TEST(ByteTrace, SpellsEveryByteBetweenItsMarks)
{
    EXPECT_EQ("[5a a6 00 ff]\n", traced({0x5A, 0xA6, 0x00, 0xFF}));
    EXPECT_EQ("[]\n", traced({}));
    EXPECT_EQ("<01>\n", trace_text("<", bytes_t{0x01}.data(), 1, ">\n"));
}

TEST(ByteTrace, MasksASecretWhereverItAppearsAndOnlyWhileItLives)
{
    const bytes_t key = {0xF7, 0xE1, 0xC3, 0xA5};
    struct Case
    {
        const char *name;
        bytes_t bytes;
        const char *trace;
    };
    const Case cases[] = {
        {"in the middle", {0x5A, 0xF7, 0xE1, 0xC3, 0xA5, 0x01}, "[5a ** ** ** ** 01]\n"},
        {"at the start", {0xF7, 0xE1, 0xC3, 0xA5, 0x01}, "[** ** ** ** 01]\n"},
        {"at the end", {0x01, 0xF7, 0xE1, 0xC3, 0xA5}, "[01 ** ** ** **]\n"},
        {"twice", {0xF7, 0xE1, 0xC3, 0xA5, 0xF7, 0xE1, 0xC3, 0xA5}, "[** ** ** ** ** ** ** **]\n"},
        // Part of the key is no key: the bytes around it are not hidden.
        {"only a part", {0xF7, 0xE1, 0xC3, 0x00}, "[f7 e1 c3 00]\n"},
        {"cut short by the end", {0x00, 0xF7, 0xE1, 0xC3}, "[00 f7 e1 c3]\n"},
    };
    {
        const SecretBytes secret(key.data(), key.size());
        for (const Case &c : cases)
        {
            EXPECT_EQ(c.trace, traced(c.bytes)) << c.name;
        }
    }
    EXPECT_EQ("[5a f7 e1 c3 a5 01]\n", traced(cases[0].bytes)) << "the secret ended with its scope";
}

TEST(ByteTrace, SeveralSecretsAreMaskedTogetherAndEndIndependently)
{
    const bytes_t first = {0x11, 0x22}, second = {0x33, 0x44};
    const bytes_t line = {0x11, 0x22, 0x00, 0x33, 0x44};
    std::unique_ptr<SecretBytes> a(new SecretBytes(first.data(), first.size()));
    {
        const SecretBytes b(second.data(), second.size());
        EXPECT_EQ("[** ** 00 ** **]\n", traced(line));
    }
    EXPECT_EQ("[** ** 00 33 44]\n", traced(line));
    a.reset();
    EXPECT_EQ("[11 22 00 33 44]\n", traced(line));
}

TEST(ByteTrace, IsLoggedOnlyAtDebug2)
{
    const bytes_t bytes = {0x5A, 0xA1};
    for (Logger::log_level_t level : {Logger::kDebug2, Logger::kDebug, Logger::kInfo})
    {
        LogCapture log(level);
        trace_bytes("[", bytes.data(), bytes.size(), "]\n");
        EXPECT_EQ(level == Logger::kDebug2 ? "[5a a1]\n" : "", log.text()) << level;
    }
}
} // namespace
