// The HID device's side of the transport: the report layout its descriptor must
// declare, the devices sysfs lists, and the choice among several with the same ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "orvo/HidPeripheral.h"
#include "orvo/HidTransport.h"
#include "orvo/TransportFactory.h"
#include "orvo/hidraw.h"
#include "orvo/serial.h"

using namespace orvo;

namespace
{
typedef std::vector<uint8_t> Bytes;

// A vendor-defined collection of reports, each `count` bytes of 8 bits.
Bytes descriptor(const std::vector<std::pair<uint8_t, uint8_t>> &reports, uint8_t count = 35)
{
    // The field size of 8 bits is set once here and holds for each report added below, which
    // brings its own id and count. The closing 0xC0 ends the collection; withReportOne takes it
    // off and puts it back.
    Bytes bytes = { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08 };
    for (const auto &report : reports)
    {
        // id, then Input (0x81) or Output (0x91)
        const Bytes item = { 0x85, report.first, 0x09, 0x01, 0x95, count, report.second, 0x02 };
        bytes.insert(bytes.end(), item.begin(), item.end());
    }
    bytes.push_back(0xC0);
    return bytes;
}

const uint8_t kIn = 0x81;
const uint8_t kOut = 0x91;

// A parser failure is marked "unreadable: " so a case can tell it from a layout that parsed but
// was refused. The sizes are passed only to hid_layout_problem, so they stay untouched when
// parsing fails.
std::string layoutOf(const Bytes &bytes, HidReportSizes &sizes)
{
    std::vector<hidraw_report> reports;
    std::string error;
    if (!hidraw_parse_descriptor(bytes.data(), bytes.size(), reports, error))
    {
        return "unreadable: " + error;
    }
    const std::string problem = hid_layout_problem(reports, sizes);
    return problem.empty() ? "ok" : problem;
}

// The sizes count the id byte too: 35 bytes of fields give 36, and 63 give 64. The 35 are the
// three header bytes after the id and a packet of 32.
TEST(HidLayout, TheBootloadersFourReportsAreTakenWithTheirSizes)
{
    HidReportSizes sizes{ 0, 0, 0, 0 };
    EXPECT_EQ("ok", layoutOf(descriptor({ { 1, kOut }, { 2, kOut }, { 3, kIn }, { 4, kIn } }), sizes));
    EXPECT_EQ(36u, sizes.commandOut);
    EXPECT_EQ(36u, sizes.dataIn);
    // Larger reports are fine: the rest is padding.
    EXPECT_EQ("ok", layoutOf(descriptor({ { 1, kOut }, { 2, kOut }, { 3, kIn }, { 4, kIn } }, 63), sizes));
    EXPECT_EQ(64u, sizes.dataOut);
}

// The bootloader's reports 2 to 4, and report 1 made of `items` before the end.
Bytes withReportOne(const Bytes &items)
{
    // Report 1 goes last because a field size set in `items` stays in force for whatever follows;
    // placed first, it would change reports 2 to 4 as well. The closing byte comes off so that the
    // new report lands inside the collection.
    Bytes bytes = descriptor({ { 2, kOut }, { 3, kIn }, { 4, kIn } });
    bytes.pop_back();
    bytes.insert(bytes.end(), items.begin(), items.end());
    bytes.push_back(0xC0);
    return bytes;
}

TEST(HidLayout, AnotherLayoutIsRefusedNamingWhatDiffers)
{
    // Four outputs of 2^31 reports of 2^31 bits each, then the 35 bytes of a proper
    // report: 2^64 + 280 bits, which must not pass for 35 bytes.
    Bytes huge = { 0x85, 0x01, 0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x00, 0x00, 0x00, 0x80 };
    // Each output adds 2^31 x 2^31 = 2^62 bits, so four add 2^64, which a 64-bit sum would wrap to
    // 0. Only the 280 bits of the proper report would then be left to see.
    for (int i = 0; i < 4; ++i)
    {
        huge.insert(huge.end(), { 0x91, 0x02 });
    }
    huge.insert(huge.end(), { 0x75, 0x08, 0x95, 0x23, 0x91, 0x02 });
    // The item cut short is the 0x95 at offset 5, which lacks its count; three fields of one bit
    // are 3 bits, no whole byte. A count above 255 takes two bytes, low byte first: 0xFF, 0x3F is
    // 16383 and passes, 0x00, 0x40 is 16384 and is refused.
    const struct
    {
        Bytes descriptor;
        const char *problem;
    } cases[] = {
        { descriptor({ { 1, kOut }, { 3, kIn }, { 4, kIn } }), "output report 2 is missing" },
        { descriptor({ { 1, kOut }, { 2, kIn }, { 3, kIn }, { 4, kIn } }), "report 2 is an input report, not an output one" },
        { descriptor({ { 1, kOut }, { 2, kOut }, { 3, kIn }, { 4, kIn }, { 5, kIn } }),
          "report 5 is not one of the bootloader's four" },
        { descriptor({ { 1, kOut }, { 2, kOut }, { 3, kIn }, { 4, kIn } }, 16),
          "output report 1 holds 16 bytes, fewer than the 35 a packet needs" },
        { descriptor({ { 1, kOut }, { 2, kOut }, { 3, kIn }, { 4, kIn }, { 1, kIn } }),
          "report 1 is declared in another direction too" },
        { Bytes{ 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0 },
          "the descriptor declares no report ids" },
        { Bytes{ 0x06, 0x00, 0xFF, 0x75, 0x08, 0x95 }, "unreadable: the item at byte 5 is cut short" },
        { Bytes{ 0x85, 0x01, 0x75, 0x01, 0x95, 0x03, 0x91, 0x02 }, "unreadable: report 1 is not a whole number of bytes" },
        { withReportOne(huge), "unreadable: report 1 declares more than the 16383 bytes a hidraw report holds" },
        // hidraw's largest report, and one byte more.
        { withReportOne({ 0x85, 0x01, 0x75, 0x08, 0x96, 0xFF, 0x3F, 0x91, 0x02 }), "ok" },
        { withReportOne({ 0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x40, 0x91, 0x02 }),
          "unreadable: report 1 declares more than the 16383 bytes a hidraw report holds" },
    };
    for (const auto &c : cases)
    {
        HidReportSizes sizes{ 0, 0, 0, 0 };
        // The pointer difference is the index of the case, needed because two cases expect the
        // same message.
        EXPECT_EQ(c.problem, layoutOf(c.descriptor, sizes)) << "case " << (&c - cases);
    }
}

// A sysfs tree under a temporary root: hidraw nodes with their HID device's uevent,
// and for a USB board the USB device's strings above it.
class FakeSysfs : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/navrix-hidsysfs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
        // This setting outlives the fixture, so TearDown replaces it before deleting the tree it
        // names.
        serial_set_sysfs_root(m_root);
    }
    void TearDown() override
    {
        serial_set_sysfs_root(std::string());
        std::system(("rm -rf " + m_root).c_str());
    }

    // Builds the links a walk from class/hidraw follows: one to the node's directory, whose
    // `device` link leads back to the HID device and its uevent. The USB strings sit two levels
    // above that device; without them the name and serial number can come only from HID_NAME and
    // HID_UNIQ. A failed ASSERT ends this helper, not the test that called it.
    void addNode(const std::string &name, const std::string &hidId, const std::string &uniq, bool usb = false)
    {
        // A uhid device hangs under the virtual devices, a USB board under its USB device.
        const std::string usbDevice = m_root + "/devices/usb1/1-1";
        const std::string hidDevice =
            (usb ? usbDevice + "/1-1:1.0/" : m_root + "/devices/virtual/misc/uhid/") + name + "-dev";
        std::system(("mkdir -p " + hidDevice + "/hidraw/" + name + " " + m_root + "/class/hidraw").c_str());
        std::ofstream(hidDevice + "/uevent") << "DRIVER=hid-generic\nHID_ID=" << hidId
                                             << "\nHID_NAME=simulated board\nHID_UNIQ=" << uniq << "\n";
        if (usb)
        {
            std::ofstream(usbDevice + "/idVendor") << "1209\n";
            std::ofstream(usbDevice + "/manufacturer") << "navrix\n";
            std::ofstream(usbDevice + "/product") << "Test\x1b[2Jboard\n";
            std::ofstream(usbDevice + "/serial") << "USB-7\n";
        }
        ASSERT_EQ(0, symlink((hidDevice + "/hidraw/" + name).c_str(), (m_root + "/class/hidraw/" + name).c_str()));
        ASSERT_EQ(0, symlink(hidDevice.c_str(), (hidDevice + "/hidraw/" + name + "/device").c_str()));
    }

    std::string m_root;
};

TEST_F(FakeSysfs, EveryHidrawNodeIsListedWithItsIdsAndStrings)
{
    // Added with the higher number first, so the order checked below can't come from the order of
    // creation. hidraw0 has two serial numbers, and USB-7 from the USB device wins over A-1 from
    // the uevent.
    addNode("hidraw1", "0003:00001209:00000002", "B-2");
    addNode("hidraw0", "0003:00001209:00000001", "A-1", true);
    const std::vector<hidraw_device_info> devices = hidraw_list();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("/dev/hidraw0", devices[0].node);
    EXPECT_EQ(0x1209, devices[0].vendor_id);
    EXPECT_EQ(0x0001, devices[0].product_id);
    EXPECT_EQ("navrix", devices[0].manufacturer);
    EXPECT_EQ("Test\\x1b[2Jboard", hidraw_printable(devices[0].product));
    EXPECT_EQ("USB-7", devices[0].serial_number);
    EXPECT_EQ("/dev/hidraw1", devices[1].node);
    EXPECT_EQ(0x0002, devices[1].product_id);
    EXPECT_EQ("", devices[1].manufacturer);
    EXPECT_EQ("simulated board", devices[1].product);
    EXPECT_EQ("B-2", devices[1].serial_number);
}

// The kernel writes each HID_ID field in 32 bits; one above 16 bits, or one that is
// no hex number, names no id, and least of all the one its low bits would give.
TEST_F(FakeSysfs, AnIdFieldThatIsNoSixteenBitHexNumberNamesNoId)
{
    // The low 16 bits of 00011209 are 1209, and a lenient parse of 1x stops at 1, so either board
    // could pass for the sound one. One bad field voids both ids, the good one included, yet the
    // board stays listed.
    addNode("hidraw0", "0003:00011209:00000001", "wide");
    addNode("hidraw1", "0003:00001209:1x", "garbled");
    addNode("hidraw2", "0003:00001209:00000001", "sound");
    const std::vector<hidraw_device_info> devices = hidraw_list();
    ASSERT_EQ(3u, devices.size());
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(0, devices[i].vendor_id) << devices[i].serial_number;
        EXPECT_EQ(0, devices[i].product_id) << devices[i].serial_number;
    }
    EXPECT_EQ(0x1209, devices[2].vendor_id);
    EXPECT_EQ(0x0001, devices[2].product_id);
}

TEST(HidrawPrintable, ShowsControlBytesAndTheBackslashAsHexEscapes)
{
    // The length of 15 is given because the string holds a zero byte, where a constructor without
    // it would stop. The backslash is escaped too; otherwise the literal text \x41 in the input
    // would look like an escape made by this function.
    EXPECT_EQ("a\\x0aforged\\x5cx41\\x7f\\x00z", hidraw_printable(std::string("a\nforged\\x41\x7f\0z", 15)));
    EXPECT_EQ("SN-\xc3\xa9", hidraw_printable("SN-\xc3\xa9")) << "bytes of UTF-8 stay as they are";
}

TEST(HidPick, TheOneDeviceWithTheIdsIsPickedAndSeveralAreListedToChooseFrom)
{
    // One board has product 1 and two have product 2, so the three lookups meet one match, two and
    // none. The newline in the second serial number must come out as \x0a, or it would break the
    // list of one device a line.
    std::vector<hidraw_device_info> devices(3);
    const char *nodes[] = { "/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2" };
    const char *serials[] = { "A-1", "B\n2", "C-3" };
    const uint16_t products[] = { 1, 2, 2 };
    for (size_t i = 0; i < devices.size(); ++i)
    {
        devices[i].node = nodes[i];
        devices[i].vendor_id = 0x1209;
        devices[i].product_id = products[i];
        devices[i].serial_number = serials[i];
    }
    EXPECT_EQ("/dev/hidraw0", hid_pick_node(devices, 0x1209, 0x0001));
    try
    {
        hid_pick_node(devices, 0x1209, 0x0002);
        FAIL() << "picked one of two boards with the same ids";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_EQ(std::string("Error: 2 USB HID devices have the ids 0x1209:0x0002; pick one with -p:\n"
                              "  /dev/hidraw1  serial number B\\x0a2\n"
                              "  /dev/hidraw2  serial number C-3\n"),
                  e.what());
    }
    try
    {
        hid_pick_node(devices, 0x1209, 0x0003);
        FAIL() << "picked a board without the ids";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_EQ(std::string("Error: no USB HID device has the ids 0x1209:0x0003\n"), e.what());
    }
}

// The descriptors this process holds open.
size_t openDescriptors()
{
    // The count includes the descriptor the directory walk itself holds, so it serves only for
    // comparison with another call, where that extra one cancels out.
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(HidNode, ANodeThatIsNotAHidDeviceMissingOrInUseIsRefusedByNameAndLeftClosed)
{
    // A node another run holds: its lock is what "in use" means, whatever the file.
    char held[] = "/tmp/navrix-hidnode-XXXXXX";
    // An flock belongs to the open file, not to the process, so a second open of the same path
    // conflicts even within this test. The file is no HID device either, so the message expected
    // for it also shows that the lock is tried first.
    const int holder = mkstemp(held);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));
    const struct
    {
        std::string node;
        std::string message;
    } cases[] = {
        { "/nonexistent/hidraw9", "Error: cannot open HID device /nonexistent/hidraw9: No such file or directory\n" },
        { "/dev/null", "Error: /dev/null is not a HID device: Inappropriate ioctl for device\n" },
        { held, std::string("Error: HID device ") + held + " is in use by another process\n" },
    };
    for (const auto &c : cases)
    {
        // When the constructor throws, the object's own destructor never runs, so a descriptor it
        // opened has to be released on the way out; the two counts would differ if one were left.
        const size_t before = openDescriptors();
        try
        {
            HidrawPeripheral device(c.node);
            FAIL() << "opened " << c.node;
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_EQ(c.message, e.what());
        }
        EXPECT_EQ(before, openDescriptors()) << c.node << ": a refused node stays open";
    }
    close(holder);
    unlink(held);
}

TEST(HidNode, AHidrawPathPicksTheHidTransportAndTakesNoSecondField)
{
    EXPECT_EQ(&kHidTransport, TransportFactory::forPort("/dev/hidraw3"));
    Peripheral::PeripheralConfigData config;
    // An empty string means the options were accepted and the node stored; any other result is the
    // error text itself.
    EXPECT_EQ("", kHidTransport.parseOptions({ "/dev/hidraw3" }, config));
    EXPECT_EQ("/dev/hidraw3", config.usbHidNode);
    EXPECT_EQ("Error: a HID device takes no speed or node id: -p /dev/hidraw3.\n",
              kHidTransport.parseOptions({ "/dev/hidraw3", "115200" }, config));
}
} // namespace
