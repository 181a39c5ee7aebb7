// The command line: values reach the settings, and mistakes are refused.
#include "Options.h"
#include "PacedLink.h"

#include <gtest/gtest.h>

using namespace simtarget;

namespace
{
// The words go in without a program name, so the first element is already an option. A plain
// vector parameter lets each test pass a braced list of literals.
SimOptions parse(std::vector<std::string> words)
{
    return parseOptions(words);
}
} // namespace

TEST(Options, ValuesReachTheSettings)
{
    // Values are given in both forms, as the next word (--can vcan0) and after an equals sign
    // (--node=0x805), and numbers in both hex and decimal. --property appears three times, and
    // each use must add its own entry rather than replace the one before.
    SimOptions options = parse({"--can", "vcan0", "--node=0x805", "--state", "/tmp/s", "--log", "e.log", "--key",
                                "0011223344556677", "--property", "7=0x1ffff", "--property", "18=0x1,0x2,0x3",
                                "--property", "1=", "--property-count", "25=9", "--flash", "0x10000,0x20000,0x800",
                                "--protect", "0x10000,0", "--nak-frame", "2", "--end-read-early", "0", "--baud",
                                "115200", "--no-spin", "--secure", "--wrong-tag"});
    EXPECT_EQ(options.transport, SimOptions::Transport::Can);
    EXPECT_EQ(options.canInterface, "vcan0");
    EXPECT_EQ(options.nodeId, 0x805u);
    EXPECT_EQ(options.stateDirectory, "/tmp/s");
    EXPECT_EQ(options.logFile, "e.log");
    // The sixteen hex digits are split in the middle, with the first eight as the high-order word:
    // 00112233 goes to keyWord1 and 44556677 to keyWord2.
    EXPECT_EQ(options.target.keyWord1, 0x00112233u);
    EXPECT_EQ(options.target.keyWord2, 0x44556677u);
    EXPECT_EQ(options.target.propertyValues.at(7), (std::vector<uint32_t>{0x1FFFF}));
    EXPECT_EQ(options.target.propertyValues.at(18), (std::vector<uint32_t>{1, 2, 3}));
    // "1=" must leave an entry that holds an empty list. at() throws when the key is absent, so
    // this also tells an empty value from a property that was never set.
    EXPECT_TRUE(options.target.propertyValues.at(1).empty());
    // The count is kept apart from the values: property 25 has a count here although no --property
    // names it.
    EXPECT_EQ(options.target.propertyCounts.at(25), 9u);
    EXPECT_EQ(options.target.flash.start, 0x10000u);
    EXPECT_EQ(options.target.flash.size, 0x20000u);
    EXPECT_EQ(options.target.sectorSize, 0x800u);
    // A size of zero is accepted and must be stored as given, not replaced by the default
    // protected range.
    EXPECT_EQ(options.target.protectedFlash.size, 0u);
    EXPECT_EQ(options.faults.nakFrame, 2u);
    // Zero is a valid value here, while --nak-frame refuses it (see the refused cases below).
    EXPECT_EQ(options.faults.endReadEarly, 0u);
    EXPECT_EQ(options.faults.baud, 115200u);
    EXPECT_TRUE(options.faults.noSpin);
    EXPECT_TRUE(options.target.startSecure);
    EXPECT_TRUE(options.faults.wrongTag);
}

TEST(Options, ProtectedSectorsFollowTheFlashUnlessGiven)
{
    // With --flash alone, the protected range starts where the flash starts and spans 0x4000
    // bytes, which is eight of the 0x800-byte sectors given here.
    SimOptions moved = parseOptions({"--pty", "--state", "s", "--flash", "0x10000000,0x20000,0x800"});
    EXPECT_EQ(moved.target.protectedFlash.start, 0x10000000u);
    EXPECT_EQ(moved.target.protectedFlash.size, 0x4000u);
    // --protect comes before --flash on purpose: the later option must not put the default range
    // back over the one already given.
    SimOptions given = parseOptions({"--pty", "--state", "s", "--protect", "0x10001000,0x800", "--flash",
                                     "0x10000000,0x20000,0x800"});
    EXPECT_EQ(given.target.protectedFlash.start, 0x10001000u);
    EXPECT_EQ(given.target.protectedFlash.size, 0x800u);
}

TEST(Options, DeviceTakesAnOptionalSpeed)
{
    SimOptions plain = parse({"--device", "/dev/ttyS1", "--state", "s"});
    EXPECT_EQ(plain.devicePath, "/dev/ttyS1");
    // A speed of 0 stands for no speed given after the path.
    EXPECT_EQ(plain.deviceSpeed, 0u);
    SimOptions fast = parse({"--device=/dev/ttyUSB0,921600", "--state", "s"});
    EXPECT_EQ(fast.devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(fast.deviceSpeed, 921600u);
}

TEST(Options, AdapterFaultsReachTheAdapterSettings)
{
    SimOptions plain = parse({"--pty", "--state", "s"});
    EXPECT_FALSE(plain.adapter.enabled);
    // An --adapter-bad-status entry has an equals sign of its own, so in
    // --adapter-bad-status=0x04=0x7e only the first one ends the option name; the rest, 0x04=0x7e,
    // becomes key 0x04 and value 0x7E.
    SimOptions options = parse({"--device", "/dev/ttyS1", "--state", "s", "--adapter", "--adapter-wrong-mode", "spi",
                                "--adapter-wrong-mode", "bitbang=BBI", "--adapter-bad-status", "0x20=0",
                                "--adapter-bad-status=0x04=0x7e", "--adapter-silent-from", "5",
                                "--adapter-short-read", "3"});
    EXPECT_TRUE(options.adapter.enabled);
    // A mode named without a reply, such as spi, gets the reply SPI0, while bitbang=BBI brings its
    // own. Comparing whole maps also shows that no other mode was added.
    EXPECT_EQ(options.adapter.modeReplies, (std::map<AdapterMode, std::string>{{AdapterMode::BitBang, "BBI"},
                                                                               {AdapterMode::Spi, "SPI0"}}));
    EXPECT_EQ(options.adapter.badStatus, (std::map<uint8_t, uint8_t>{{0x04, 0x7E}, {0x20, 0x00}}));
    EXPECT_EQ(options.adapter.silentFrom, 5u);
    EXPECT_EQ(options.adapter.shortReadFrom, 3u);
}

TEST(Options, HelpNeedsNothingElse)
{
    // Neither a transport nor --state is given, and leaving out either one is otherwise refused.
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(Options, TheGadgetTakesTheUsbIdentityOfTheUhidBoard)
{
    // The two USB ids are split at the colon, vendor first.
    SimOptions options = parse({"--gadget", "--state", "s", "--usb-ids", "0x1209:0x0002", "--usb-serial", "G-7",
                                "--usb-manufacturer", "m", "--usb-product", "p", "--unplug-after", "9"});
    EXPECT_EQ(SimOptions::Transport::Gadget, options.transport);
    EXPECT_EQ(0x1209, options.usbVendorId);
    EXPECT_EQ(0x0002, options.usbProductId);
    EXPECT_EQ("G-7", options.usbSerial);
    EXPECT_EQ("m", options.usbManufacturer);
    EXPECT_EQ("p", options.usbProduct);
    EXPECT_EQ(9u, options.unplugAfter);
}

TEST(Options, TheUhidReaderRunsAnywhereUnlessAProcessorIsNamed)
{
    // Processor 0 can be chosen, so the setting for "none named" is -1 and not 0.
    EXPECT_EQ(-1, parse({"--uhid", "--state", "s"}).readerCpu);
    EXPECT_EQ(0, parse({"--uhid", "--state", "s", "--reader-cpu", "0"}).readerCpu);
    EXPECT_EQ(3, parse({"--uhid", "--state", "s", "--reader-cpu=3"}).readerCpu);
}

// Each parameter is one whole command line. Both lists below run through the same test.
class BadOptions : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(BadOptions, AreRefused)
{
    // Only std::invalid_argument passes, but the reason for it is not looked at. A new case should
    // therefore hold a single mistake, or a second one could hide that the first is no longer
    // caught.
    EXPECT_THROW(parse(GetParam()), std::invalid_argument);
}

// Several cases sit just past a limit: a key of 15 digits instead of 16, property 256 where one
// byte ends at 255, node 0x20000000 where 29-bit CAN identifiers end at 0x1FFFFFFF. Flash of
// 0x1000 bytes does not divide into 0x300-byte sectors (4096 / 768 leaves 256).
INSTANTIATE_TEST_SUITE_P(
    Target, BadOptions,
    ::testing::Values(std::vector<std::string>{"--state", "s"},
                      std::vector<std::string>{"--pty"},
                      std::vector<std::string>{"--pty", "--can", "vcan0", "--state", "s"},
                      std::vector<std::string>{"--pty", "--state", "s", "--bogus"},
                      std::vector<std::string>{"--pty", "--state"},
                      std::vector<std::string>{"--pty", "--state", "s", "--nak-frame", "0"},
                      std::vector<std::string>{"--pty", "--state", "s", "--nak-frame", "x2"},
                      std::vector<std::string>{"--pty", "--state", "s", "--latency-ms", "-1"},
                      std::vector<std::string>{"--pty", "--state", "s", "--key", "A5C3E1F7B9D2846"},
                      std::vector<std::string>{"--pty", "--state", "s", "--key", "A5C3E1F7B9D2846G"},
                      std::vector<std::string>{"--pty", "--state", "s", "--property", "7"},
                      std::vector<std::string>{"--pty", "--state", "s", "--property", "7=1,2,3,4,5,6,7"},
                      std::vector<std::string>{"--pty", "--state", "s", "--property", "256=1"},
                      std::vector<std::string>{"--pty", "--state", "s", "--flash", "0,0x1000,0x300"},
                      std::vector<std::string>{"--pty", "--state", "s", "--ram", "0x1000,0x1000"},
                      std::vector<std::string>{"--pty", "--state", "s", "--protect", "0x7F000,0x2000"},
                      std::vector<std::string>{"--pty", "--state", "s", "--write-align", "3"},
                      std::vector<std::string>{"--can", "vcan0", "--node", "0x20000000", "--state", "s"},
                      std::vector<std::string>{"--uhid", "--gadget", "--state", "s"},
                      std::vector<std::string>{"--gadget", "--pty", "--state", "s"},
                      std::vector<std::string>{"--uhid", "--state", "s", "--reader-cpu", "-1"},
                      std::vector<std::string>{"--uhid", "--state", "s", "--reader-cpu", "1024"}));

// Adapter faults are refused without --adapter, and --adapter is refused with --can. 0x100=1 and
// 0x20=256 go one past a byte on either side of the equals sign, since both key and value are
// stored as uint8_t.
INSTANTIATE_TEST_SUITE_P(
    Adapter, BadOptions,
    ::testing::Values(std::vector<std::string>{"--pty", "--state", "s", "--adapter-silent-from", "2"},
                      std::vector<std::string>{"--can", "vcan0", "--state", "s", "--adapter"},
                      std::vector<std::string>{"--pty", "--state", "s", "--adapter", "--adapter-wrong-mode", "uart"},
                      std::vector<std::string>{"--pty", "--state", "s", "--adapter", "--adapter-bad-status", "0x20"},
                      std::vector<std::string>{"--pty", "--state", "s", "--adapter", "--adapter-bad-status",
                                               "0x100=1"},
                      std::vector<std::string>{"--pty", "--state", "s", "--adapter", "--adapter-bad-status",
                                               "0x20=256"},
                      std::vector<std::string>{"--pty", "--state", "s", "--adapter", "--adapter-short-read", "0"}));

TEST(PacedLink, WireTimeIsTenBitsPerByte)
{
    // PacedLink needs a link to wrap, but this test moves no bytes, so the stub's answers do not
    // matter.
    struct NullLink : ByteLink
    {
        size_t read(uint8_t *, size_t, int) override { return 0; }
        bool write(const uint8_t *, size_t) override { return true; }
    } inner;
    PacedLink paced(inner, 115200);
    // 38 bytes are 380 bits, which at 115200 baud take 3298611 ns, rounded down. The ll suffix
    // makes the product 64-bit; 380000000000 would overflow an int.
    EXPECT_EQ(paced.wireTime(38).count(), 38ll * 10 * 1000000000 / 115200);
    // Ten bits at 1000 baud take 10 ms, an exact value with no rounding.
    EXPECT_EQ(PacedLink(inner, 1000).wireTime(1).count(), 10000000);
}
