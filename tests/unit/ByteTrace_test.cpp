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

// A frame's CRC over a secret is hidden only where the frame's payload follows it, so
// the same two bytes elsewhere stay shown, and it ends with its scope as a secret does.
TEST(ByteTrace, ACheckOverASecretIsHiddenOnlyBeforeItsPayload)
{
    const bytes_t key = {0xF7, 0xE1, 0xC3, 0xA5};
    const bytes_t crc = {0x3B, 0x9D};
    const bytes_t payload = {0x06, 0x00, 0xF7, 0xE1, 0xC3, 0xA5};
    const bytes_t frame = {0x5A, 0xA4, 0x06, 0x00, 0x3B, 0x9D, 0x06, 0x00, 0xF7, 0xE1, 0xC3, 0xA5};
    const SecretBytes secret(key.data(), key.size());
    EXPECT_TRUE(holds_secret(payload.data(), payload.size()));
    EXPECT_FALSE(holds_secret(crc.data(), crc.size()));
    EXPECT_EQ("[5a a4 06 00 3b 9d 06 00 ** ** ** **]\n", traced(frame)) << "no check declared yet";
    {
        const SecretCheck check(crc.data(), crc.size(), payload.data(), payload.size());
        EXPECT_FALSE(holds_secret(crc.data(), crc.size())) << "a check is no secret of its own";
        EXPECT_EQ("[5a a4 06 00 ** ** 06 00 ** ** ** **]\n", traced(frame));
        EXPECT_EQ("[3b 9d 5a a1]\n", traced({0x3B, 0x9D, 0x5A, 0xA1})) << "the same bytes without the payload";
        EXPECT_EQ("[3b 9d 06 00 f7 e1 c3]\n", traced({0x3B, 0x9D, 0x06, 0x00, 0xF7, 0xE1, 0xC3}))
            << "the payload cut short";
    }
    EXPECT_EQ("[5a a4 06 00 3b 9d 06 00 ** ** ** **]\n", traced(frame)) << "the check ended with its scope";
}

TEST(ByteTrace, TheFirstLineThatHidesACheckSaysWhyOnce)
{
    const bytes_t key = {0x11, 0x22};
    const bytes_t crc = {0x33, 0x44};
    const bytes_t frame = {0x33, 0x44, 0x11, 0x22};
    const std::string note = "(the CRC of a frame that carries a secret is shown as ** too: it is computed over the "
                             "secret)\n";
    EXPECT_EQ(note, kHiddenCheckNote);
    LogCapture log(Logger::kDebug2);
    const SecretBytes secret(key.data(), key.size());
    trace_bytes("[", frame.data(), frame.size(), "]\n");
    EXPECT_EQ("[33 44 ** **]\n", log.text()) << "a secret alone needs no note";
    for (int round = 0; round < 2; ++round)
    {
        // Each frame's check is explained with its first line, not again on a resend.
        const SecretCheck check(crc.data(), crc.size(), key.data(), key.size());
        log.clear();
        trace_bytes("[", frame.data(), frame.size(), "]\n");
        trace_bytes("[", frame.data(), frame.size(), "]\n");
        trace_bytes("<", bytes_t{0x5A, 0xA1}.data(), 2, ">\n");
        EXPECT_EQ("[** ** ** **]\n" + note + "[** ** ** **]\n<5a a1>\n", log.text()) << "round " << round;
    }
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
