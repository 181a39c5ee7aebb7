// navrix's seventeen commands against the simulated target over a pseudo-terminal:
// the whole text output of each command and of every property, the JSON document
// of each, a secured target, and the statuses of a target that answers wrongly or
// not at all.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
using Words = std::vector<std::string>;

// Contents of the input files every test finds in its working directory.
const std::string kDataFile = "ABCDEFGHIJKL";

// Builds the 100 bytes that go into sb.bin. The length is not a multiple of 32, so the
// ReceiveSbFile scenario sees full data frames of 32 bytes and a last one of 4 (3 * 32 + 4 = 100).
// Changing it means changing that scenario's numbers too.
std::string sbImage()
{
    std::string bytes(100, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The values run 3, 10, 17 and so on, wrapping at 256. Since 7 is odd, no value repeats
        // within the 100 bytes, and the file holds zero-free text nowhere by design of the
        // formula, just plain binary.
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

// Builds a string from a printf format through a fixed buffer of 256 bytes. vsnprintf cuts longer
// text at 255 characters and still ends it with a null, so this suits the short single lines built
// here and not whole outputs. The arguments must match the format exactly, as with printf.
std::string format(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    return text;
}

// Renders a command for failure messages, each word in quotes with a blank before it:
// {"get-property", "7"} gives " 'get-property' '7'". An empty list gives an empty string.
std::string joined(const Words &words)
{
    std::string text;
    for (const std::string &w : words)
    {
        text += " '" + w + "'";
    }
    return text;
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What every run against a live target prints before the command's own lines.
std::string header(const std::string &command)
{
    // The ping is expected to succeed on attempt 1, so a target that needed a second ping would
    // fail the comparisons built on this text.
    return "Ping responded in 1 attempt(s)\nInject command '" + command + "'\n";
}

// The status line of a success, one line per response word and the detail line.
std::string success(const std::vector<uint32_t> &values = {}, const std::string &detail = "")
{
    // Words are numbered from 1 and printed in decimal and in lower-case hex, so success({4,
    // 0xFFFFFFFF}) adds "Response word 1 = 4 (0x4)" and "Response word 2 = 4294967295
    // (0xffffffff)". An empty detail adds no line at all, not a blank one.
    std::string text = "Response status = 0 (0x0) Success.\n";
    for (size_t i = 0; i < values.size(); ++i)
    {
        text += format("Response word %zu = %u (0x%x)\n", i + 1, values[i], values[i]);
    }
    return detail.empty() ? text : text + detail + "\n";
}

// A command whose one generic response was accepted.
std::string generic(const std::string &command)
{
    // Commands such as reset, fill-memory and set-property report no response words, so success()
    // is called without values and adds just the status line.
    return "Successful generic response to command '" + command + "'\n" + success();
}

// A complete incoming data phase of `count` bytes; `dump` is the hex dump, empty with a file.
std::string readOut(const std::string &dump, uint32_t count, const std::string &command = "read-memory")
{
    // The command is named twice, once for the response that opens the data phase and once for the
    // generic response that closes it. The dump stands between them, and the byte count comes back
    // as response word 1. The dump text must bring its own line ends.
    return "Successful response to command '" + command + "'\n" + dump + "Successful generic response to command '" +
           command + "'\n" + success({count}, format("Read %u of %u bytes.", count, count));
}

// A complete outgoing data phase of `count` bytes, from a file or from hex text.
std::string wroteOut(uint32_t count, bool fromFile, const std::string &command = "write-memory")
{
    // The "Preparing to send" line is expected for data from a file and not for hex text on the
    // command line, such as {{11 22 33 44}}.
    std::string text = fromFile ? format("Preparing to send %u (0x%x) bytes to the target.\n", count, count) : "";
    const std::string accepted = "Successful generic response to command '" + command + "'\n";
    // The accepted line appears twice: the target answers once before the data and once after it.
    // No response word follows the status, unlike the incoming phase in readOut.
    return text + accepted + accepted + success({}, format("Wrote %u of %u bytes.", count, count));
}

// The text report prints status codes in lower-case hex, while the JSON descriptions further down
// use upper case (0x283d here, 0x283D there), so the two sets of strings can't be shared.
const std::string kSecured = "Response status = 10001 (0x2711) Command disallowed when security is enabled.\n";
const std::string kUnknownCommand = "Response status = 10000 (0x2710) kStatus_UnknownCommand\n";
const std::string kNoResponse = "Response status = 10004 (0x2714) No response packet from target device.\n";

// The position in this table is the property tag: current-version is at 1 and
// external-memory-attributes at 25. Inserting or reordering a name shifts the numbers propertyList
// prints for the rest.
const char *const kPropertyNames[] = {"list-properties",
                                      "current-version",
                                      "available-peripherals",
                                      "flash-start-address",
                                      "flash-size-in-bytes",
                                      "flash-sector-size",
                                      "flash-block-count",
                                      "available-commands",
                                      "crc-check-status",
                                      "reserved",
                                      "verify-writes",
                                      "max-packet-size",
                                      "reserved-regions",
                                      "validate-regions",
                                      "ram-start-address",
                                      "ram-size-in-bytes",
                                      "system-device-id",
                                      "flash-security-state",
                                      "unique-device-id",
                                      "flash-fac-support",
                                      "flash-access-segment-size",
                                      "flash-access-segment-count",
                                      "flash-read-margin",
                                      "qspi/otfad-init-status",
                                      "target-version",
                                      "external-memory-attributes"};

// Builds the whole listing that get-property 0 prints, one line per tag, for example "    1 or
// 'current-version'".
std::string propertyList()
{
    std::string text = "The possible properties for the get-property command are\n";
    // The bound 26 is the number of entries in kPropertyNames and must change with it; a larger
    // bound would read past the table.
    for (int tag = 0; tag < 26; ++tag)
    {
        text += format("    %d or '%s'\n", tag, kPropertyNames[tag]);
    }
    return text;
}

// Shared fixture. Each test gets its own temporary directory, must call startTarget before navrix
// because the port comes from the running target, and can then look at both sides: the output of
// navrix and the target's event log.
class CommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The input files are written before any run, so that commands can name data.bin and
        // sb.bin without a path. navrix is started with this directory as its last argument to
        // runNavrix.
        testsupport::writeFile(m_dir.file("data.bin"), kDataFile);
        testsupport::writeFile(m_dir.file("sb.bin"), sbImage());
    }

    // A fresh simulated target with its own state; its first line of output is its port.
    void startTarget(const Words &options)
    {
        // The state lives inside the temporary directory of this test, so flash contents, keys or
        // properties changed by one test don't reach the next.
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        // ASSERT_TRUE needs a function returning void, since on failure it returns on the spot; it
        // leaves this helper with the test marked as failed.
        ASSERT_TRUE(m_target->start(options)) << "simtarget did not report its port";
    }

    // Runs navrix once against the current target and returns its output, error output and exit
    // status. Options go before the command, as with {"-t", "1000"}. Several calls in one test
    // talk to the same target, so the effects of earlier commands remain visible.
    ProcessResult navrix(const Words &options, const Words &command)
    {
        ProcessResult r = testsupport::runNavrix(m_target->port(), options, command, 60000, m_dir.path());
        // EXPECT is used because this function returns a value, which the ASSERT macros don't
        // allow. The limit of 60000 is far above the -t 1000 of the silent tests, so navrix's own
        // time-out comes first there.
        EXPECT_FALSE(r.timedOut) << joined(command);
        return r;
    }

    // Reads a file that a command wrote into the test's directory, such as out.bin from
    // read-memory.
    std::string file(const std::string &name) const { return testsupport::readFile(m_dir.file(name)); }

    // Declared before m_target, so it is destroyed after it: the target goes away while the
    // directory with its state still exists.
    TempDir m_dir;
    // Empty until startTarget runs; navrix and the event checks dereference it without a test for
    // null.
    std::unique_ptr<SimTarget> m_target;
};

// ---------------------------------------------------------------------------
// Every property, asked for by number and by name, in its own printed form.

struct PropertyCase
{
    const char *name;
    // Checked against the target's event log, so a property name that maps to the wrong tag fails
    // even if the printed text happens to fit. Unknown numbers and names are expected as 255.
    unsigned sentTag;     // the tag the command must carry on the wire
    std::string number;   // the property typed as a number
    std::string word;     // the same property typed as a name
    // Stays text because one case types it with trailing characters: "1x" must reach the target as
    // 1. When empty the word is left off the command line and the target must receive 0.
    std::string memoryId; // third word, or empty
    // Usually one --property option built by prop. ReservedRegionsCutShort adds --property-count
    // 12=3, which leaves 2 values in the response, as its expected error line says.
    Words target;         // simtarget options giving the values to print
    std::string out;      // after the ping and inject lines; for a range error the start of the one error line
    // Selects the second half of the test: exit status 1 and a single error line in place of the
    // response report. In that mode out is a prefix, so "array::at" matches whatever the library
    // adds after it.
    bool rangeError = false;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name in
// its messages, instead of dumping the bytes of the struct.
void PrintTo(const PropertyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture's target and directory with a parameter, so each PropertyCase runs as a test
// of its own with a fresh target.
class PropertyTest : public CommandsTest, public ::testing::WithParamInterface<PropertyCase>
{
};

// Runs the command twice against one target, with the property typed as a number and then as a
// name, and expects the same output from both. The event log afterwards shows that both spellings
// sent the same tag and memory id.
TEST_P(PropertyTest, PrintsItsOwnFormByNumberAndByName)
{
    const PropertyCase &c = GetParam();
    startTarget(c.target);
    for (const std::string &property : {c.number, c.word})
    {
        Words command = {"get-property", property};
        // Without a memory id the command has just two words, which also tests the default that
        // navrix sends.
        if (!c.memoryId.empty())
        {
            command.push_back(c.memoryId);
        }
        ProcessResult r = navrix({}, command);
        // Holds for the failing cases too: in text mode the error line belongs on standard output,
        // unlike JSON mode, where it goes to standard error.
        EXPECT_EQ("", r.err) << joined(command);
        if (!c.rangeError)
        {
            EXPECT_EQ(header("get-property") + c.out, r.out) << joined(command);
            // A refusal by the target still ends with status 0. UnknownPropertySendsTag255 prints
            // response status 10300 and is checked by this same line.
            EXPECT_EQ(0, r.exitStatus) << joined(command);
            continue;
        }
        // A response too short for its text (or a mask bit past the table) ends the
        // run as a failure with one error line and no response report.
        ASSERT_EQ(0u, r.out.find(header("get-property"))) << r.out;
        // The assertion above has shown that the output starts with the header, so the offset
        // can't lie past the end and make substr throw.
        std::string rest = r.out.substr(header("get-property").size());
        EXPECT_EQ(0u, rest.find(c.out)) << rest;
        // The first line end must be the last character, which leaves room for one line. An empty
        // rest would pass here, as size() - 1 wraps around to npos and find returns npos as well,
        // but it fails the check above because out is never empty in a range-error case.
        EXPECT_EQ(rest.size() - 1, rest.find('\n')) << "expected exactly one error line:\n" << rest;
        // The capital letter matters: the error text itself says "the response to get-property",
        // while report lines begin with "Response status" or "Response word".
        EXPECT_FALSE(contains(rest, "Response")) << rest;
        EXPECT_EQ(1, r.exitStatus) << joined(command);
    }
    // Base 0 accepts decimal and 0x forms. strtoul stops at the first character that doesn't fit,
    // so "1x" gives 1, and the empty string gives 0, the value expected when no id was typed.
    unsigned memoryId = static_cast<unsigned>(std::strtoul(c.memoryId.c_str(), nullptr, 0));
    // The log writes numbers in lower-case hex without padding: property 25 with memory 1 gives
    // "params=0x19,0x1", and tag 255 gives "params=0xff,0x0". Both parameters are expected even
    // for properties that have no memory id.
    std::string sent = format("command tag=0x7 flags=0x0 params=0x%x,0x%x\n", c.sentTag, memoryId);
    std::string events = m_target->events();
    size_t first = events.find(sent);
    ASSERT_NE(std::string::npos, first) << "missing: " << sent << events;
    // Searching from first + 1 finds a second, separate entry. One entry would mean that only one
    // of the two runs sent this tag.
    EXPECT_NE(std::string::npos, events.find(sent, first + 1)) << "the name did not send the same tag:\n" << events;
}

// Makes the simtarget option that sets a property, written as tag=value,value. Nothing after the
// equals sign, as in "1=", gives a response without values, which is how the too-short cases are
// made.
Words prop(const std::string &assignment)
{
    return {"--property", assignment};
}

// The names stand in bit order, and the bit is the command tag minus one: get-property has tag 7
// and so bit 6. The 17 names fill 0x1FFFF exactly, and 0x10041 (bits 0, 6 and 16) picks
// flash-erase-all, get-property and configure-quadspi.
const std::string kAllCommands =
    "Available Commands = flash-erase-all, flash-erase-region, read-memory, write-memory, fill-memory, "
    "flash-security-disable, get-property, receive-sb-file, execute, call, reset, set-property, "
    "flash-erase-all-unsecure, flash-program-once, flash-read-once, flash-read-resource, configure-quadspi";

// The numbers are chosen to reach the edges of each printed form. Mask 0x29 has bits 0, 3 and 5,
// so it names UART, CAN and USB CDC, while 0x80 is one bit past the table. Size 0x180000 is 1.5 *
// 1048576, hence 1.500 MB. A region 0x0-0x3FFF includes its last byte, giving 16 KB, but equal
// ends count as 0 bytes. The first word for property 25 says which fields are valid (0x14 is page
// and block size), and its total size is in KB: 0x400000 KB is 4 GB, beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Properties, PropertyTest,
    ::testing::Values(
        PropertyCase{"CurrentVersion", 1, "1", "current-version", "", prop("1=0x50010203"),
                     success({0x50010203}, "Current Version = P1.2.3")},
        PropertyCase{"CurrentVersionWithoutValue", 1, "1", "current-version", "", prop("1="),
                     "Error: the response to get-property current-version holds 0 value(s), too few for its text.\n",
                     true},
        PropertyCase{"PeripheralsWithGaps", 2, "2", "available-peripherals", "", prop("2=0x29"),
                     success({0x29}, "Available Peripherals = UART, CAN, USB CDC")},
        PropertyCase{"AllPeripherals", 2, "2", "available-peripherals", "", prop("2=0x7F"),
                     success({0x7F}, "Available Peripherals = UART, I2C Slave, SPI Slave, CAN, USB HID, USB CDC, "
                                     "USB DFU")},
        PropertyCase{"NoPeripheral", 2, "2", "available-peripherals", "", prop("2=0"),
                     success({0}, "Available Peripherals = ")},
        PropertyCase{"PeripheralBitPastTheTable", 2, "2", "available-peripherals", "", prop("2=0x80"), "array::at",
                     true},
        PropertyCase{"FlashStartAddress", 3, "3", "flash-start-address", "", prop("3=0xA000"),
                     success({0xA000}, "Flash Start Address = 0x0000A000")},
        PropertyCase{"FlashSizeScaled", 4, "4", "flash-size-in-bytes", "", prop("4=0x180000"),
                     success({0x180000}, "Flash Size = 1.500 MB")},
        PropertyCase{"FlashSectorSizeScaled", 5, "5", "flash-sector-size", "", prop("5=0x400"),
                     success({0x400}, "Flash Sector Size = 1 KB")},
        PropertyCase{"FlashBlockCount", 6, "6", "flash-block-count", "", prop("6=2"),
                     success({2}, "Flash Block Count = 2")},
        PropertyCase{"AllCommands", 7, "7", "available-commands", "", prop("7=0x1FFFF"),
                     success({0x1FFFF}, kAllCommands)},
        PropertyCase{"SomeCommands", 7, "7", "available-commands", "", prop("7=0x10041"),
                     success({0x10041}, "Available Commands = flash-erase-all, get-property, configure-quadspi")},
        PropertyCase{"CommandBitPastTheTable", 7, "7", "available-commands", "", prop("7=0x20000"), "array::at",
                     true},
        PropertyCase{"CrcCheckStatus", 8, "8", "crc-check-status", "", prop("8=10401"),
                     success({10401}, "CRC Check Status = kStatus_AppCrcCheckFailed")},
        PropertyCase{"ReservedHasNoText", 9, "9", "reserved", "", prop("9=5"), success({5})},
        PropertyCase{"VerifyWritesOff", 10, "10", "verify-writes", "", prop("10=0"),
                     success({0}, "Verify Writes Flag = OFF")},
        PropertyCase{"VerifyWritesOn", 10, "10", "verify-writes", "", prop("10=2"),
                     success({2}, "Verify Writes Flag = ON")},
        PropertyCase{"MaxPacketSize", 11, "11", "max-packet-size", "", prop("11=32"),
                     success({32}, "Max Packet Size = 32 bytes")},
        PropertyCase{"ReservedRegions", 12, "12", "reserved-regions", "", prop("12=0x0,0x3FFF,0x1FFF8000,0x1FFF87FF"),
                     success({0x0, 0x3FFF, 0x1FFF8000, 0x1FFF87FF},
                             "Reserved Regions = Flash: 0x0-0x3FFF (16 KB), RAM: 0x1FFF8000-0x1FFF87FF (2 KB)")},
        PropertyCase{"EmptyReservedRegions", 12, "12", "reserved-regions", "", prop("12=0x10,0x10,0,0"),
                     success({0x10, 0x10, 0, 0},
                             "Reserved Regions = Flash: 0x10-0x10 (0 bytes), RAM: 0x0-0x0 (0 bytes)")},
        PropertyCase{"ReservedRegionsCutShort", 12, "12", "reserved-regions", "",
                     {"--property", "12=0x0,0x3FFF,0x0,0x0", "--property-count", "12=3"},
                     "Error: the response to get-property reserved-regions holds 2 value(s), too few for its text.\n",
                     true},
        PropertyCase{"ValidateRegions", 13, "13", "validate-regions", "", prop("13=0"),
                     success({0}, "Validate Regions Flag = OFF")},
        PropertyCase{"RamStartAddress", 14, "14", "ram-start-address", "", prop("14=0x20000000"),
                     success({0x20000000}, "RAM Start Address = 0x20000000")},
        PropertyCase{"RamSizeScaled", 15, "15", "ram-size-in-bytes", "", prop("15=0x30000"),
                     success({0x30000}, "RAM Size = 192 KB")},
        PropertyCase{"SystemDeviceId", 16, "16", "system-device-id", "", prop("16=0x12AB34CD"),
                     success({0x12AB34CD}, "System Device ID = 0x12AB34CD")},
        PropertyCase{"Secure", 17, "17", "flash-security-state", "", prop("17=2"),
                     success({2}, "Flash Security State = SECURE")},
        PropertyCase{"Unsecure", 17, "17", "flash-security-state", "", prop("17=0"),
                     success({0}, "Flash Security State = UNSECURE")},
        PropertyCase{"UniqueDeviceIdGroups", 18, "18", "unique-device-id", "",
                     prop("18=0x00112233,0x44556677,0x8899AABB"),
                     success({0x00112233, 0x44556677, 0x8899AABB}, "Unique Device ID = 0011 2233 4455 6677 8899 AABB")},
        PropertyCase{"FacUnsupported", 19, "19", "flash-fac-support", "", prop("19=0"),
                     success({0}, "Flash Access Controller (FAC) Support Flag = UNSUPPORTED")},
        PropertyCase{"FacSupported", 19, "19", "flash-fac-support", "", prop("19=1"),
                     success({1}, "Flash Access Controller (FAC) Support Flag = SUPPORTED")},
        PropertyCase{"SegmentSizeScaled", 20, "20", "flash-access-segment-size", "", prop("20=1536"),
                     success({1536}, "Flash Access Segment Size = 1.500 KB")},
        PropertyCase{"SegmentCount", 21, "21", "flash-access-segment-count", "", prop("21=32"),
                     success({32}, "Flash Access Segment Count = 32")},
        PropertyCase{"ReadMarginNormal", 22, "22", "flash-read-margin", "", prop("22=0"),
                     success({0}, "Flash read margin level = NORMAL")},
        PropertyCase{"ReadMarginUser", 22, "22", "flash-read-margin", "", prop("22=1"),
                     success({1}, "Flash read margin level = USER")},
        PropertyCase{"ReadMarginFactory", 22, "22", "flash-read-margin", "", prop("22=2"),
                     success({2}, "Flash read margin level = FACTORY")},
        PropertyCase{"ReadMarginUnknown", 22, "22", "flash-read-margin", "", prop("22=7"),
                     success({7}, "Flash read margin level = UNKNOWN (7)")},
        PropertyCase{"QspiInitSuccess", 23, "23", "qspi/otfad-init-status", "", prop("23=0"),
                     success({0}, "QSPI Init Status = Success.")},
        PropertyCase{"QspiNotConfigured", 23, "23", "qspi/otfad-init-status", "", prop("23=405"),
                     success({405}, "QSPI Init Status = QSPI Not Configured.")},
        PropertyCase{"TargetVersion", 24, "24", "target-version", "", prop("24=0x4B030201"),
                     success({0x4B030201}, "Target Version = K3.2.1")},
        PropertyCase{"QuadSpiAllFieldsSizeBeyond32Bits", 25, "25", "external-memory-attributes", "1",
                     prop("25=0x1F,0x68000000,0x400000,256,4096,65536"),
                     success({0x1F, 0x68000000, 0x400000, 256, 4096, 65536},
                             "QuadSPI Attributes: Start Address = 0x68000000  Total Size = 4 GB  "
                             "Page Size = 256 bytes  Sector Size = 4 KB  Block Size = 64 KB ")},
        PropertyCase{"QuadSpiStartAndSize", 25, "25", "external-memory-attributes", "1",
                     prop("25=0x3,0x60000000,0x800,0,0,0"),
                     success({0x3, 0x60000000, 0x800, 0, 0, 0},
                             "QuadSPI Attributes: Start Address = 0x60000000  Total Size = 2 MB  ")},
        PropertyCase{"QuadSpiPageAndBlock", 25, "25", "external-memory-attributes", "1",
                     prop("25=0x14,0,0,0x200,0,0x8000"),
                     success({0x14, 0, 0, 0x200, 0, 0x8000},
                             "QuadSPI Attributes: Page Size = 512 bytes  Block Size = 32 KB ")},
        PropertyCase{"MemoryIdWithTrailingCharacters", 25, "25", "external-memory-attributes", "1x",
                     prop("25=0x1,0x60000000,0,0,0,0"),
                     success({0x1, 0x60000000, 0, 0, 0, 0}, "QuadSPI Attributes: Start Address = 0x60000000  ")},
        PropertyCase{"UnknownMemory", 25, "25", "external-memory-attributes", "",
                     prop("25=0x3,0x60000000,0x800,0,0,0"),
                     success({0x3, 0x60000000, 0x800, 0, 0, 0},
                             "UNKNOWN Attributes: Start Address = 0x60000000  Total Size = 2 MB  ")},
        PropertyCase{"NoValidAttribute", 25, "25", "external-memory-attributes", "1", prop("25=0,1,2,3,4,5"),
                     success({0, 1, 2, 3, 4, 5})},
        PropertyCase{"AttributesCutShort", 25, "25", "external-memory-attributes", "1",
                     prop("25=0x3,0x60000000,0x800"),
                     "Error: the response to get-property external-memory-attributes holds 3 value(s), too few for "
                     "its text.\n",
                     true},
        PropertyCase{"UnknownPropertySendsTag255", 255, "30", "Current-Version", "", {},
                     "Response status = 10300 (0x283c) Unknown property.\n"}),
    [](const ::testing::TestParamInfo<PropertyCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every command in text mode, as sequences of runs against one target.

struct Step
{
    // The words as typed, with the command's name first; the test takes element 0 for the header,
    // so the list must not be empty.
    Words command;
    std::string out; // after the ping and inject lines
    // The default fits the scenarios below, including steps the target refuses and those answered
    // with a wrong tag: the response status reports these, not the exit status.
    int exitStatus = 0;
};

// A sequence of runs against one target. The steps depend on their order, since a later step reads
// what an earlier one wrote, erased, configured or unlocked.
struct Scenario
{
    const char *name;
    // Options such as --secure, which starts the target locked, or --wrong-tag, which makes it
    // answer with a tag navrix didn't ask for: 0xc after reset, whose own tag is 0xb.
    Words target;
    std::vector<Step> steps;
    // Compared as substrings of the whole log, with no check of their order or number. Most end in
    // a line end, so that "params=0xa,0x0\n" can't match a longer value. The empty default lets a
    // scenario leave out this list and the ones after it.
    std::vector<std::string> events = {};       // each must appear in the target's event log
    // Shows that something was not sent: ListPropertiesSendsNothing expects the ping but no
    // command with tag 0x7.
    std::vector<std::string> absentEvents = {}; // none may appear
    // Contents may be binary. The expected resource.bin is built with an explicit length of 8,
    // because a string made from the literal alone would end at its first zero byte.
    std::vector<std::pair<std::string, std::string>> files = {}; // output files and their contents
};

void PrintTo(const Scenario &c, std::ostream *os)
{
    *os << c.name;
}

// Gives each Scenario its own test, and so its own target and directory; state is carried between
// the steps of a scenario but not between scenarios.
class CommandTextTest : public CommandsTest, public ::testing::WithParamInterface<Scenario>
{
};

// Runs the steps in order and compares the complete output of each. The log and the output files
// are looked at once, after the last step, so they reflect the whole sequence.
TEST_P(CommandTextTest, PrintsExactly)
{
    const Scenario &c = GetParam();
    startTarget(c.target);
    for (const Step &step : c.steps)
    {
        ProcessResult r = navrix({}, step.command);
        // EXPECT lets the remaining steps run after a mismatch. As they build on each other, the
        // first failing step is the one to read.
        EXPECT_EQ(header(step.command[0]) + step.out, r.out) << joined(step.command);
        EXPECT_EQ("", r.err) << joined(step.command);
        EXPECT_EQ(step.exitStatus, r.exitStatus) << joined(step.command);
    }
    // Read after the last run, so it holds the entries of every step.
    const std::string events = m_target->events();
    for (const std::string &event : c.events)
    {
        EXPECT_TRUE(contains(events, event)) << "missing: " << event << "\nin:\n" << events;
    }
    for (const std::string &event : c.absentEvents)
    {
        EXPECT_FALSE(contains(events, event)) << "unexpected: " << event << "\nin:\n" << events;
    }
    for (const auto &f : c.files)
    {
        // Comparing inside EXPECT_TRUE keeps the contents out of the failure message, which
        // matters for binary files such as resource.bin; the message just names the file.
        EXPECT_TRUE(file(f.first) == f.second) << f.first << " differs";
    }
}

// Flash address the write and erase scenarios may change. Lower addresses such as 0x0 and 0x2000
// are refused with a protection violation, so they can't stand in for it.
const char kFlash[] = "0x10000";
// Start of the RAM that the scenarios write, fill and run from. Fresh RAM reads as zeros, which
// the dumps rely on for the bytes between writes.
const char kRam[] = "0x1FFF8000";
// An address outside the target's memory, used to get kStatusMemoryRangeInvalid from call and
// read-memory.
const char kUnmapped[] = "0x90000000";
// Scenarios that start the target without --key must unlock with this value; another key, even one
// differing in its last digit, gets the kSecured status.
const char kKey[] = "A5C3E1F7B9D2846E"; // simtarget's default key
// Follows the status line when the target turns down a write of four bytes. The count is fixed, so
// this fits writes of {{11 22 33 44}} and no other length.
const std::string kWriteRefused = "Wrote 0 of 4 bytes.\n";
// Erased flash reads as ff. The blank before the line end is part of the dump format for a line of
// fewer than 16 bytes; a full line of 16 has none.
const std::string kErasedWord = readOut("ff ff ff ff \n", 4);
// The same four bytes the scenarios write as {{11 22 33 44}}, in the same order, since hex text is
// stored byte by byte.
const std::string kProgrammedWord = readOut("11 22 33 44 \n", 4);

// Values in the dumps follow from little-endian storage: filling with 0x11223344 reads back as 44
// 33 22 11. Narrow fill patterns are widened before sending, so 0x5566 as short goes out as
// 0x55665566 and 0x77 as byte as 0x77777777. The flash-program-once text is sent as words, thus
// 12345678 reads back as 0x12345678. Configuring external memory turns status 405 into real
// attributes, where 0x4000 KB prints as 16 MB. The security scenarios repeat a refused write after
// a wrong key, to show that the target stayed locked.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTextTest,
    ::testing::Values(
        Scenario{"ListPropertiesSendsNothing",
                 {},
                 {{{"get-property", "0"}, propertyList()}, {{"get-property", "list-properties"}, propertyList()}},
                 {"ping\n"},
                 {"command tag=0x7"}},
        Scenario{"SetVerifyWritesChangesGetProperty",
                 {},
                 {{{"get-property", "10"}, success({1}, "Verify Writes Flag = ON")},
                  {{"set-property", "10", "0"}, generic("set-property")},
                  {{"get-property", "10"}, success({0}, "Verify Writes Flag = OFF")},
                  {{"set-property", "0xa", "1"}, generic("set-property")},
                  {{"get-property", "verify-writes"}, success({1}, "Verify Writes Flag = ON")}},
                 {"command tag=0xc flags=0x0 params=0xa,0x0\n", "command tag=0xc flags=0x0 params=0xa,0x1\n"}},
        Scenario{"SetReadMarginChangesGetProperty",
                 {},
                 {{{"set-property", "22", "0"}, generic("set-property")},
                  {{"get-property", "22"}, success({0}, "Flash read margin level = NORMAL")},
                  {{"set-property", "22", "2"}, generic("set-property")},
                  {{"get-property", "flash-read-margin"}, success({2}, "Flash read margin level = FACTORY")},
                  {{"set-property", "22", "3"}, "Response status = 10302 (0x283e) Invalid property value.\n"},
                  {{"get-property", "22"}, success({2}, "Flash read margin level = FACTORY")}},
                 {"command tag=0xc flags=0x0 params=0x16,0x2\n"}},
        Scenario{"SetReadOnlyPropertyIsRefused",
                 {},
                 {{{"set-property", "3", "0x1000"}, "Response status = 10301 (0x283d) Property is read-only.\n"},
                  {{"get-property", "3"}, success({0}, "Flash Start Address = 0x00000000")}},
                 {"command tag=0xc flags=0x0 params=0x3,0x1000\n"}},
        Scenario{"Reset", {}, {{{"reset"}, generic("reset")}}, {"command tag=0xb flags=0x0 params=\n", "reset\n"}},
        Scenario{"ExecuteAndCall",
                 {},
                 {{{"execute", kRam, "0x12", "0x20001000"}, generic("execute")},
                  {{"call", "0x1FFF8100", "7"}, generic("call")},
                  {{"call", kUnmapped, "0"}, "Response status = 10200 (0x27d8) kStatusMemoryRangeInvalid\n"}},
                 {"command tag=0x9 flags=0x0 params=0x1fff8000,0x12,0x20001000\n",
                  "command tag=0xa flags=0x0 params=0x1fff8100,0x7\n"}},
        Scenario{"FlashSecurityDisableRightAndWrongKey",
                 {},
                 {{{"flash-security-disable", kKey}, generic("flash-security-disable")},
                  {{"flash-security-disable", "A5C3E1F7B9D2846F"}, kSecured}},
                 {"command tag=0x6 flags=0x0 params=0xa5c3e1f7,0xb9d2846e\n"}},
        Scenario{"ProgramOnceRefusesASecondProgram",
                 {},
                 {{{"flash-read-once", "2", "4"}, success({4, 0xFFFFFFFF})},
                  {{"flash-program-once", "2", "4", "12345678"}, generic("flash-program-once")},
                  {{"flash-program-once", "2", "4", "87654321"},
                   "Response status = 104 (0x68) kStatus_FlashProtectionViolation\n"},
                  {{"flash-read-once", "2", "4"},
                   "Response status = 0 (0x0) Success.\nResponse word 1 = 4 (0x4)\n"
                   "Response word 2 = 305419896 (0x12345678)\n"},
                  {{"flash-program-once", "3", "8", "1122334455667788"}, generic("flash-program-once")},
                  {{"flash-read-once", "3", "8"},
                   "Response status = 0 (0x0) Success.\nResponse word 1 = 8 (0x8)\n"
                   "Response word 2 = 287454020 (0x11223344)\nResponse word 3 = 1432778632 (0x55667788)\n"}},
                 {"command tag=0xe flags=0x0 params=0x2,0x4,0x12345678\n",
                  "command tag=0xe flags=0x0 params=0x3,0x8,0x11223344,0x55667788\n",
                  "command tag=0xf flags=0x0 params=0x3,0x8\n"}},
        Scenario{"FlashReadResourceAsDumpAndToFile",
                 {},
                 {{{"flash-read-resource", "0", "16", "0"},
                   readOut("5a 3c 00 00 10 20 30 40 01 00 00 80 ff ff ff ff\n", 16, "flash-read-resource")},
                  {{"flash-read-resource", "0", "8", "1", "resource.bin"}, readOut("", 8, "flash-read-resource")},
                  {{"flash-read-resource", "0", "8", "2"},
                   "Response status = 4 (0x4) kStatus_InvalidArgument\nResponse word 1 = 0 (0x0)\n"
                   "Read 0 of 8 bytes.\n"}},
                 {"command tag=0x10 flags=0x0 params=0x0,0x10,0x0\n",
                  "command tag=0x10 flags=0x0 params=0x0,0x8,0x1\n"},
                 {},
                 {{"resource.bin", std::string("\x01\x00\x02\x00\x19\x08\x24\x00", 8)}}},
        Scenario{"ConfigureQuadSpiGivesExternalMemory",
                 {},
                 {{{"get-property", "25", "1"}, "Response status = 405 (0x195) QSPI Not Configured.\n"},
                  {{"flash-erase-all", "1"}, "Response status = 405 (0x195) QSPI Not Configured.\n"},
                  {{"configure-quadspi", "0", kRam}, "Response status = 4 (0x4) kStatus_InvalidArgument\n"},
                  {{"configure-quadspi", "1", kRam}, generic("configure-quadspi")},
                  {{"get-property", "23"}, success({0}, "QSPI Init Status = Success.")},
                  {{"get-property", "external-memory-attributes", "1"},
                   success({0x1F, 0x68000000, 0x4000, 256, 4096, 65536},
                           "QuadSPI Attributes: Start Address = 0x68000000  Total Size = 16 MB  "
                           "Page Size = 256 bytes  Sector Size = 4 KB  Block Size = 64 KB ")},
                  {{"flash-erase-all", "1"}, generic("flash-erase-all")}},
                 {"command tag=0x11 flags=0x0 params=0x1,0x1fff8000\n", "command tag=0x1 flags=0x0 params=0x1\n"}},
        Scenario{"FlashEraseRegion",
                 {},
                 {{{"write-memory", kFlash, "{{11 22 33 44}}"}, wroteOut(4, false)},
                  {{"read-memory", kFlash, "4"}, kProgrammedWord},
                  {{"flash-erase-region", kFlash, "0x1000"}, generic("flash-erase-region")},
                  {{"read-memory", kFlash, "4"}, kErasedWord},
                  {{"flash-erase-region", "0x0", "0x1000"},
                   "Response status = 104 (0x68) kStatus_FlashProtectionViolation\n"},
                  {{"flash-erase-region", "0x10010", "0x1000"},
                   "Response status = 101 (0x65) kStatus_FlashAlignmentError\n"}},
                 {"command tag=0x2 flags=0x0 params=0x10000,0x1000\n"}},
        Scenario{"FlashEraseAll",
                 {},
                 {{{"write-memory", kFlash, "{{11 22 33 44}}"}, wroteOut(4, false)},
                  {{"write-memory", "0x2000", "{{11 22 33 44}}"},
                   "Response status = 104 (0x68) kStatus_FlashProtectionViolation\n" + kWriteRefused},
                  {{"flash-erase-all"}, generic("flash-erase-all")},
                  {{"read-memory", kFlash, "4"}, kErasedWord}},
                 {"command tag=0x1 flags=0x0 params=0x0\n"}},
        Scenario{"FlashEraseAllUnsecure",
                 {},
                 {{{"write-memory", kFlash, "{{11 22 33 44}}"}, wroteOut(4, false)},
                  {{"flash-erase-all-unsecure"}, generic("flash-erase-all-unsecure")},
                  {{"read-memory", kFlash, "4"}, kErasedWord}},
                 {"command tag=0xd flags=0x0 params=\n"}},
        Scenario{"ReadMemoryToFileAndAsDump",
                 {},
                 {{{"write-memory", kRam, "data.bin"}, wroteOut(12, true)},
                  {{"read-memory", kRam, "12", "out.bin"}, readOut("", 12)},
                  {{"read-memory", kRam, "20"},
                   readOut("41 42 43 44 45 46 47 48 49 4a 4b 4c 00 00 00 00\n00 00 00 00 \n", 20)},
                  {{"read-memory", kUnmapped, "4"},
                   "Response status = 10200 (0x27d8) kStatusMemoryRangeInvalid\nResponse word 1 = 0 (0x0)\n"
                   "Read 0 of 4 bytes.\n"}},
                 {"command tag=0x3 flags=0x0 params=0x1fff8000,0xc\n"},
                 {},
                 {{"out.bin", kDataFile}}},
        Scenario{"WriteMemoryFromFileCountAndHexText",
                 {},
                 {{{"write-memory", kRam, "data.bin"}, wroteOut(12, true)},
                  {{"write-memory", "0x1FFF8010", "data.bin", "4"}, wroteOut(4, true)},
                  {{"write-memory", "0x1FFF8020", "{{11 22 33 44}}"}, wroteOut(4, false)},
                  {{"write-memory", "0x1FFF8024", "{{55667788}}"}, wroteOut(4, false)},
                  {{"read-memory", kRam, "0x28"}, readOut("41 42 43 44 45 46 47 48 49 4a 4b 4c 00 00 00 00\n"
                                                          "41 42 43 44 00 00 00 00 00 00 00 00 00 00 00 00\n"
                                                          "11 22 33 44 55 66 77 88 \n",
                                                          40)}},
                 {"command tag=0x4 flags=0x1 params=0x1fff8000,0xc\n",
                  "command tag=0x4 flags=0x1 params=0x1fff8010,0x4\n"}},
        Scenario{"FillMemoryWordShortByte",
                 {},
                 {{{"fill-memory", kRam, "8", "0x11223344"}, generic("fill-memory")},
                  {{"fill-memory", "0x1FFF8008", "8", "0x5566", "short"}, generic("fill-memory")},
                  {{"fill-memory", "0x1FFF8010", "6", "0x77", "byte"}, generic("fill-memory")},
                  {{"fill-memory", "0x1FFF8018", "4", "0xAABBCCDD", "word"}, generic("fill-memory")},
                  {{"read-memory", kRam, "32"}, readOut("44 33 22 11 44 33 22 11 66 55 66 55 66 55 66 55\n"
                                                        "77 77 77 77 77 77 00 00 dd cc bb aa 00 00 00 00\n",
                                                        32)}},
                 {"command tag=0x5 flags=0x0 params=0x1fff8000,0x8,0x11223344\n",
                  "command tag=0x5 flags=0x0 params=0x1fff8008,0x8,0x55665566\n",
                  "command tag=0x5 flags=0x0 params=0x1fff8010,0x6,0x77777777\n"}},
        Scenario{"ReceiveSbFile",
                 {},
                 {{{"receive-sb-file", "sb.bin"}, wroteOut(100, true, "receive-sb-file")}},
                 {"command tag=0x8 flags=0x1 params=0x64\n", "data-frame len=32\n", "data-frame len=4\n",
                  "data-phase-end received=100\n"}},
        Scenario{"SecuredTargetRefusesUntilUnlocked",
                 {"--secure"},
                 {{{"write-memory", kRam, "{{11 22 33 44}}"}, kSecured + kWriteRefused},
                  {{"get-property", "17"}, success({1}, "Flash Security State = SECURE")},
                  {{"flash-security-disable", "0011223344556677"}, kSecured},
                  {{"write-memory", kRam, "{{11 22 33 44}}"}, kSecured + kWriteRefused},
                  {{"flash-security-disable", kKey}, generic("flash-security-disable")},
                  {{"get-property", "flash-security-state"}, success({0}, "Flash Security State = UNSECURE")},
                  {{"write-memory", kRam, "{{11 22 33 44}}"}, wroteOut(4, false)},
                  {{"read-memory", kRam, "4"}, kProgrammedWord}}},
        Scenario{"FlashEraseAllUnsecureUnsecures",
                 {"--secure"},
                 {{{"fill-memory", kRam, "4", "0x1"}, kSecured},
                  {{"flash-erase-all-unsecure"}, generic("flash-erase-all-unsecure")},
                  {{"get-property", "17"}, success({0}, "Flash Security State = UNSECURE")},
                  {{"fill-memory", kRam, "4", "0x1"}, generic("fill-memory")}}},
        Scenario{"WrongTagForGetProperty",
                 {"--wrong-tag"},
                 {{{"get-property", "1"},
                   "Error: expected kCommandTag_GetPropertyResponse (0xa7), received 0xa3\n" + kUnknownCommand}}},
        Scenario{"WrongCommandTagForReset",
                 {"--wrong-tag"},
                 {{{"reset"}, "Error: expected commandTag 0xb, received 0xc\n" + kUnknownCommand}}},
        Scenario{"WrongTagForReadMemory",
                 {"--wrong-tag"},
                 {{{"read-memory", kRam, "16", "out.bin"},
                   "Error: expected kCommandTag_ReadMemoryResponse (0xa3), received 0xa7\n" + kUnknownCommand +
                       "Response word 1 = 0 (0x0)\nRead 0 of 16 bytes.\n"}}},
        Scenario{"WrongCommandTagForWriteMemory",
                 {"--wrong-tag"},
                 {{{"write-memory", kRam, "{{11 22 33 44}}"},
                   "Error: expected commandTag 0x4, received 0x5\n" + kUnknownCommand + kWriteRefused}}},
        Scenario{"WrongTagForFlashReadOnce",
                 {"--wrong-tag"},
                 {{{"flash-read-once", "0", "4"},
                   "Error: expected kCommandTag_FlashReadOnceResponse (0xaf), received 0xa7\n" + kUnknownCommand}}},
        Scenario{"WrongTagForFlashReadResource",
                 {"--wrong-tag"},
                 {{{"flash-read-resource", "0", "8", "0", "resource.bin"},
                   "Error: expected kCommandTag_FlashReadResourceResponse (0xb0), received 0xa7\n" +
                       kUnknownCommand + "Response word 1 = 0 (0x0)\nRead 0 of 8 bytes.\n"}}}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A target that acknowledges a command but never answers it.

struct SilentCase
{
    const char *name;
    Words target;
    Words command;
    // Compared with the end of the output, and its length fixes where the time-out line must stop.
    std::string tail; // the lines after the time-out message
    // 0 where the missing answer is excused (reset and execute), 20 where it becomes status 10004.
    int exitStatus;
};

// Names the case in GoogleTest's messages, like the other PrintTo overloads.
void PrintTo(const SilentCase &c, std::ostream *os)
{
    *os << c.name;
}

// "Error: read_start_byte() timedout after %2.3f seconds\n" with any elapsed time.
bool isTimeOutLine(const std::string &line)
{
    // Checks the fixed text at both ends and then the number between them. The number must be
    // digits, a point and exactly three digits, so "1.000" passes and "1.00" doesn't. Text of more
    // than one line fails too, as a line end inside the number is no digit.
    const std::string before = "Error: read_start_byte() timedout after ";
    const std::string after = " seconds\n";
    // The 5 is the length of the shortest number, "0.000". Testing the size first also keeps the
    // two ends from overlapping and the subtractions below from wrapping around.
    if (line.size() < before.size() + after.size() + 5 || line.compare(0, before.size(), before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0)
    {
        return false;
    }
    const std::string seconds = line.substr(before.size(), line.size() - before.size() - after.size());
    const size_t point = seconds.find('.');
    // The test for empty text is needed because all_of is true for an empty range, which would let
    // ".123" through. The inner lambda takes unsigned char since isdigit is undefined for negative
    // values.
    const auto digits = [](const std::string &text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // The distance from the point to the end counts the point itself, so 4 means three decimals:
    // in "12.345" the point is at 2 and the size is 6. The check for npos comes first, as the
    // substr calls need a real position.
    return point != std::string::npos && digits(seconds.substr(0, point)) && seconds.size() - point == 4 &&
           digits(seconds.substr(point + 1));
}

// Runs each SilentCase with a target of its own that is told not to answer.
class SilentTargetTest : public CommandsTest, public ::testing::WithParamInterface<SilentCase>
{
};

// Cuts the output into a known head, a known tail and whatever is left between them. The left-over
// must be the one line with the elapsed time, so together the checks cover every character.
TEST_P(SilentTargetTest, EndsWithTheRightStatus)
{
    const SilentCase &c = GetParam();
    startTarget(c.target);
    // A short time-out keeps these tests quick, since each one has to wait until navrix gives up.
    ProcessResult r = navrix({"-t", "1000"}, c.command);
    // The time-out message is expected on standard output, even for runs that end with status 20.
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.exitStatus, r.exitStatus) << r.out;
    // The elapsed time in the time-out line varies; everything around it is fixed.
    const std::string head = header(c.command[0]);
    // An assertion, because the cuts below need head and tail to fit without overlapping; a
    // shorter output would make the size subtractions wrap around.
    ASSERT_GE(r.out.size(), head.size() + c.tail.size()) << r.out;
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(c.tail, r.out.substr(r.out.size() - c.tail.size()));
    // Starts right after the head and stops where the tail begins. An extra or absent line
    // anywhere in the output ends up here and is turned down by isTimeOutLine.
    const std::string middle = r.out.substr(head.size(), r.out.size() - head.size() - c.tail.size());
    EXPECT_TRUE(isTimeOutLine(middle)) << middle;
}

// Follows the time-out line in each of the cases below, whether or not the lack of an answer is
// then excused.
const std::string kReadTimedOut = "sendCommandGetResponse.readPacket error 5.\n";

// Reset and execute may leave the target unable to answer, so silence counts as success for them.
// Call is expected to return, so the same --silent-jump target gives 10004 and exit status 20. A
// read without an answer still reports response word 1 as 0 and that nothing was read.
INSTANTIATE_TEST_SUITE_P(
    NoAnswer, SilentTargetTest,
    ::testing::Values(
        SilentCase{"ResetCountsAsSuccess",
                   {"--no-response"},
                   {"reset"},
                   kReadTimedOut + "Ignoring missing response from reset command.\n" + success(),
                   0},
        SilentCase{"ExecuteCountsAsSuccess",
                   {"--no-response"},
                   {"execute", kRam, "0", "0x20001000"},
                   kReadTimedOut + "Ignoring missing response from execute command.\n" + success(),
                   0},
        SilentCase{"ExecuteThatJumpsAwayCountsAsSuccess",
                   {"--silent-jump"},
                   {"execute", kRam, "0", "0x20001000"},
                   kReadTimedOut + "Ignoring missing response from execute command.\n" + success(),
                   0},
        SilentCase{"CallThatNeverReturnsIs10004", {"--silent-jump"}, {"call", kRam, "0"}, kReadTimedOut + kNoResponse,
                   20},
        SilentCase{"GetPropertyIs10004", {"--no-response"}, {"get-property", "1"}, kReadTimedOut + kNoResponse, 20},
        SilentCase{"FlashEraseAllIs10004", {"--no-response"}, {"flash-erase-all"}, kReadTimedOut + kNoResponse, 20},
        SilentCase{"ReadMemoryIs10004WithNothingRead",
                   {"--no-response"},
                   {"read-memory", kRam, "4", "out.bin"},
                   kReadTimedOut + kNoResponse + "Response word 1 = 0 (0x0)\nRead 0 of 4 bytes.\n",
                   20}),
    [](const ::testing::TestParamInfo<SilentCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// JSON mode: standard output is one document and nothing else.

struct JsonCase
{
    const char *name;
    Words target;
    Words options; // besides -j
    Words command;
    // The bare status number, for example 10301; the description repeats it in decimal and hex.
    int value;
    // Has its hex digits in upper case, as in "10301 (0x283D)", unlike the text report of the same
    // status.
    std::string description;
    // The words that text mode prints as "Response word 1" and up, without the status. It is empty
    // for commands that report none.
    std::vector<Json::UInt> response;
    // A refusal by the target or a wrong tag leaves this at 0; the cases that set it to 20 are
    // those in which no answer came and that isn't excused.
    int exitStatus = 0;
};

// Names the case in failure messages.
void PrintTo(const JsonCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs each JsonCase as its own test with a fresh target.
class JsonTest : public CommandsTest, public ::testing::WithParamInterface<JsonCase>
{
};

// Parses standard output, compares the parts with the case, and finally writes the parsed document
// again to compare the bytes. The parsing gives readable failures; the last step catches
// differences in layout that parsing hides.
TEST_P(JsonTest, StandardOutputIsOneDocument)
{
    const JsonCase &c = GetParam();
    startTarget(c.target);
    Words options = {"-j"};
    // The options of the case, such as -t 1000, follow -j.
    options.insert(options.end(), c.options.begin(), c.options.end());
    ProcessResult r = navrix(options, c.command);
    // A failed run says why on standard error; a successful one leaves it empty.
    if (c.exitStatus == 0)
    {
        EXPECT_EQ("", r.err);
    }
    else
    {
        // Just the start is compared, because the message after it may hold a varying time, as it
        // does after a time-out.
        EXPECT_EQ(0u, r.err.find("Error: ")) << r.err;
    }
    EXPECT_EQ(c.exitStatus, r.exitStatus) << r.out;

    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_); // refuses anything after the document
    Json::Value doc;
    std::string errors;
    std::istringstream in(r.out);
    // An assertion: everything below reads the document, which would be of no use after a failed
    // parse. The parser's own message and the raw output are shown.
    ASSERT_TRUE(Json::parseFromStream(builder, in, &doc, &errors)) << errors << "\n" << r.out;
    ASSERT_TRUE(doc.isObject()) << r.out;
    // JsonCpp returns member names in sorted order, whatever their order in the text. Comparing
    // the full list also turns down extra members. It comes before the lookups because operator[]
    // on a non-const value adds a name that isn't there.
    EXPECT_EQ((std::vector<std::string>{"command", "response", "status"}), doc.getMemberNames());
    EXPECT_EQ(c.command[0], doc["command"].asString());
    // The type is asserted first, since looking up a name in a value that is neither an object nor
    // null is an error in JsonCpp.
    ASSERT_TRUE(doc["status"].isObject()) << r.out;
    EXPECT_EQ(c.value, doc["status"]["value"].asInt());
    EXPECT_EQ(c.description, doc["status"]["description"].asString());
    ASSERT_TRUE(doc["response"].isArray()) << r.out;
    std::vector<Json::UInt> response;
    for (const Json::Value &v : doc["response"])
    {
        // The words are unsigned 32-bit numbers; reading them as signed would fail for values such
        // as 0xFFFFFFFF, which FlashReadOnce expects.
        response.push_back(v.asUInt());
    }
    EXPECT_EQ(c.response, response);
    // Indented as the styled writer does it, with not a byte before or after.
    EXPECT_EQ(Json::StyledWriter().write(doc), r.out);
}

// Expected even for silent reset and execute runs: the excused time-out leaves no trace in the
// document.
const std::string kJsonSuccess = "0 (0x0) Success.";
// Used with value 10004 and exit status 20. The response array is empty then, except for a read,
// which reports 0 bytes as its one word.
const std::string kJsonNoResponse = "10004 (0x2714) No response packet from target device.";

// Has at least one case for each command, plus refusals, a wrong tag and silent targets. The data
// commands name an output file, so no hex dump is part of these runs. Reads give the number of
// bytes as their one word ({16}, or {0} when refused), while writes give none even when refused.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonTest,
    ::testing::Values(
        JsonCase{"Reset", {}, {}, {"reset"}, 0, kJsonSuccess, {}},
        JsonCase{"GetProperty", prop("1=0x50010203"), {}, {"get-property", "1"}, 0, kJsonSuccess, {0x50010203}},
        JsonCase{"GetPropertyWithSixValues",
                 prop("25=0x1F,0x68000000,0x400000,256,4096,65536"),
                 {},
                 {"get-property", "25", "1"},
                 0,
                 kJsonSuccess,
                 {0x1F, 0x68000000, 0x400000, 256, 4096, 65536}},
        JsonCase{"SetProperty", {}, {}, {"set-property", "10", "0"}, 0, kJsonSuccess, {}},
        JsonCase{"SetReadOnlyProperty",
                 {},
                 {},
                 {"set-property", "3", "1"},
                 10301,
                 "10301 (0x283D) Property is read-only.",
                 {}},
        JsonCase{"FlashEraseRegion", {}, {}, {"flash-erase-region", kFlash, "0x1000"}, 0, kJsonSuccess, {}},
        JsonCase{"FlashEraseAll", {}, {}, {"flash-erase-all"}, 0, kJsonSuccess, {}},
        JsonCase{"FlashEraseAllUnsecure", {}, {}, {"flash-erase-all-unsecure"}, 0, kJsonSuccess, {}},
        JsonCase{"ReadMemory", {}, {}, {"read-memory", kRam, "16", "out.bin"}, 0, kJsonSuccess, {16}},
        JsonCase{"ReadMemoryRefused",
                 {},
                 {},
                 {"read-memory", kUnmapped, "4", "out.bin"},
                 10200,
                 "10200 (0x27D8) kStatusMemoryRangeInvalid",
                 {0}},
        JsonCase{"WriteMemory", {}, {}, {"write-memory", kRam, "data.bin"}, 0, kJsonSuccess, {}},
        JsonCase{"WriteMemoryWhileSecure",
                 {"--secure"},
                 {},
                 {"write-memory", kRam, "data.bin"},
                 10001,
                 "10001 (0x2711) Command disallowed when security is enabled.",
                 {}},
        JsonCase{"FillMemory", {}, {}, {"fill-memory", kRam, "16", "0xA5", "byte"}, 0, kJsonSuccess, {}},
        JsonCase{"ReceiveSbFile", {}, {}, {"receive-sb-file", "sb.bin"}, 0, kJsonSuccess, {}},
        JsonCase{"Execute", {}, {}, {"execute", kRam, "0", "0x20001000"}, 0, kJsonSuccess, {}},
        JsonCase{"Call", {}, {}, {"call", kRam, "0"}, 0, kJsonSuccess, {}},
        JsonCase{"FlashSecurityDisable", {"--secure"}, {}, {"flash-security-disable", kKey}, 0, kJsonSuccess, {}},
        JsonCase{"FlashProgramOnce", {}, {}, {"flash-program-once", "1", "4", "CAFEF00D"}, 0, kJsonSuccess, {}},
        JsonCase{"FlashReadOnce", {}, {}, {"flash-read-once", "1", "4"}, 0, kJsonSuccess, {4, 0xFFFFFFFF}},
        JsonCase{"FlashReadResource", {}, {}, {"flash-read-resource", "0", "8", "1", "res.bin"}, 0, kJsonSuccess, {8}},
        JsonCase{"ConfigureQuadSpi", {}, {}, {"configure-quadspi", "1", kRam}, 0, kJsonSuccess, {}},
        JsonCase{"WrongTag",
                 {"--wrong-tag"},
                 {},
                 {"get-property", "1"},
                 10000,
                 "10000 (0x2710) kStatus_UnknownCommand",
                 {}},
        JsonCase{"NoResponse",
                 {"--no-response"},
                 {"-t", "1000"},
                 {"get-property", "1"},
                 10004,
                 kJsonNoResponse,
                 {},
                 20},
        JsonCase{"NoResponseToRead",
                 {"--no-response"},
                 {"-t", "1000"},
                 {"read-memory", kRam, "4", "out.bin"},
                 10004,
                 kJsonNoResponse,
                 {0},
                 20},
        JsonCase{"NoResponseToReset", {"--no-response"}, {"-t", "1000"}, {"reset"}, 0, kJsonSuccess, {}},
        JsonCase{"SilentExecute",
                 {"--silent-jump"},
                 {"-t", "1000"},
                 {"execute", kRam, "0", "0x20001000"},
                 0,
                 kJsonSuccess,
                 {}},
        JsonCase{"SilentCall", {"--silent-jump"}, {"-t", "1000"}, {"call", kRam, "0"}, 10004, kJsonNoResponse, {}, 20}),
    [](const ::testing::TestParamInfo<JsonCase> &info) { return std::string(info.param.name); });

// Runs that end without a response report print nothing at all in JSON mode.
TEST_F(CommandsTest, JsonModePrintsNothingWithoutAResponseReport)
{
    // The target holds no value for property 1, which the second run needs; the first run asks for
    // the list and isn't affected.
    startTarget(prop("1="));
    // The list is plain text with no response behind it, so JSON mode has nothing to report and
    // still counts as a success.
    ProcessResult list = navrix({"-j"}, {"get-property", "list-properties"});
    EXPECT_EQ("", list.out);
    EXPECT_EQ("", list.err);
    EXPECT_EQ(0, list.exitStatus);
    // Must come before the second run, which does send a command with tag 0x7 to the same target.
    EXPECT_FALSE(contains(m_target->events(), "command tag=0x7")) << m_target->events();

    // The value the text needs is missing: a failure of the run, with no document but
    // its reason on standard error.
    ProcessResult shortResponse = navrix({"-j"}, {"get-property", "1"});
    EXPECT_EQ("", shortResponse.out);
    EXPECT_EQ(0u, shortResponse.err.find("Error: ")) << shortResponse.err;
    // The same failure and exit status as in the text-mode range-error cases, with the message
    // moved to standard error.
    EXPECT_EQ(1, shortResponse.exitStatus);
}

// A data file that cannot be opened: no document, as nothing was sent, but the
// reason on standard error.
TEST_F(CommandsTest, JsonRunFailingOnItsDataFileSaysWhyOnStandardError)
{
    // A plain target in working order, so that the failures can come from the data files alone.
    startTarget({});
    const struct
    {
        // Both commands name a path in a directory that doesn't exist: one to be created for
        // output, the other to be read as input.
        Words command;
        const char *err;
    } cases[] = {
        {{"read-memory", kRam, "16", "/nonexistent/x.bin"}, "Error: cannot open output data file '/nonexistent/x.bin'\n"},
        {{"write-memory", kRam, "/nonexistent/x.bin"}, "Error: cannot open input data file '/nonexistent/x.bin'\n"},
    };
    for (const auto &c : cases)
    {
        ProcessResult r = navrix({"-j"}, c.command);
        // Exit status 1 marks a failure of the run itself, as opposed to 20 for a target that
        // doesn't answer.
        EXPECT_EQ(1, r.exitStatus) << joined(c.command);
        EXPECT_EQ("", r.out) << joined(c.command);
        // The whole text is compared, so the message must say whether an input or an output file
        // is meant, and nothing may follow it.
        EXPECT_EQ(c.err, r.err) << joined(c.command);
    }
}

// ---------------------------------------------------------------------------
// The key typed for flash-security-disable is never shown.

TEST_F(CommandsTest, SecurityKeyNeverAppearsInTheOutput)
{
    // Given to the target through --key, so this test doesn't depend on simtarget's default key.
    // Its 16 hex digits make two words of 8 digits, which is the split that forms works with.
    const std::string key = "3C5A7E91D2B4F608";
    const std::string wrongKey = "9E4D2A6B1F08C37D";
    startTarget({"--secure", "--key", key});
    // Each typed key as text, its two halves, and the halves in wire (little-endian) byte
    // order, also as a byte trace spells them, with a blank between the bytes; and the
    // CRC of the frame that carries it, computed over the key, as the trace spells it.
    auto forms = [](const std::string &k) {
        // Starts with the key as typed, each half of 8 digits and the CRC spelling. The CRC is
        // included because it is computed over the key and so gives something away about it.
        std::vector<std::string> result = {k, k.substr(0, 8), k.substr(8), testsupport::securityDisableCrcAsTraced(k)};
        // Positions are in hex digits: half is 0 for the first word and 8 for the second.
        for (size_t half = 0; half < 16; half += 8)
        {
            std::string reversed, traced;
            // Walks the four byte pairs of a word from last to first. For the word 11223344 this
            // takes 44, 33, 22 and 11, giving "44332211" in reversed and "44 33 22 11" in traced.
            for (int i = 6; i >= 0; i -= 2)
            {
                reversed += k.substr(half + i, 2);
                traced += (traced.empty() ? "" : " ") + k.substr(half + i, 2);
            }
            result.push_back(reversed);
            result.push_back(traced);
        }
        return result;
    };
    // Default output, -V, -j and -d. The debug trace of -d prints frames byte by byte, which is
    // why the reversed and spaced forms are searched for.
    const Words modes[] = {{}, {"-V"}, {"-j"}, {"-d"}};
    // The order matters: the wrong key must be tried while the target is still locked to get
    // 10001. Once the right key has unlocked it, the remaining modes send that key again and
    // expect 0 each time.
    for (const auto &attempt : {std::make_pair(wrongKey, 10001), std::make_pair(key, 0)})
    {
        for (const Words &mode : modes)
        {
            ProcessResult r = navrix(mode, {"flash-security-disable", attempt.first});
            // Output and standard error are searched together and in lower case, so a key printed
            // in either case or on either stream is found.
            const std::string shown = lower(r.out + r.err);
            for (const std::string &form : forms(attempt.first))
            {
                EXPECT_FALSE(contains(shown, lower(form))) << "'" << form << "' shown with" << joined(mode) << ":\n"
                                                           << r.out << r.err;
            }
            // The runs did reach the target: the refusal, then the unlock.
            const std::string status = mode.empty() || mode[0] != "-j"
                                           ? format("Response status = %d (0x", attempt.second)
                                           : format("\"value\" : %d", attempt.second);
            // Without this check a run that failed before sending anything would pass, as it would
            // have no key to show.
            EXPECT_TRUE(contains(r.out, status)) << joined(mode) << ":\n" << r.out;
            // Holds for the refused key as well, since a refusal by the target isn't a failure of
            // the run.
            EXPECT_EQ(0, r.exitStatus);
            if (!mode.empty() && mode[0] == "-d")
            {
                // The trace still shows the frame and its header, with the key and the CRC
                // over it masked, and says once why the CRC is missing.
                const std::string note = "(the CRC of a frame that carries a secret is shown as ** too: it is "
                                         "computed over the secret)\n";
                // The visible bytes keep the frame readable: 0c 00 is the length 12 in
                // little-endian order, covering the command header 06 00 00 02 and the 8 masked
                // key bytes. Tag 06 is flash-security-disable, and 02 is its number of parameters.
                // The two masked bytes after the length are the CRC.
                EXPECT_TRUE(contains(r.out, "[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]\n" + note))
                    << r.out;
                // The trace may contain further frames, but the explanation must not be repeated
                // for them.
                EXPECT_EQ(1u, testsupport::countOf(r.out, note)) << r.out;
            }
        }
    }
    // The target received the real key as two words in the order typed, which shows that the
    // masking touches just what is printed and not what is sent.
    EXPECT_TRUE(contains(m_target->events(), "command tag=0x6 flags=0x0 params=0x3c5a7e91,0xd2b4f608\n"))
        << m_target->events();
}
} // namespace
