/*
 * Turns argument lists into ProxyOptions and checks the fields, the defaults and the refusals. The
 * lists hold only the arguments, without a program name. A refusal is a std::invalid_argument
 * exception, so a caller gets either complete options or none.
 */
#include "ProxyOptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace faultproxy
{
namespace
{
TEST(ProxyOptions, ReadsAFullCommandLine)
{
    // Numbers may be decimal or hexadecimal, even within one list: "5,0x10" gives the offsets 5
    // and 16. A rate and listed offsets may be given together.
    const ProxyOptions options =
        parseProxyOptions({"--target", "/dev/pts/9", "--log", "p.log", "--kind", "insert", "--direction", "to-host",
                           "--rate", "0.0002", "--at", "5,0x10", "--seed", "42", "--insert-byte", "0x5a"});
    EXPECT_EQ(options.targetPath, "/dev/pts/9");
    EXPECT_EQ(options.logFile, "p.log");
    EXPECT_EQ(options.faults.kind, FaultKind::Insert);
    EXPECT_FALSE(options.faults.toTarget);
    EXPECT_TRUE(options.faults.toHost);
    EXPECT_DOUBLE_EQ(options.faults.rate, 0.0002);
    EXPECT_EQ(options.faults.offsets, (std::vector<uint64_t>{5, 16}));
    EXPECT_EQ(options.faults.seed, 42u);
    EXPECT_EQ(options.faults.insertByte, std::optional<uint8_t>(0x5A));
}

TEST(ProxyOptions, APlainRelayNeedsOnlyTheTarget)
{
    const ProxyOptions options = parseProxyOptions({"--target", "/dev/pts/1"});
    EXPECT_EQ(options.faults.kind, FaultKind::None);
    // Without --direction both directions are on, while --direction to-host above switches the
    // other one off.
    EXPECT_TRUE(options.faults.toTarget && options.faults.toHost);
}

TEST(ProxyOptions, RefusesWhatItCannotCarryOut)
{
    // Most rows hold a bad or missing word, but the second and third are refused for their
    // combination: a kind with neither --rate nor --at would never strike, and a rate without a
    // kind has nothing to apply.
    const std::vector<std::vector<std::string>> table = {
        {"--kind", "flip", "--rate", "0.1"},
        {"--target", "p", "--kind", "flip"},
        {"--target", "p", "--rate", "0.1"},
        {"--target", "p", "--kind", "smash", "--rate", "0.1"},
        {"--target", "p", "--kind", "flip", "--rate", "1.5"},
        {"--target", "p", "--kind", "flip", "--rate", "-0.1"},
        {"--target", "p", "--kind", "flip", "--at", "3,x"},
        {"--target", "p", "--kind", "flip", "--at", "3", "--direction", "sideways"},
        {"--target", "p", "--kind", "insert", "--at", "3", "--insert-byte", "256"},
        {"--target", "p", "--seed"},
        {"--target", "p", "--frobnicate", "1"},
    };
    for (const std::vector<std::string> &arguments : table)
    {
        std::string line;
        for (const std::string &word : arguments)
        {
            line += word + " ";
        }
        // The joined words serve only to show which row was accepted by mistake.
        EXPECT_THROW(parseProxyOptions(arguments), std::invalid_argument) << line;
    }
}
} // namespace
} // namespace faultproxy
