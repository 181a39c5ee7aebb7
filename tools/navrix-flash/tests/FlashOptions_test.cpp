/*
 * Feeds word lists to the tool's command-line parser and checks either the settings it fills or
 * the status and message it ends with. A status of -1 means the run goes on with the settings, 0
 * that help or version was printed, 1 that the words were refused. Port options are read back by
 * filling a transport record from them, since that is where device, speed, node id and timeout
 * come together. Further tests give the unlock key reader texts, files and standard input, in a
 * forked child without root's rights where a permission must bite.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FlashOptions.h"

using namespace navrixflash;
using namespace orvo;

namespace
{
// Everything one parse produced. The settings are of use only when status is -1; otherwise out or
// err says why the run ended.
struct Parsed
{
    int status;
    std::string out;
    std::string err;
    FlashSettings settings;
};

// Takes the words by value because it changes them and hands out pointers into them. The program
// name goes in first: inserting it later would move the strings and leave the pointers in argv
// dangling.
Parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "navrix-flash");
    std::vector<char *> argv;
    for (std::string &word : words)
    {
        argv.push_back(&word[0]);
    }
    // argv ends in a null pointer as main's does, and argc does not count it.
    argv.push_back(nullptr);
    Parsed parsed;
    std::ostringstream out, err;
    parsed.status = parseFlashOptions(static_cast<int>(words.size()), argv.data(), parsed.settings, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Shows what the port options amount to. Filling the record can throw for a bridge setting that
// the parser let through, as a test below expects.
Peripheral::PeripheralConfigData configOf(const FlashSettings &settings)
{
    Peripheral::PeripheralConfigData config;
    settings.port.fillConfig(config);
    return config;
}

// The defaults that act on a target: CAN node 127, erase by sectors and a verify afterwards, with
// 5000 ms for a packet. The device keeps its whole name "can0" as long as no -p is given, whereas
// "-p can1,5" is stored as "1".
TEST(FlashOptions, DefaultsAreCanZeroNode127AndAVerifiedSectorErase)
{
    Parsed p = parse({"app.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_EQ("app.hex", p.settings.imagePath);
    EXPECT_EQ(ImageFormat::Auto, p.settings.format);
    EXPECT_EQ(EraseMode::Sectors, p.settings.erase);
    EXPECT_TRUE(p.settings.verify);
    EXPECT_FALSE(p.settings.reset || p.settings.dryRun || p.settings.json || p.settings.quiet || p.settings.hasAddress);
    const Peripheral::PeripheralConfigData config = configOf(p.settings);
    EXPECT_EQ(Peripheral::kPeripheralType_Can, config.peripheralType);
    EXPECT_EQ("can0", config.canDevice);
    EXPECT_EQ(127, config.canNodeId);
    EXPECT_EQ(5000u, config.packetTimeoutMs);
}

// Zero and the largest 32-bit number are both valid, in decimal and in hexadecimal.
TEST(FlashOptions, TimeoutTakesEvery32BitValue)
{
    for (const char *value : {"0", "0xFFFFFFFF", "4294967295"})
    {
        Parsed p = parse({"-t", value, "app.hex"});
        ASSERT_EQ(-1, p.status) << value << ": " << p.err;
        // Base 0 makes strtoul read the 0x prefix, so the expected number comes from the same text
        // as the option.
        EXPECT_EQ(std::strtoul(value, nullptr, 0), configOf(p.settings).packetTimeoutMs) << value;
    }
}

// All the options in one call, so one that swallowed its neighbour's word would show. The bin
// format is what makes --address acceptable here.
TEST(FlashOptions, EveryOptionTakesItsValue)
{
    Parsed p = parse({"-p", "/dev/ttyUSB1,115200", "-t", "250", "--format", "bin", "--address", "0x8000", "--erase",
                      "all", "--no-verify", "--reset", "--dry-run", "-j", "-q", "app.bin"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_EQ(ImageFormat::Binary, p.settings.format);
    EXPECT_TRUE(p.settings.hasAddress);
    EXPECT_EQ(0x8000u, p.settings.address);
    EXPECT_EQ(EraseMode::All, p.settings.erase);
    EXPECT_FALSE(p.settings.verify);
    EXPECT_TRUE(p.settings.reset && p.settings.dryRun && p.settings.json && p.settings.quiet);
    const Peripheral::PeripheralConfigData config = configOf(p.settings);
    EXPECT_EQ(Peripheral::kPeripheralType_Uart, config.peripheralType);
    EXPECT_EQ("/dev/ttyUSB1", config.comPortName);
    EXPECT_EQ(115200, config.comPortSpeed);
    EXPECT_EQ(250u, config.packetTimeoutMs);
}

// A -p value, with other options if need be, and the transport it must choose. The type decides
// which pair of record fields device and number are compared with.
struct PortCase
{
    std::vector<std::string> words;
    int type;
    const char *device; // CAN designation or serial port
    long number;        // node id or speed
};

// Names like can1 and vcan0 choose CAN, in either case of letters, and a path chooses a serial
// port. The "can" of a real interface is cut off, so "CAN2" becomes "2", while "vcan0" stays
// whole. Without a second field the node id is 127 and the speed 57600. With -b the same serial
// port becomes the way to the bridge, and the type changes with it.
TEST(FlashOptions, PortNamesChooseCanOrSerialAsNavrixDoes)
{
    const PortCase cases[] = {
        {{"-p", "can1,5"}, Peripheral::kPeripheralType_Can, "1", 5},
        {{"-p", "vcan0,9"}, Peripheral::kPeripheralType_Can, "vcan0", 9},
        {{"-p", "CAN2"}, Peripheral::kPeripheralType_Can, "2", 127},
        {{"-p", "/dev/ttyACM0"}, Peripheral::kPeripheralType_Uart, "/dev/ttyACM0", 57600},
        {{"-p", "/dev/pts/4,921600"}, Peripheral::kPeripheralType_Uart, "/dev/pts/4", 921600},
        {{"-p", "/dev/ttyUSB0,115200", "-b", "spi"}, Peripheral::kPeripheralType_VantroUart, "/dev/ttyUSB0", 115200},
    };
    for (const PortCase &c : cases)
    {
        std::vector<std::string> words = c.words;
        words.push_back("app.hex");
        Parsed p = parse(words);
        ASSERT_EQ(-1, p.status) << c.words[1] << p.err;
        const Peripheral::PeripheralConfigData config = configOf(p.settings);
        EXPECT_EQ(c.type, config.peripheralType) << c.words[1];
        if (c.type == Peripheral::kPeripheralType_Can)
        {
            EXPECT_EQ(c.device, config.canDevice) << c.words[1];
            EXPECT_EQ(c.number, config.canNodeId) << c.words[1];
        }
        else
        {
            EXPECT_EQ(c.device, config.comPortName) << c.words[1];
            EXPECT_EQ(c.number, config.comPortSpeed) << c.words[1];
        }
    }
}

// Words that must be refused. The error is compared with the start of the message, so a row may
// hold just its beginning; one that ends in a line end pins the whole first line.
struct ErrorCase
{
    std::vector<std::string> words;
    const char *error;
};

// The value of -u is optional, so the parser has to judge the next word. One number is the product
// id with the vendor id left at 0x1209, two are vendor and product, and anything else is left to
// be the image. In the row with "1234" the --reset between them keeps that number from being taken
// as an id.
TEST(FlashOptions, TheWordAfterUsbIsItsIdsOnlyWhenItIsNumbers)
{
    const struct
    {
        std::vector<std::string> words;
        uint16_t vid;
        uint16_t pid;
        const char *image;
    } cases[] = {
        {{"-u", "0x1209,0x0002", "app.hex"}, 0x1209, 0x0002, "app.hex"},
        {{"-u", "3", "app.hex"}, 0x1209, 0x0003, "app.hex"},
        {{"-u", "app.hex"}, 0x1209, 0x0001, "app.hex"},
        {{"-u", "--erase", "all", "app.hex"}, 0x1209, 0x0001, "app.hex"},
        {{"--usb", "0x1209,4", "--reset", "1234"}, 0x1209, 0x0004, "1234"},
        // A word of another form is the image even when it holds numbers.
        {{"-u", "1,2,3"}, 0x1209, 0x0001, "1,2,3"},
    };
    for (const auto &c : cases)
    {
        Parsed p = parse(c.words);
        ASSERT_EQ(-1, p.status) << c.words[1] << ": " << p.err;
        const Peripheral::PeripheralConfigData config = configOf(p.settings);
        EXPECT_EQ(Peripheral::kPeripheralType_UsbHid, config.peripheralType) << c.words[1];
        EXPECT_EQ(c.vid, config.usbHidVid) << c.words[1];
        EXPECT_EQ(c.pid, config.usbHidPid) << c.words[1];
        // Picked by ids, so no node path is set; only -p /dev/hidrawN sets one.
        EXPECT_EQ("", config.usbHidNode) << c.words[1];
        EXPECT_EQ(c.image, p.settings.imagePath) << c.words[1];
    }
}

TEST(FlashOptions, HidrawNodesAreTargetsOfTheirOwnAndUsbTakesNoneBeside)
{
    // HID nodes and serial ports may be mixed in one gang. The targets keep the order of the
    // command line, so the second HID node is at index 2.
    Parsed gang = parse({"-p", "/dev/hidraw0", "-p", "/dev/ttyUSB0,115200", "-p", "/dev/hidraw1", "app.hex"});
    ASSERT_EQ(-1, gang.status) << gang.err;
    ASSERT_EQ(3u, gang.settings.gang.size());
    EXPECT_EQ("/dev/hidraw0", gang.settings.gang[0].label);
    EXPECT_EQ("/dev/hidraw1", gang.settings.gang[2].label);
    Peripheral::PeripheralConfigData config;
    gang.settings.gang[2].port.fillConfig(config);
    EXPECT_EQ(Peripheral::kPeripheralType_UsbHid, config.peripheralType);
    EXPECT_EQ("/dev/hidraw1", config.usbHidNode);

    Parsed both = parse({"-u", "-p", "/dev/hidraw0", "app.hex"});
    EXPECT_EQ(1, both.status);
    EXPECT_EQ("Error: -u picks one device by its ids; name several with -p /dev/hidrawN.\n"
              "Try 'navrix-flash --help' for more information.\n",
              both.err);
    // -u is the USB choice, no longer a guess at --unlock-key: its next word is an image.
    Parsed twoImages = parse({"-u", "key.txt", "a.hex"});
    EXPECT_EQ(1, twoImages.status);
    EXPECT_EQ(0u, twoImages.err.find("Error: give exactly one image file, after the options.\n")) << twoImages.err;
    // A node takes no field, strict or not; the transport's own words say so.
    Parsed field = parse({"-p", "/dev/hidraw0,115200", "app.hex"});
    EXPECT_EQ(1, field.status);
    EXPECT_EQ(0u, field.err.find("Error: a HID device takes no speed or node id: -p /dev/hidraw0.\n")) << field.err;
    // 0x10000 is 65536, one more than a 16-bit id can hold. It has the form of a number, so it is
    // refused as a product id and not passed on as an image name.
    Parsed badPid = parse({"-u", "0x10000", "app.hex"});
    EXPECT_EQ(1, badPid.status);
    EXPECT_EQ("Error: 0x10000 is not valid pid for option -u.\nTry 'navrix-flash --help' for more information.\n",
              badPid.err);
}

// Bad values of single options, options that do not go together, and a missing or second image.
// 0x100000000 and 4294967296 are the same number, one above the largest timeout accepted.
TEST(FlashOptions, BadValuesEndWith1AndNavrixsMessages)
{
    const ErrorCase cases[] = {
        {{"-p", "can1,0", "a"}, "Error: You must specify a valid node ID with the -p/--port option.\n"},
        {{"-p", "can1,x", "a"}, "Error: You must specify a valid node ID with the -p/--port option.\n"},
        {{"-p", "/dev/ttyS0,fast", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", "/dev/ttyS0,99999999999", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", ",5", "a"}, "Error: The -p/--port option needs a port name"},
        {{"-b", "uart", "a"}, "Error: uart is not valid for option -b/--vantro.\n"},
        {{"-t", "-5", "a"}, "Error: -5 is not valid for option -t/--timeout.\n"},
        {{"-t", "1s", "a"}, "Error: 1s is not valid for option -t/--timeout.\n"},
        {{"-t", "0x100000000", "a"}, "Error: 0x100000000 is not valid for option -t/--timeout.\n"},
        {{"-t", "4294967296", "a"}, "Error: 4294967296 is not valid for option -t/--timeout.\n"},
        {{"--format", "hex", "a"}, "Error: hex is not valid for option --format (auto, bin, ihex, srec, elf or sb).\n"},
        {{"--address", "12k", "a"}, "Error: 12k is not valid for option --address.\n"},
        {{"--erase", "some", "a"}, "Error: some is not valid for option --erase (sectors, all, all-unsecure or none).\n"},
        {{"--format", "ihex", "--address", "0x100", "a"}, "Error: --address places raw binary images only.\n"},
        {{}, "Error: name the image file to program.\n"},
        {{"a.hex", "b.hex"}, "Error: give exactly one image file, after the options.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
        // Whatever the message, the hint to --help follows it, and nothing goes to the output
        // stream, where a script would look for results.
        EXPECT_NE(std::string::npos, p.err.find("Try 'navrix-flash --help'")) << p.err;
        EXPECT_EQ("", p.out);
    }
}

// The parser accepts these words with -1 and the exception comes only when the record is filled.
// Whoever fills a record must therefore be ready to catch it.
TEST(FlashOptions, RefusedBridgeFieldsSurfaceWhenTheRecordIsFilled)
{
    Parsed p = parse({"-b", "spi,0", "a.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_THROW(configOf(p.settings), std::runtime_error);
}

TEST(FlashOptions, HelpDocumentsEveryOptionAndStatus)
{
    Parsed p = parse({"--help"});
    EXPECT_EQ(0, p.status);
    EXPECT_EQ(0u, p.out.find("usage: navrix-flash ")) << p.out;
    // The exit statuses are looked for with a line end and two blanks before them, so a digit
    // somewhere in the prose does not count as documentation.
    for (const char *word : {"--port", "--vantro", "--timeout", "--format", "--address", "--erase", "--no-verify",
                             "--reset", "--dry-run", "--json", "--quiet", "--wait", "--enter", "--leave",
                             "rts=1,dtr=0,wait=50,rts=0", "IMAGE", "\n  0 ", "\n  1 ", "\n  2 ",
                             "\n  3 ", "\n  20 ", "\n  130 ", "143"})
    {
        EXPECT_NE(std::string::npos, p.out.find(word)) << word;
    }
}
} // namespace

namespace
{
// The gang list is filled from two ports on. With a single -p it stays empty and the port is found
// in settings.port, so code that walks the gang must treat one target separately.
TEST(FlashOptions, OnePortMakesNoGang)
{
    Parsed p = parse({"-p", "/dev/ttyUSB0,115200", "-p", "/dev/ttyUSB1", "a.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    ASSERT_EQ(2u, p.settings.gang.size());
    Parsed one = parse({"-p", "/dev/ttyUSB0,115200", "a.hex"});
    ASSERT_EQ(-1, one.status) << one.err;
    EXPECT_TRUE(one.settings.gang.empty());
    EXPECT_EQ("/dev/ttyUSB0", configOf(one.settings).comPortName);
}

// The -t stands between the ports and still reaches all four targets, those before it too, so the
// targets cannot be completed until all options are read. A CAN label carries the node id, with
// "vcan1" shown as "vcan1,127", while a serial label is the bare path without the speed.
TEST(FlashOptions, EveryPortIsATargetOfItsOwnWithTheRunsTimeout)
{
    Parsed p = parse({"-p", "/dev/pts/3,115200", "-t", "700", "-p", "/dev/pts/4", "-p", "can0,5", "-p", "vcan1",
                      "a.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    const struct
    {
        const char *label;
        int type;
        const char *device;
        long number;
    } expected[] = {
        {"/dev/pts/3", Peripheral::kPeripheralType_Uart, "/dev/pts/3", 115200},
        // The speed of an earlier -p does not carry over to a port named without one.
        {"/dev/pts/4", Peripheral::kPeripheralType_Uart, "/dev/pts/4", 57600},
        {"can0,5", Peripheral::kPeripheralType_Can, "0", 5},
        {"vcan1,127", Peripheral::kPeripheralType_Can, "vcan1", 127},
    };
    ASSERT_EQ(4u, p.settings.gang.size());
    // Index i pairs a target with its expected row, which works only because the gang keeps the
    // order of the options.
    for (size_t i = 0; i < p.settings.gang.size(); ++i)
    {
        const GangTarget &target = p.settings.gang[i];
        EXPECT_EQ(expected[i].label, target.label);
        Peripheral::PeripheralConfigData config;
        target.port.fillConfig(config);
        EXPECT_EQ(expected[i].type, config.peripheralType) << target.label;
        EXPECT_EQ(700u, config.packetTimeoutMs) << target.label;
        if (expected[i].type == Peripheral::kPeripheralType_Uart)
        {
            EXPECT_EQ(expected[i].device, config.comPortName) << target.label;
            EXPECT_EQ(expected[i].number, config.comPortSpeed) << target.label;
        }
        else
        {
            EXPECT_EQ(expected[i].device, config.canDevice) << target.label;
            EXPECT_EQ(expected[i].number, config.canNodeId) << target.label;
        }
    }
}

// A single -b serves all the targets: both get the same I2C function and address, each through its
// own port and at its own speed. The label is again the path, so it must equal the port name in
// the record.
TEST(FlashOptions, EveryTargetReachesItsBridgeOnItsOwnPort)
{
    Parsed p = parse({"-b", "i2c,0x22", "-p", "/dev/pts/3,115200", "-p", "/dev/pts/4,9600", "a.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    ASSERT_EQ(2u, p.settings.gang.size());
    const long speeds[] = {115200, 9600};
    for (size_t i = 0; i < 2; ++i)
    {
        Peripheral::PeripheralConfigData config;
        p.settings.gang[i].port.fillConfig(config);
        EXPECT_EQ(Peripheral::kPeripheralType_VantroUart, config.peripheralType);
        EXPECT_EQ(Vantro::kVantroFunction_I2c, config.vantroConfig.function);
        EXPECT_EQ(0x22, config.vantroConfig.i2cAddress);
        EXPECT_EQ(p.settings.gang[i].label, config.comPortName);
        EXPECT_EQ(speeds[i], config.comPortSpeed);
    }
}

// Two ports are the same when they lead to the same target, not when the words are the same. A
// different speed does not tell /dev/pts/3 from itself, and "can0" equals "can0,127" because 127
// is the default node. In the last row the second port is the bad one, so the checks on a value
// hold for each -p and not just the first.
TEST(FlashOptions, APortNamedTwiceOrRefusedEndsWith1)
{
    const ErrorCase cases[] = {
        {{"-p", "/dev/pts/3,115200", "-p", "/dev/pts/3,9600", "a"},
         "Error: the port /dev/pts/3 is named twice; each -p must name another target.\n"},
        {{"-p", "can0,5", "-p", "/dev/pts/3", "-p", "can0,5", "a"}, "Error: the port can0,5 is named twice"},
        {{"-p", "can0", "-p", "can0,127", "a"}, "Error: the port can0,127 is named twice"},
        {{"-p", "/dev/pts/3", "-p", "/dev/pts/4,fast", "a"},
         "Error: You must specify a valid baud rate with the -p/--port option.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}

// The help has to explain the label in front of a target's lines, the order in which exit statuses
// win and the summary of the JSON output.
TEST(FlashOptions, HelpDocumentsGangProgramming)
{
    Parsed p = parse({"--help"});
    for (const char *text : {"Several targets", "[/dev/ttyUSB0] ", "0, 2, 1, 3, 20", "143, 130", "\"summary\""})
    {
        EXPECT_NE(std::string::npos, p.out.find(text)) << text;
    }
}
} // namespace

namespace
{
// The mode follows from --list or --read if given, else from the format, and the file's extension
// counts only when no format is named. Just the last extension matters: "update.sb.bin" is an
// ordinary image. For --read a named format likewise overrides the extension, which is why
// "back.elf" is accepted with "--format bin".
TEST(FlashOptions, TheRunIsChosenByTheOptionsAndTheImageName)
{
    struct Case
    {
        std::vector<std::string> words;
        FlashMode mode;
    };
    const Case cases[] = {
        {{"app.hex"}, FlashMode::Program},
        {{"update.sb"}, FlashMode::SecureBoot},
        // The extension is matched in any case, as every extension of the format table.
        {{"APP.SB"}, FlashMode::SecureBoot},
        {{"build.d/Update.Sb"}, FlashMode::SecureBoot},
        {{"update.sb.bin"}, FlashMode::Program},
        {{"--format", "sb", "update.bin"}, FlashMode::SecureBoot},
        // A format named outright is how the file is read, whatever its name.
        {{"--format", "bin", "odd.sb"}, FlashMode::Program},
        {{"--list"}, FlashMode::List},
        {{"--read", "back.hex"}, FlashMode::Read},
        {{"--read", "BACK.S19"}, FlashMode::Read},
        {{"--read", "back.elf", "--format", "bin"}, FlashMode::Read},
    };
    for (const Case &c : cases)
    {
        Parsed p = parse(c.words);
        ASSERT_EQ(-1, p.status) << p.err;
        EXPECT_EQ(c.mode, p.settings.mode) << c.words.back();
    }
}

// Parsing stores the path of the unlock key and does not open the file, so key.txt need not exist
// here. The address is given in hexadecimal and the size in decimal, as both options take either.
TEST(FlashOptions, NewOptionsTakeTheirValues)
{
    Parsed read = parse({"-p", "can0,5", "-V", "--read", "out.srec", "--address", "0x1000", "--size", "4096",
                         "--unlock-key", "key.txt"});
    ASSERT_EQ(-1, read.status) << read.err;
    EXPECT_EQ("out.srec", read.settings.readPath);
    EXPECT_TRUE(read.settings.hasAddress && read.settings.hasSize);
    EXPECT_EQ(0x1000u, read.settings.address);
    EXPECT_EQ(4096u, read.settings.size);
    EXPECT_EQ("key.txt", read.settings.unlockKeyPath);
    EXPECT_EQ("", read.settings.unlockKey) << "the file is read later, by readUnlockKey";
    EXPECT_EQ(Logger::kDebug, read.settings.logLevel);

    Parsed traced = parse({"-d", "-V", "--erase", "all-unsecure", "app.hex"});
    ASSERT_EQ(-1, traced.status) << traced.err;
    // The more detailed level wins, whatever the order of the two options.
    EXPECT_EQ(Logger::kDebug2, traced.settings.logLevel) << "-V does not take back -d";
    EXPECT_EQ(EraseMode::AllUnsecure, traced.settings.erase);
    EXPECT_EQ(Logger::kWarning, parse({"app.hex"}).settings.logLevel);
}

// Refusals of pairs that are each fine alone. A secure-boot file is recognised by its name or by
// "--format sb", and the presence of an option is what counts, not its value: even "--erase none"
// is refused with one. Likewise "--list --address 0" is refused although 0 might look like no
// address.
TEST(FlashOptions, CombinationsThatCannotWorkEndWith1)
{
    const ErrorCase cases[] = {
        {{"--unlock-key", "k", "--erase", "all-unsecure", "a.hex"},
         "Error: --unlock-key and --erase all-unsecure both clear a secured flash; pick one.\n"},
        {{"--address", "0x8000", "u.sb"}, "Error: --address does not apply to a secure-boot file"},
        {{"--erase", "all", "u.sb"}, "Error: --erase does not apply to a secure-boot file"},
        {{"--erase", "none", "--format", "sb", "u.bin"}, "Error: --erase does not apply to a secure-boot file"},
        {{"--no-verify", "u.sb"}, "Error: --no-verify does not apply to a secure-boot file"},
        {{"--list", "a.hex"}, "Error: --list takes no image file.\n"},
        {{"--read", "b.bin", "a.hex"}, "Error: --read takes no image file.\n"},
        {{"-p", "can0,5", "-p", "can0,6", "--read", "b.bin"}, "Error: --read works on one target; give one -p.\n"},
        {{"-p", "can0,5", "-p", "can0,6", "--list"}, "Error: --list works on one target; give one -p.\n"},
        {{"--read", "b.bin", "--no-verify"}, "Error: --read neither erases, verifies, resets nor plans"},
        {{"--list", "--address", "0"}, "Error: --list reaches no target"},
        {{"--read", "b.elf", "--format", "elf"}, "Error: --read writes bin, ihex or srec files.\n"},
        {{"--read", "b.hex", "--format", "sb"}, "Error: --read writes bin, ihex or srec files.\n"},
        {{"--size", "16", "a.hex"}, "Error: --size goes with --read only.\n"},
        {{"--read", "b.bin", "--size", "0"}, "Error: 0 is not valid for option --size.\n"},
        {{"--list", "--wait", "5"}, "Error: --list reaches no target; drop --wait, --enter and --leave.\n"},
        {{"--list", "--leave", "dtr=0"}, "Error: --list reaches no target; drop --wait, --enter and --leave.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}

// The sequence for --enter is split at its commas into four steps, of which the wait is one. 86400
// is the largest wait that is still accepted.
TEST(FlashOptions, WaitEnterAndLeaveTakeTheirValues)
{
    Parsed p = parse({"-p", "/dev/ttyUSB0,115200", "--wait", "30", "--enter", "rts=1,dtr=0,wait=50,rts=0", "--leave",
                      "dtr=1", "app.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_EQ(30u, p.settings.waitSeconds);
    EXPECT_EQ(4u, p.settings.enter.size());
    ASSERT_EQ(1u, p.settings.leave.size());
    EXPECT_TRUE(p.settings.leave[0].line == ModemLine::Dtr && p.settings.leave[0].on);
    EXPECT_EQ(0u, parse({"app.hex"}).settings.waitSeconds) << "one try by default";
    EXPECT_EQ(86400u, parse({"--wait", "86400", "app.hex"}).settings.waitSeconds);
    Parsed gang = parse({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--wait", "9", "--leave", "rts=0", "--read", "x.bin"});
    // The other options suit a gang; --read alone is what ends this call. The next line shows that
    // a gang of serial ports may have its lines driven.
    EXPECT_EQ(1, gang.status) << "--read still takes one -p";
    EXPECT_EQ(-1, parse({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--enter", "rts=0", "app.hex"}).status);
}

// The limits of --wait are tested from just outside: 0 and 86401. Signs, fractions and units are
// refused, too. The line options need a plain serial port: CAN and HID have no such lines, and
// behind -b the serial port belongs to the bridge. Without -p the default can0,127 is the port
// refused, and in a gang one unsuitable target is enough and is the one named.
TEST(FlashOptions, WaitEnterAndLeaveRefuseWhatCannotWork)
{
    const ErrorCase cases[] = {
        {{"--wait", "0", "a.hex"}, "Error: 0 is not valid for option --wait (whole seconds, 1 to 86400).\n"},
        {{"--wait", "86401", "a.hex"}, "Error: 86401 is not valid for option --wait"},
        {{"--wait", "1.5", "a.hex"}, "Error: 1.5 is not valid for option --wait"},
        {{"--wait", "+5", "a.hex"}, "Error: +5 is not valid for option --wait"},
        {{"--wait", "5s", "a.hex"}, "Error: 5s is not valid for option --wait"},
        {{"-p", "/dev/ttyUSB0", "--enter", "dtr=on", "a.hex"}, "Error: 'dtr=on' is not a step of --enter"},
        {{"-p", "/dev/ttyUSB0", "--leave", "rts=1;dtr=0", "a.hex"}, "Error: 'rts=1;dtr=0' is not a step of --leave"},
        {{"-p", "can0,5", "--enter", "dtr=1", "a.hex"},
         "Error: --enter drives the DTR and RTS lines of a serial port; can0,5 is a CAN interface, which has none.\n"},
        {{"--leave", "dtr=1", "a.hex"}, "Error: --leave drives the DTR and RTS lines of a serial port; can0,127 is a CAN"},
        {{"-p", "vcan0,5", "--enter", "dtr=1", "--leave", "dtr=0", "--read", "x.bin"},
         "Error: --enter and --leave drive the DTR and RTS lines of a serial port; vcan0,5 is a CAN interface"},
        {{"-p", "/dev/ttyUSB0", "-b", "spi", "--enter", "dtr=1", "a.hex"},
         "Error: --enter drives the DTR and RTS lines of a serial port; /dev/ttyUSB0 is the bus bridge's serial port "
         "(-b)"},
        {{"-p", "/dev/ttyUSB0", "-p", "can0,5", "--leave", "rts=0", "a.hex"},
         "Error: --leave drives the DTR and RTS lines of a serial port; can0,5 is a CAN interface"},
        {{"-p", "/dev/hidraw0", "--enter", "dtr=1", "a.hex"},
         "Error: --enter drives the DTR and RTS lines of a serial port; /dev/hidraw0 is a USB HID device, which has "
         "none.\n"},
        {{"-u", "--leave", "rts=0", "--verify-only", "a.hex"},
         "Error: --leave drives the DTR and RTS lines of a serial port; "},
        {{"-p", "/dev/ttyUSB0", "-p", "/dev/hidraw1", "--enter", "rts=1", "a.hex"},
         "Error: --enter drives the DTR and RTS lines of a serial port; /dev/hidraw1 is a USB HID device"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}

// Both spellings print to the output stream and end with 0, although no image is named. The
// version comes from the macro NAVRIX_VERSION, so the test needs no change when it rises.
TEST(FlashOptions, VersionIsTheProjectsAsNavrixPrintsIt)
{
    for (const char *option : {"-v", "--version"})
    {
        Parsed p = parse({option});
        EXPECT_EQ(0, p.status);
        EXPECT_EQ(0u, p.out.find(std::string("navrix-flash ") + NAVRIX_VERSION + "\nCopyright (c) ")) << p.out;
    }
}

// What the parser itself wrote to standard error besides the run's own `err`.
Parsed parseWithParserMessages(const std::vector<std::string> &words, std::string &parserMessages)
{
    // Unknown options are reported straight to the process's standard error and not to the stream
    // passed in, hence the capture. It must be ended by GetCapturedStderr in the same call, before
    // another one begins.
    testing::internal::CaptureStderr();
    Parsed parsed = parse(words);
    parserMessages = testing::internal::GetCapturedStderr();
    return parsed;
}

// Goes through the printable characters so that a short option cannot slip in undocumented, and a
// documented one cannot go missing.
TEST(FlashOptions, ShortOptionsAreOnlyThoseTheHelpLists)
{
    const std::string shortOptions = "pubtjqVdv?";
    const std::string help = parse({"--help"}).out;
    for (char letter : shortOptions)
    {
        // The help writes a short option as two blanks, the letter and its long form, for example
        // "  -p/--port".
        EXPECT_NE(std::string::npos, help.find(std::string("  -") + letter + "/--")) << letter;
    }
    for (int c = '!'; c <= '~'; ++c)
    {
        // Skipped because "--" is no short option: it ends the options.
        if (c == '-')
        {
            continue;
        }
        const std::string option = std::string("-") + static_cast<char>(c);
        std::string messages;
        Parsed p = parseWithParserMessages({option, "1", "a.hex"}, messages);
        const bool listed = shortOptions.find(static_cast<char>(c)) != std::string::npos;
        // The message must appear exactly when the letter is not in the list. The word "1" is
        // there as a value for the letters that take one.
        EXPECT_EQ(!listed, messages.find("navrix-flash: unknown option " + option) == 0) << option << ": " << messages;
        // The status is checked for unknown letters only, because a known one may well end with 1
        // over the value "1" it was given.
        if (!listed)
        {
            EXPECT_EQ(1, p.status) << option;
        }
    }
}

// The suggestion depends on how the word was written. "-dry-run" starts with the real option -d,
// so the first letter refused is the r behind it, and the message names both the letter and the
// word. "-jx" fails in the same way, but no long option is near enough to suggest.
TEST(FlashOptions, AMistypedOptionIsRefusedNamingTheOneMeant)
{
    struct Case
    {
        std::vector<std::string> words;
        const char *message;
    };
    const Case cases[] = {
        // Each of these once ran as another option, or as none.
        {{"-n", "a.hex"}, "unknown option -n; did you mean --no-verify?\n"},
        {{"-f", "ihex", "a.hex"}, "unknown option -f; did you mean --format?\n"},
        {{"-a", "0x8000", "a.bin"}, "unknown option -a; did you mean --address or --allow-reprogram?\n"},
        {{"-l"}, "unknown option -l; did you mean --list, --leave or --log?\n"},
        {{"-e"}, "unknown option -e; did you mean --erase or --enter?\n"},
        {{"--dryrun", "a.hex"}, "unknown option --dryrun; did you mean --dry-run?\n"},
        {{"-dry-run", "a.hex"}, "unknown option -r in -dry-run; did you mean --dry-run?\n"},
        {{"-format", "ihex", "a.hex"}, "unknown option -format; did you mean --format?\n"},
        {{"--frobnicate", "a.hex"}, "unknown option --frobnicate.\n"},
        {{"-jx", "a.hex"}, "unknown option -x in -jx.\n"},
        {{"--re", "b.bin"}, "ambiguous option --re; did you mean --reset or --read?\n"},
        {{"--no-verify=1", "a.hex"}, "option --no-verify does NOT take an argument.\n"},
    };
    for (const Case &c : cases)
    {
        std::string messages;
        Parsed p = parseWithParserMessages(c.words, messages);
        EXPECT_EQ(1, p.status) << c.words[0];
        // The complaint must be all that the parser wrote, hence equality, while the hint to
        // --help arrives through the run's own stream. Together they show which of the two outputs
        // each part uses.
        EXPECT_EQ(std::string("navrix-flash: ") + c.message, messages);
        EXPECT_EQ("Try 'navrix-flash --help' for more information.\n", p.err);
        EXPECT_EQ("", p.out) << "no version, no help";
    }
}

// A shortened long option works as long as just one fits: "--era" can only be --erase, whereas
// "--re" is refused elsewhere for fitting both --reset and --read. The value may follow after "="
// or as the next word.
TEST(FlashOptions, UnambiguousAbbreviationsOfLongOptionsStay)
{
    Parsed p = parse({"--no-ver", "--dry", "--era=all", "--ti", "300", "a.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_FALSE(p.settings.verify);
    EXPECT_TRUE(p.settings.dryRun);
    EXPECT_EQ(EraseMode::All, p.settings.erase);
    EXPECT_EQ(300u, configOf(p.settings).packetTimeoutMs);
}

// An empty value arrives either as an empty word or as nothing after "=", and both must be caught
// before the value is interpreted. The message names the option in all its spellings, "-p/--port"
// and not just the one typed.
TEST(FlashOptions, EmptyValuesAreRefusedNamingTheOption)
{
    const ErrorCase cases[] = {
        // An empty key file name once meant no key at all.
        {{"--unlock-key", "", "a.hex"}, "Error: --unlock-key was given an empty value.\n"},
        {{"--read="}, "Error: --read was given an empty value.\n"},
        {{"--format", "", "a.hex"}, "Error: --format was given an empty value.\n"},
        {{"-p", "", "a.hex"}, "Error: -p/--port was given an empty value.\n"},
        {{"--timeout=", "a.hex"}, "Error: -t/--timeout was given an empty value.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}

// A field must consist of decimal digits from end to end: no sign, blank, 0x or trailing letter. A
// third field is refused even when it is empty, as after the last comma in "115200,", and the
// message shows the offending text.
TEST(FlashOptions, PortFieldsAreWholeNumbersWithNothingAfterThem)
{
    const ErrorCase cases[] = {
        {{"-p", "/dev/ttyUSB0,115200,8N1", "a"},
         "Error: '8N1' is not valid for option -p/--port, which takes <name>[,<speed>] and nothing after it.\n"},
        {{"-p", "/dev/ttyUSB0,115200,", "a"}, "Error: '' is not valid for option -p/--port, which takes"},
        {{"-p", "can0,5,1", "a"},
         "Error: '1' is not valid for option -p/--port, which takes <name>[,<node id>] and nothing after it.\n"},
        {{"-p", "/dev/ttyUSB0,1152OO", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", "/dev/ttyUSB0,+115200", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", "/dev/ttyUSB0, 115200", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", "/dev/ttyUSB0,", "a"}, "Error: You must specify a valid baud rate with the -p/--port option.\n"},
        {{"-p", "can0,5x", "a"}, "Error: You must specify a valid node ID with the -p/--port option.\n"},
        {{"-p", "vcan0,0x10", "a"}, "Error: You must specify a valid node ID with the -p/--port option.\n"},
        // Every target of a gang, too.
        {{"-p", "can0,5", "-p", "can0,6;", "a"}, "Error: You must specify a valid node ID with the -p/--port option.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
    // A leading zero does not switch to octal: 0115200 stays 115200, where octal would make it
    // 39552.
    Parsed good = parse({"-p", "/dev/ttyUSB0,0115200", "a.hex"});
    ASSERT_EQ(-1, good.status) << good.err;
    EXPECT_EQ(115200, configOf(good.settings).comPortSpeed);
}

// The strict reading belongs to this tool. The shared PortOptions, used directly, must go on
// accepting these values, so the checks cannot simply be moved into setPort.
TEST(FlashOptions, NavrixKeepsItsLenientPortFields)
{
    // navrix reads the number at the start of the speed and ignores a third field.
    toolcommon::PortOptions port;
    // Captures the port by reference, so each call fills a fresh record from whatever setPort
    // stored last.
    const auto record = [&port]() {
        Peripheral::PeripheralConfigData config;
        port.fillConfig(config);
        return config;
    };
    EXPECT_EQ("", port.setPort("/dev/ttyUSB0,1152OO"));
    // The two letters O end the number: "1152OO" is read as 1152.
    EXPECT_EQ(1152, record().comPortSpeed);
    EXPECT_EQ("", port.setPort("/dev/ttyUSB1,115200,8N1"));
    // The same object is used again, so the speed left from the call before remains. This
    // expectation depends on the order of the setPort calls.
    EXPECT_EQ(1152, record().comPortSpeed) << "with three fields no speed is read";
    EXPECT_EQ("", port.setPort("can0,5x"));
    EXPECT_EQ(5, record().canNodeId);
}

// These functions work on the adapter itself and lead to no target, so a run that must reach one
// is refused, whether it programs, reads, sends a secure-boot file or drives a gang.
TEST(FlashOptions, GpioAndClockAreRefusedForARunThatReachesATarget)
{
    const ErrorCase cases[] = {
        {{"-b", "gpio,set,B,4,1", "odd.elf"}, "Error: -b gpio sets the Vantro adapter's pins, a job for navrix"},
        {{"-b", "gpio,config,A,16,3", "--read", "b.bin"}, "Error: -b gpio sets the Vantro adapter's pins"},
        {{"-b", "clock,1", "u.sb"}, "Error: -b clock sets the Vantro adapter's clock, a job for navrix"},
        {{"-p", "/dev/pts/3", "-p", "/dev/pts/4", "-b", "clock", "a.hex"}, "Error: -b clock sets"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
        // The message also has to name the functions that would work; the loop below shows that
        // those three are indeed accepted.
        EXPECT_NE(std::string::npos, p.err.find("-b spi, i2c or can")) << p.err;
    }
    for (const char *function : {"spi", "i2c,0x22", "can"})
    {
        EXPECT_EQ(-1, parse({"-b", function, "a.hex"}).status) << function;
    }
    // --list opens nothing, so -b does not matter to it.
    EXPECT_EQ(-1, parse({"-b", "gpio,set,B,4,1", "--list"}).status);
}

// Blanks and tabs are dropped wherever they stand, and one line end is allowed at the very end,
// "\r\n" counting as one. What is left must be exactly 16 hex digits, whose case is kept. A second
// line end, a line end in the middle or a 0x prefix is refused.
TEST(UnlockKey, SixteenHexDigitsWithBlanksAndOneLineEnd)
{
    struct Case
    {
        const char *text;
        const char *key; // nullptr: refused
    };
    const Case cases[] = {
        {"A5C3E1F7B9D2846E", "A5C3E1F7B9D2846E"},
        {"a5c3e1f7b9d2846e\n", "a5c3e1f7b9d2846e"},
        {"a5c3 e1f7\tb9d2 846e \r\n", "a5c3e1f7b9d2846e"},
        {"  A5C3E1F7B9D2846E", "A5C3E1F7B9D2846E"},
        {"A5C3E1F7B9D2846", nullptr},
        {"A5C3E1F7B9D2846E0", nullptr},
        {"0xA5C3E1F7B9D2846E", nullptr},
        {"A5C3E1F7B9D2846G", nullptr},
        {"A5C3E1F7B9D2846E\n\n", nullptr},
        {"A5C3E1F7\nB9D2846E", nullptr},
        {"", nullptr},
        {"\n", nullptr},
    };
    for (const Case &c : cases)
    {
        // A refused text must leave the caller's key as it was, which this marker makes visible.
        std::string key = "untouched";
        EXPECT_EQ(c.key != nullptr, parseUnlockKey(c.text, key)) << "'" << c.text << "'";
        EXPECT_EQ(c.key ? c.key : "untouched", key) << "'" << c.text << "'";
    }
}

// The path "-" stands for standard input, which is passed in as a stream. The two bad keys have 20
// and 15 digits, so both directions of a wrong length are covered.
TEST(UnlockKey, IsReadFromItsFileOrStandardInputAndNeverEchoed)
{
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/navrix_flash_key_good.txt", bad = dir + "/navrix_flash_key_bad.txt";
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the key is read.
    std::ofstream(good) << "0011 2233 4455 6677\n";
    std::ofstream(bad) << "00112233445566778899\n";
    struct Case
    {
        std::string path;
        std::string input;
        int status;
        std::string key;
        std::string error;
    };
    const Case cases[] = {
        {good, "", -1, "0011223344556677", ""},
        {"-", "8899aabbccddeeff\n", -1, "8899aabbccddeeff", ""},
        {bad, "", 1, "", "Error: the unlock key in '" + bad + "' must be 16 hexadecimal digits"},
        {"-", "8899aabbccddeef\n", 1, "", "Error: the unlock key in standard input must be 16 hexadecimal digits"},
        {dir + "/no-such-key", "", 1, "",
         "Error: cannot read the unlock key file '" + dir + "/no-such-key': No such file or directory.\n"},
    };
    for (const Case &c : cases)
    {
        FlashSettings settings;
        settings.unlockKeyPath = c.path;
        std::istringstream in(c.input);
        std::ostringstream err;
        EXPECT_EQ(c.status, readUnlockKey(settings, in, err)) << c.path;
        EXPECT_EQ(c.key, settings.unlockKey) << c.path;
        EXPECT_EQ(0u, err.str().find(c.error)) << err.str();
        // Looks for parts of the keys and not the whole ones, because a message that quoted just
        // the beginning would give away half a key.
        for (const char *digits : {"00112233", "8899aabb", "8899aabbccddeef"})
        {
            EXPECT_EQ(std::string::npos, err.str().find(digits)) << "the content is never shown: " << err.str();
        }
    }
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

// What readUnlockKey answers for a path: its status and its message.
struct KeyReading
{
    // The status of readUnlockKey, or -2 when the child that should have called it failed. Since
    // the reader answers with -1 or 1 in these tests, a broken helper cannot be mistaken for a
    // refusal.
    int status;
    std::string error;
};

KeyReading readKeyAt(const std::string &path)
{
    FlashSettings settings;
    settings.unlockKeyPath = path;
    std::istringstream in;
    std::ostringstream err;
    const int status = readUnlockKey(settings, in, err);
    return {status, err.str()};
}

// The superuser may read any file, so a file the user may not read is read by a
// child that has given up being one.
KeyReading readKeyWithoutPrivileges(const std::string &path)
{
    int channel[2];
    if (pipe(channel) != 0)
    {
        return {-2, "no pipe"};
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        const uid_t nobody = 65534;
        // Supplementary groups and group id go first, for once setuid has given up root the
        // process may no longer change them. A test run by an ordinary user skips all this, as the
        // file mode already binds that user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
        {
            _exit(2);
        }
        const KeyReading reading = readKeyAt(path);
        // The answer crosses the pipe as the status, a line end and the message: "1\nError: ...".
        // The first line end separates them, so the message may contain more.
        const std::string message = std::to_string(reading.status) + "\n" + reading.error;
        const bool written = write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        _exit(written ? 0 : 3);
    }
    // The parent must close its own writing end, or read would wait for ever: a pipe reports its
    // end only when no writer is left.
    close(channel[1]);
    std::string message;
    char buffer[512];
    // Collects until the pipe ends, and only then waits for the child. The other way round, a
    // child blocked on a full pipe would never exit.
    for (ssize_t count; (count = read(channel[0], buffer, sizeof(buffer))) > 0;)
    {
        message.append(buffer, static_cast<size_t>(count));
    }
    close(channel[0]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    const size_t lineEnd = message.find('\n');
    // A failed fork is noticed here too: no child wrote anything, so the message holds no line
    // end. Status 2 means that the rights could not be dropped, 3 that the answer was not written
    // in full.
    if (child < 0 || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0 || lineEnd == std::string::npos)
    {
        return {-2, "the reading child failed: " + message};
    }
    return {std::stoi(message.substr(0, lineEnd)), message.substr(lineEnd + 1)};
}

TEST(UnlockKey, AFileThatCannotBeReadIsRefusedWithTheReasonAndNeverItsContent)
{
    const std::string dir = ::testing::TempDir() + "/navrix_flash_unreadable_keys";
    // Clears what an interrupted run may have left; a locked file from that run would stop the key
    // below from being written.
    ASSERT_EQ(0, system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/a-directory'").c_str()));
    // The child without rights has to pass through this folder whatever the umask is. Otherwise
    // the folder and not the file would cause the refusal.
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
    const std::string locked = dir + "/locked-key.txt";
    std::ofstream(locked) << "0011223344556677\n";
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    struct Case
    {
        std::string path;
        std::string reason;
        // Set for the one case that depends on the file's mode, which root would ignore. The other
        // reasons hold for any user and are read in this process.
        bool unprivileged;
    };
    const Case cases[] = {
        {dir + "/a-directory", "Is a directory", false},
        {dir + "/no-such-key.txt", "No such file or directory", false},
        {dir + "/no-such-dir/key.txt", "No such file or directory", false},
        {locked + "/key.txt", "Not a directory", false},
        {locked, "Permission denied", true},
    };
    for (const Case &c : cases)
    {
        // Opening a directory for reading may succeed and only the read fail, so that row also
        // asks for a reason from the later step. A path that goes through the key file as if it
        // were a folder has a reason of its own.
        const KeyReading reading = c.unprivileged ? readKeyWithoutPrivileges(c.path) : readKeyAt(c.path);
        EXPECT_EQ(1, reading.status) << c.path << ": " << reading.error;
        EXPECT_EQ("Error: cannot read the unlock key file '" + c.path + "': " + c.reason + ".\n", reading.error);
        EXPECT_EQ(std::string::npos, reading.error.find("00112233")) << reading.error;
    }
    // The same file, once readable, holds a good key: the refusal above was the permission.
    ASSERT_EQ(0, chmod(locked.c_str(), 0644));
    EXPECT_EQ(-1, readKeyWithoutPrivileges(locked).status);
    EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}
} // namespace

namespace
{
// The word after --run is its address when it is a number, else the image.
TEST(FlashOptions, RunTakesAnAddressOrLeavesTheWordAsTheImage)
{
    // The image column shows where the word after --run went: it either becomes the address or
    // stays the image, never both. 33025 is 0x8101, so decimal and hexadecimal give the same
    // address.
    struct Case
    {
        std::vector<std::string> words;
        bool hasAddress;
        uint32_t address;
        const char *image;
    };
    const Case cases[] = {
        {{"--run", "app.hex"}, false, 0, "app.hex"},
        {{"--run", "0x8101", "app.hex"}, true, 0x8101, "app.hex"},
        {{"--run=33025", "app.hex"}, true, 33025, "app.hex"},
        {{"--run", "-p", "can0,5", "app.hex"}, false, 0, "app.hex"},
        {{"-p", "can0,5", "--run", "app.hex"}, false, 0, "app.hex"},
    };
    for (const Case &c : cases)
    {
        Parsed p = parse(c.words);
        ASSERT_EQ(-1, p.status) << c.words[0] << ": " << p.err;
        // --run is an addition to programming and not a mode of its own, so the mode stays
        // Program. Without an address hasRunAddress is false and the 0 in runAddress means
        // nothing.
        EXPECT_TRUE(p.settings.run);
        EXPECT_EQ(FlashMode::Program, p.settings.mode);
        EXPECT_EQ(c.hasAddress, p.settings.hasRunAddress) << c.words[1];
        EXPECT_EQ(c.address, p.settings.runAddress) << c.words[1];
        EXPECT_EQ(c.image, p.settings.imagePath) << c.words[1];
    }
    EXPECT_FALSE(parse({"app.hex"}).settings.run);
}

TEST(FlashOptions, TheNewRunsTakeTheirImageAndMap)
{
    Parsed verify = parse({"-p", "can0,5", "--verify-only", "--address", "0x8000", "app.bin"});
    ASSERT_EQ(-1, verify.status) << verify.err;
    EXPECT_EQ(FlashMode::VerifyOnly, verify.settings.mode);
    EXPECT_EQ("app.bin", verify.settings.imagePath);

    Parsed inspect = parse({"--inspect", "--memory-map", "flash:0x0-0x40000/0x800", "-j", "app.elf"});
    ASSERT_EQ(-1, inspect.status) << inspect.err;
    EXPECT_EQ(FlashMode::Inspect, inspect.settings.mode);
    EXPECT_TRUE(inspect.settings.hasMemoryMap);
    // The end of a range is not part of it: 0x0-0x40000 has a size of 0x40000 bytes, which is 128
    // sectors of 0x800 bytes.
    EXPECT_EQ(0x40000u, inspect.settings.memoryMap.flash.size);
    EXPECT_EQ(0x800u, inspect.settings.memoryMap.sectorSize);
    EXPECT_EQ("app.elf", inspect.settings.imagePath);
}

// An address attached with "=" cannot fall back to being the image, so "--run=app.hex" is an
// error. After "--run 0x8000" the word has been used as the address and the image is missing. For
// --inspect any option that concerns a port is refused, even "-t 100", which would change nothing.
TEST(FlashOptions, TheNewRunsRefuseWhatCannotGoWithThem)
{
    const ErrorCase cases[] = {
        {{"--run", "--reset", "a.hex"}, "Error: --run and --reset both restart the target; give one.\n"},
        {{"--run", "--no-verify", "a.hex"}, "Error: --run starts the application only once its image was read back "
                                            "equal; drop --no-verify.\n"},
        {{"--run=app.hex", "a.hex"}, "Error: app.hex is not valid for option --run (an address).\n"},
        {{"--run", "a.hex", "b.hex"}, "Error: give exactly one image file, after the options.\n"},
        {{"--run", "0x8000"}, "Error: name the image file to program.\n"},
        {{"--run", "--read", "b.bin"}, "Error: --run starts a programmed image; --read programs none.\n"},
        {{"--run", "u.sb"}, "Error: a secure-boot file is only sent as it is"},
        {{"--verify-only", "u.sb"}, "Error: a secure-boot file is only sent as it is"},
        {{"--verify-only", "--erase", "all", "a.hex"}, "Error: --verify-only erases, writes and starts nothing"},
        {{"--verify-only", "--no-verify", "a.hex"}, "Error: --verify-only erases, writes and starts nothing"},
        {{"--verify-only", "--run", "a.hex"}, "Error: --verify-only erases, writes and starts nothing"},
        {{"--verify-only", "--dry-run", "a.hex"}, "Error: --verify-only erases, writes and starts nothing"},
        {{"--verify-only"}, "Error: name the image file to program.\n"},
        {{"--inspect", "-p", "can0,5", "a.hex"},
         "Error: --inspect opens no port; drop -p, -u, -b, -t, --wait, --enter and --leave.\n"},
        {{"--inspect", "-t", "100", "a.hex"}, "Error: --inspect opens no port"},
        {{"--inspect", "-u", "a.hex"}, "Error: --inspect opens no port"},
        // Not the modem-line refusal of the default CAN port: no port is opened at all.
        {{"--inspect", "--wait", "5", "a.hex"}, "Error: --inspect opens no port"},
        {{"--inspect", "--enter", "dtr=1", "a.hex"}, "Error: --inspect opens no port"},
        {{"--inspect", "--leave", "rts=0", "a.hex"}, "Error: --inspect opens no port"},
        {{"--inspect", "--unlock-key", "k", "a.hex"}, "Error: --inspect touches no target"},
        {{"--inspect", "--run", "a.hex"}, "Error: --inspect touches no target"},
        {{"--memory-map", "flash:0x0-0x1000", "a.hex"}, "Error: --memory-map goes with --inspect only"},
        {{"--inspect", "--memory-map", "ram:0x0-0x1000", "a.hex"}, "Error: --memory-map needs a flash entry"},
        {{"--inspect", "--read", "b.bin"}, "Error: --inspect and --read are two different runs; give one.\n"},
        {{"--list", "--verify-only"}, "Error: --list and --verify-only are two different runs; give one.\n"},
    };
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}
// The filters are kept as text and in their order. No gang is built, since the boards are not
// known before the watch finds them. The second call shows that even --match may be left out.
TEST(FlashOptions, WatchTakesEachMatchAndTheImage)
{
    Parsed p = parse({"--watch", "--match", "0403:6001,115200", "--match", "/dev/serial/by-id/*", "--log", "b.log",
                      "app.hex"});
    ASSERT_EQ(-1, p.status) << p.err;
    EXPECT_TRUE(p.settings.watch);
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ((std::vector<std::string>{"0403:6001,115200", "/dev/serial/by-id/*"}), p.settings.matches);
    EXPECT_EQ("app.hex", p.settings.imagePath);
    EXPECT_TRUE(p.settings.gang.empty());

    Parsed hidOnly = parse({"--watch", "app.hex"});
    ASSERT_EQ(-1, hidOnly.status) << "the bootloader's HID boards need no filter: " << hidOnly.err;
}

TEST(FlashOptions, WatchRefusesWhatCannotGoWithIt)
{
    // The two shared messages mark two kinds of refusal: naming a port when the watch picks its
    // own, and asking for a run that programs no ordinary image, which includes a secure-boot file
    // recognised by its name alone.
    const char kFinds[] = "Error: --watch finds its boards by --match (and takes USB HID boards with the bootloader's "
                          "ids); drop -p, -u and -b.\n";
    const char kPrograms[] = "Error: --watch programs an image into each board";
    const ErrorCase cases[] = {
        {{"--match", "/dev/ttyUSB*", "a.hex"}, "Error: --match picks the boards of --watch; give --watch.\n"},
        {{"--watch", "-p", "/dev/ttyUSB0", "a.hex"}, kFinds},
        {{"--watch", "-p", "can0,5", "-p", "can0,6", "a.hex"}, kFinds},
        {{"--watch", "-u", "a.hex"}, kFinds},
        {{"--watch", "-b", "spi", "a.hex"}, kFinds},
        {{"--watch", "--dry-run", "a.hex"}, kPrograms},
        {{"--watch", "--verify-only", "a.hex"}, kPrograms},
        {{"--watch", "u.sb"}, kPrograms},
        {{"--watch", "--list"}, kPrograms},
        {{"--watch", "--match", "ttyUSB*", "a.hex"}, "Error: ttyUSB* is not valid for option --match"},
        {{"--watch", "a.hex", "b.hex"}, "Error: give exactly one image file, after the options.\n"},
    };
    // A filter that cannot be read is refused here, while the options are parsed, and not when the
    // first board turns up.
    for (const ErrorCase &c : cases)
    {
        Parsed p = parse(c.words);
        EXPECT_EQ(1, p.status) << c.error;
        EXPECT_EQ(0u, p.err.find(c.error)) << p.err;
    }
}
} // namespace
