#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "PortList.h"
#include "Process.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

using namespace navrixflash;

namespace
{
// A sysfs tree of the test's own, which both the listing and the serial layer's
// latency-timer look-up read while it lives.
class FakeSysfs
{
public:
    FakeSysfs() : m_root(m_dir.file("sys"))
    {
        ::mkdir(m_root.c_str(), 0755);
        serial_set_sysfs_root(m_root);
    }
    ~FakeSysfs()
    {
        serial_set_sysfs_root("");
    }
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    const std::string &root() const
    {
        return m_root;
    }
    PortListing list() const
    {
        return listPorts(m_root, false);
    }

    void file(const std::string &relative, const std::string &content)
    {
        makeDirs(relative);
        testsupport::writeFile(m_root + "/" + relative, content);
    }
    // A file of `size` bytes that takes no room: zeros, without a line end.
    void sparseFile(const std::string &relative, off_t size)
    {
        makeDirs(relative);
        const int fd = ::open((m_root + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << relative;
        EXPECT_EQ(0, ::ftruncate(fd, size)) << relative;
        ::close(fd);
    }
    // A relative link, as the kernel makes them; the directory it names is made too.
    void link(const std::string &relative, const std::string &target)
    {
        makeDirs(relative);
        makeDirs(target + "/x");
        std::string up;
        for (char c : relative)
        {
            up += c == '/' ? "../" : "";
        }
        EXPECT_EQ(0, ::symlink((up + target).c_str(), (m_root + "/" + relative).c_str())) << relative;
    }

    // A USB adapter `name` (a tty directory name, not necessarily a tame one) whose
    // device reports these strings.
    void usbTty(const std::string &name, const std::string &manufacturer, const std::string &product,
                const std::string &serial)
    {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(++m_usbDevices);
        file(usb + "/idVendor", "0403\n");
        file(usb + "/idProduct", "6001\n");
        file(usb + "/manufacturer", manufacturer);
        file(usb + "/product", product);
        file(usb + "/serial", serial);
        const std::string interface = usb + "/" + baseName(usb) + ":1.0";
        link(interface + "/driver", "bus/usb/drivers/cdc_acm");
        link(interface + "/tty/" + name + "/device", interface);
        link("class/tty/" + name, interface + "/tty/" + name);
    }

    // An on-board UART ttyS<n> whose tty sits under `parent` (the serial-base port
    // device from Linux 6.5 on, the UART's own device before), and a CAN interface.
    void onBoardTty(const std::string &name, const std::string &parent)
    {
        const std::string tty = parent + "/tty/" + name;
        file(tty + "/type", "4\n");
        link(tty + "/device", parent);
        link("class/tty/" + name, tty);
    }
    // The two layers the serial core puts between a UART's device and its tty from
    // Linux 6.5 on: a controller `<device>:<n>` and its port `<device>:<n>.0`, both on
    // the serial-base bus, which their subsystem links name (when `subsystemLinks`)
    // and the drivers' place in the tree. Returns the port's path.
    std::string serialBaseLayers(const std::string &device, const std::string &name, bool subsystemLinks = true)
    {
        const std::string ctrl = device + "/" + name + ":0";
        const std::string port = ctrl + "/" + name + ":0.0";
        link(ctrl + "/driver", "bus/serial-base/drivers/ctrl");
        link(port + "/driver", "bus/serial-base/drivers/port");
        if (subsystemLinks)
        {
            link(ctrl + "/subsystem", "bus/serial-base");
            link(port + "/subsystem", "bus/serial-base");
        }
        return port;
    }

    // A hidraw node `name` of the HID device `hidDevice` (a folder named as the kernel
    // names it, BUS:VVVV:PPPP.N), whose uevent says `uevent`.
    void hidraw(const std::string &name, const std::string &hidDevice, const std::string &uevent)
    {
        file(hidDevice + "/uevent", uevent);
        link(hidDevice + "/subsystem", "bus/hid");
        link(hidDevice + "/driver", "bus/hid/drivers/hid-generic");
        link(hidDevice + "/hidraw/" + name + "/device", hidDevice);
        link("class/hidraw/" + name, hidDevice + "/hidraw/" + name);
    }
    // A board made through /dev/uhid: its HID device hangs under the uhid misc device,
    // with no USB device above it, so its strings are the uevent's name and uniq.
    void uhidBoard(const std::string &name, const std::string &ids, const std::string &hidName,
                   const std::string &uniq)
    {
        hidraw(name, "devices/virtual/misc/uhid/" + kernelName(ids),
               "DRIVER=hid-generic\nHID_ID=" + hidId(ids) + "\nHID_NAME=" + hidName +
                   "\nHID_PHYS=simtarget\nHID_UNIQ=" + uniq + "\n");
    }
    // A board on a USB port: the USB device with its strings, its interface 1.0, the
    // HID device under the interface.
    void usbHidBoard(const std::string &name, const std::string &ids, const std::string &manufacturer,
                     const std::string &product, const std::string &serial)
    {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(++m_usbDevices);
        file(usb + "/idVendor", ids.substr(0, 4) + "\n");
        file(usb + "/idProduct", ids.substr(5, 4) + "\n");
        file(usb + "/manufacturer", manufacturer + "\n");
        file(usb + "/product", product + "\n");
        file(usb + "/serial", serial + "\n");
        const std::string interface = usb + "/" + baseName(usb) + ":1.0";
        link(interface + "/driver", "bus/usb/drivers/usbhid");
        hidraw(name, interface + "/" + kernelName(ids),
               "DRIVER=hid-generic\nHID_ID=" + hidId(ids) + "\nHID_NAME=" + manufacturer + " " + product +
                   "\nHID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=" + serial + "\n");
    }
    // A file beside the tree's root, where no walk up the tree may reach.
    void outside(const std::string &name, const std::string &content)
    {
        testsupport::writeFile(m_dir.file(name), content);
    }

private:
    static std::string upper(std::string text)
    {
        for (char &c : text)
        {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    }
    // "1209:0001" as the kernel names the HID device on the USB bus, and as its
    // uevent gives the ids.
    std::string kernelName(const std::string &ids)
    {
        return "0003:" + upper(ids) + "." + upper(format_string("%04x", ++m_hidDevices));
    }
    static std::string hidId(const std::string &ids)
    {
        return upper("0003:0000" + ids.substr(0, 4) + ":0000" + ids.substr(5, 4));
    }
    static std::string baseName(const std::string &path)
    {
        return path.substr(path.rfind('/') + 1);
    }
    void makeDirs(const std::string &relative)
    {
        const std::string path = m_root + "/" + relative;
        for (size_t at = path.find('/', m_root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        {
            ::mkdir(path.substr(0, at).c_str(), 0755);
        }
    }

    testsupport::TempDir m_dir;
    std::string m_root;
    int m_usbDevices = 0;
    int m_hidDevices = 0;
};

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A byte a terminal acts on rather than shows: C0 controls and DEL.
bool hasControlByte(const std::string &line)
{
    for (unsigned char c : line)
    {
        if (c < 0x20 || c == 0x7F)
        {
            return true;
        }
    }
    return false;
}

// What a hostile device says, and how the text listing shows it.
struct Shown
{
    const char *what;
    std::string raw;
    std::string shown;
};

const std::vector<Shown> g_hostileStrings = {
    {"plain text", "FT232R USB UART", "FT232R USB UART"},
    {"title-setting sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"clear screen and cursor home", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
    {"carriage return over the line", "ok\rfake", "ok\\x0dfake"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"tab and backspace", "a\tb\x08", "a\\x09b\\x08"},
    {"DEL", "x\x7f", "x\\x7f"},
    {"C1 CSI as a raw byte",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"C1 CSI as UTF-8",
     "\xc2\x9b"
     "2J",
     "\\xc2\\x9b2J"},
    {"C1 NEL as UTF-8",
     "a\xc2\x85"
     "b",
     "a\\xc2\\x85b"},
    {"a backslash stays unambiguous", "\\x1b", "\\x5cx1b"},
    {"valid UTF-8 is kept", "M\xc3\xbcller \xe2\x9c\x93 \xf0\x9f\x94\x8c",
     "M\xc3\xbcller \xe2\x9c\x93 \xf0\x9f\x94\x8c"},
    {"no-break space is kept",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"a byte that starts nothing", "\xff\xfe", "\\xff\\xfe"},
    {"a cut sequence", "\xe2\x82", "\\xe2\\x82"},
    {"a cut sequence before ASCII",
     "\xe2\x82"
     "A",
     "\\xe2\\x82A"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"an overlong three-byte NUL", "\xe0\x80\x80", "\\xe0\\x80\\x80"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"right-to-left override",
     "abc\xe2\x80\xae"
     "fed",
     "abc\\xe2\\x80\\xaefed"},
    {"line separator",
     "a\xe2\x80\xa8"
     "b",
     "a\\xe2\\x80\\xa8b"},
};

// A USB HID board with ids other than the bootloader's, added to `listing`.
orvo::hidraw_device_info &hidBoard(PortListing &listing)
{
    orvo::hidraw_device_info board;
    board.node = "/dev/hidraw0";
    board.bus_type = 3;
    board.vendor_id = 0x1209;
    board.product_id = 0x0002;
    listing.hid.push_back(board);
    return listing.hid.back();
}

// Every field that sysfs fills escapes the same way, whichever the device uses.
TEST(PortList, TextShowsEveryControlCharacterEscapedInEveryField)
{
    struct Field
    {
        const char *what;
        std::function<void(PortListing &, const std::string &)> set;
        std::function<std::string(const std::string &)> line;
    };
    const auto usbPort = [](PortListing &listing) -> SerialPortInfo & {
        SerialPortInfo port;
        port.device = "/dev/ttyUSB0";
        port.usb = true;
        port.vendorId = "0403";
        port.productId = "6001";
        listing.serial.push_back(port);
        return listing.serial.back();
    };
    const Field fields[] = {
        {"device",
         [](PortListing &listing, const std::string &value) {
             listing.serial.push_back(SerialPortInfo());
             listing.serial[0].device = "/dev/" + value;
         },
         [](const std::string &shown) { return "/dev/" + shown + ": serial\n"; }},
        {"driver",
         [](PortListing &listing, const std::string &value) {
             listing.serial.push_back(SerialPortInfo());
             listing.serial[0].device = "/dev/ttyS0";
             listing.serial[0].driver = value;
         },
         [](const std::string &shown) { return "/dev/ttyS0: serial, driver " + shown + "\n"; }},
        {"vendor id", [&](PortListing &listing, const std::string &value) { usbPort(listing).vendorId = value; },
         [](const std::string &shown) { return "/dev/ttyUSB0: serial, USB " + shown + ":6001\n"; }},
        {"product id", [&](PortListing &listing, const std::string &value) { usbPort(listing).productId = value; },
         [](const std::string &shown) { return "/dev/ttyUSB0: serial, USB 0403:" + shown + "\n"; }},
        {"manufacturer", [&](PortListing &listing, const std::string &value) { usbPort(listing).manufacturer = value; },
         [](const std::string &shown) { return "/dev/ttyUSB0: serial, USB 0403:6001, " + shown + "\n"; }},
        {"product", [&](PortListing &listing, const std::string &value) { usbPort(listing).product = value; },
         [](const std::string &shown) { return "/dev/ttyUSB0: serial, USB 0403:6001, " + shown + "\n"; }},
        {"serial number",
         [&](PortListing &listing, const std::string &value) { usbPort(listing).serialNumber = value; },
         [](const std::string &shown) { return "/dev/ttyUSB0: serial, USB 0403:6001, serial number " + shown + "\n"; }},
        {"HID node",
         [](PortListing &listing, const std::string &value) { hidBoard(listing).node = "/dev/" + value; },
         [](const std::string &shown) { return "/dev/" + shown + ": USB HID, 1209:0002\n"; }},
        {"HID manufacturer",
         [](PortListing &listing, const std::string &value) { hidBoard(listing).manufacturer = value; },
         [](const std::string &shown) { return "/dev/hidraw0: USB HID, 1209:0002, " + shown + "\n"; }},
        {"HID product", [](PortListing &listing, const std::string &value) { hidBoard(listing).product = value; },
         [](const std::string &shown) { return "/dev/hidraw0: USB HID, 1209:0002, " + shown + "\n"; }},
        {"HID serial number",
         [](PortListing &listing, const std::string &value) { hidBoard(listing).serial_number = value; },
         [](const std::string &shown) { return "/dev/hidraw0: USB HID, 1209:0002, serial number " + shown + "\n"; }},
        {"CAN interface",
         [](PortListing &listing, const std::string &value) {
             listing.can.push_back(CanInterfaceInfo());
             listing.can[0].name = value;
         },
         [](const std::string &shown) { return shown + ": CAN, down\n"; }},
    };
    for (const Field &field : fields)
    {
        for (const Shown &c : g_hostileStrings)
        {
            SCOPED_TRACE(std::string(field.what) + ": " + c.what);
            PortListing listing;
            field.set(listing, c.raw);
            EXPECT_EQ(field.line(c.shown), portListText(listing));
        }
    }
}

// The title-setting and clear-screen sequences, a forged line in a device's name
// and NUL bytes, from a sysfs tree: one line per device, no control byte in any.
TEST(PortList, HostileDeviceStringsStayOnTheirOwnLineInTheTextListing)
{
    FakeSysfs tree;
    tree.usbTty("ttyACM0", "\x1b]0;owned\x07\n", "\x1b[2J\x1b[H\n", std::string("A1\0B2\r\n", 7));
    tree.usbTty("ttyACM9\nttyACM9: serial, driver acm: ", "Maker\n", "Board\n", "S1\n");
    tree.usbTty("ttyACM5", std::string("\0\0\0", 3),
                "\xc2\x9b"
                "31m\n",
                "\xe2\x80\xae"
                "321\n");
    const PortListing listing = tree.list();
    ASSERT_EQ(3u, listing.serial.size());
    const std::vector<std::string> lines = linesOf(portListText(listing));
    ASSERT_EQ(3u, lines.size()) << portListText(listing);
    EXPECT_EQ("/dev/ttyACM0: serial, driver cdc_acm, USB 0403:6001, \\x1b]0;owned\\x07, \\x1b[2J\\x1b[H, serial "
              "number A1\\x00B2\\x0d",
              lines[0]);
    EXPECT_EQ("/dev/ttyACM5: serial, driver cdc_acm, USB 0403:6001, \\x00\\x00\\x00, \\xc2\\x9b31m, serial number "
              "\\xe2\\x80\\xae321",
              lines[1]);
    EXPECT_EQ("/dev/ttyACM9\\x0attyACM9: serial, driver acm: : serial, driver cdc_acm, USB 0403:6001, Maker, Board, "
              "serial number S1",
              lines[2]);
    for (const std::string &line : lines)
    {
        EXPECT_FALSE(hasControlByte(line)) << line;
    }
}

// JSON escapes by its own rules: the document parses and gives back what the device
// said, byte for byte, and holds no raw control byte.
TEST(PortList, JsonCarriesHostileStringsEscaped)
{
    FakeSysfs tree;
    const std::string manufacturer = "\x1b]0;owned\x07";
    const std::string product = std::string("\x1b[2J\0x", 6);
    tree.usbTty("ttyACM0\nforged", manufacturer + "\n", product + "\n", "\r\n");
    const std::string json = portListJson(tree.list());
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(json, document)) << json;
    ASSERT_EQ(1u, document["serial"].size());
    const Json::Value &port = document["serial"][0];
    EXPECT_EQ("/dev/ttyACM0\nforged", port["device"].asString());
    EXPECT_EQ(manufacturer, port["usb"]["manufacturer"].asString());
    EXPECT_EQ(product, port["usb"]["product"].asString());
    EXPECT_EQ("\r", port["usb"]["serialNumber"].asString());
    for (const std::string &line : linesOf(json))
    {
        EXPECT_FALSE(hasControlByte(line)) << line;
    }
}

// A file without a line end, of a GiB, is read only as far as a page: the listing
// succeeds and its line stays short.
TEST(PortList, AnAttributeIsReadOnlyAsFarAsAPage)
{
    FakeSysfs tree;
    tree.usbTty("ttyACM0", "", "", "");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
    tree.sparseFile(usb + "/manufacturer", off_t(1) << 30);
    tree.sparseFile(usb + "/product", off_t(1) << 20);
    tree.file(usb + "/serial", std::string(100000, 'S'));
    const PortListing listing = tree.list();
    ASSERT_EQ(1u, listing.serial.size());
    const SerialPortInfo &port = listing.serial[0];
    EXPECT_EQ(std::string(4096, '\0'), port.manufacturer);
    EXPECT_EQ(std::string(4096, '\0'), port.product);
    EXPECT_EQ(std::string(4096, 'S'), port.serialNumber);
    const std::string text = portListText(listing);
    EXPECT_EQ(1u, linesOf(text).size());
    // Each zero-filled page shows as 4096 escapes of four characters.
    EXPECT_LT(text.size(), 2 * 4096 * 4u + 4096 + 100);
}

// From Linux 6.5 the serial core puts a controller and a port device of its own
// (bus serial-base, drivers "ctrl" and "port") between a UART's tty and the UART's
// device; the listing names the UART's driver under either layout.
TEST(PortList, AnOnBoardUartNamesItsOwnDriverWithOrWithoutTheSerialBaseLayers)
{
    enum class Layers
    {
        None,        // before 6.5
        Linked,      // from 6.5, as the kernel makes them
        DriversOnly, // without their subsystem links: the drivers' place still tells
    };
    struct Layout
    {
        const char *what;
        std::string device; // the UART's own device, which names the layers
        std::string driver; // and its driver
        Layers layers;
    };
    const Layout layouts[] = {
        {"8250 platform port before 6.5", "devices/platform/serial8250", "bus/platform/drivers/serial8250",
         Layers::None},
        {"8250 platform port from 6.5", "devices/platform/serial8250", "bus/platform/drivers/serial8250",
         Layers::Linked},
        {"PNP 16550 before 6.5", "devices/pnp0/00:04", "bus/pnp/drivers/serial", Layers::None},
        {"PNP 16550 from 6.5", "devices/pnp0/00:04", "bus/pnp/drivers/serial", Layers::Linked},
        {"PL011 from 6.5", "devices/platform/soc/fe201000.serial", "bus/amba/drivers/uart-pl011", Layers::Linked},
        {"8250 from 6.5, no subsystem links", "devices/platform/serial8250", "bus/platform/drivers/serial8250",
         Layers::DriversOnly},
    };
    for (const Layout &layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        FakeSysfs tree;
        tree.link(layout.device + "/driver", layout.driver);
        const std::string name = layout.device.substr(layout.device.rfind('/') + 1);
        const std::string parent = layout.layers == Layers::None
                                       ? layout.device
                                       : tree.serialBaseLayers(layout.device, name, layout.layers == Layers::Linked);
        tree.onBoardTty("ttyS0", parent);
        const std::string driverName = layout.driver.substr(layout.driver.rfind('/') + 1);
        EXPECT_EQ("/dev/ttyS0: serial, driver " + driverName + "\n", portListText(tree.list()));
    }
}

// A serial-base port whose UART has no driver bound names none, not the layer's own.
TEST(PortList, ASerialBasePortAboveNoDriverNamesNone)
{
    FakeSysfs tree;
    tree.onBoardTty("ttyS0", tree.serialBaseLayers("devices/platform/serial8250", "serial8250"));
    const PortListing listing = tree.list();
    ASSERT_EQ(1u, listing.serial.size());
    EXPECT_EQ("", listing.serial[0].driver);
    EXPECT_EQ("/dev/ttyS0: serial\n", portListText(listing));
}
// The hidraw nodes of a board made through uhid (bus USB, under the virtual devices,
// no USB device above it), of a board on a USB port (its USB device and interface
// above the HID device) and of a Bluetooth device: each its ids, its strings, and
// whether -u without ids would take it.
TEST(PortList, HidrawNodesShowTheirIdsTheirStringsAndWhetherTheIdsAreTheBootloaders)
{
    FakeSysfs tree;
    tree.uhidBoard("hidraw0", "1209:0001", "navrix simulated board", "SIM-0001");
    tree.usbHidBoard("hidraw1", "1209:0002", "Acme", "Probe", "P-42");
    tree.hidraw("hidraw2", "devices/virtual/misc/uhid/0005:1209:0001.00FF",
                "HID_ID=0005:00001209:00000001\nHID_NAME=Keys\nHID_UNIQ=\n");
    tree.usbHidBoard("hidraw3", "1209:0001", "navrix", "Board", "");
    const PortListing listing = tree.list();
    EXPECT_EQ("/dev/hidraw0: USB HID, 1209:0001, the bootloader's default ids, navrix simulated board, serial number "
              "SIM-0001\n"
              "/dev/hidraw1: USB HID, 1209:0002, Acme, Probe, serial number P-42\n"
              "/dev/hidraw2: HID, bus 0x0005, 1209:0001, the bootloader's default ids, Keys\n"
              "/dev/hidraw3: USB HID, 1209:0001, the bootloader's default ids, navrix, Board\n",
              portListText(listing));

    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(portListJson(listing), document));
    ASSERT_EQ(4u, document["hid"].size());
    const Json::Value &uhid = document["hid"][0];
    EXPECT_EQ("/dev/hidraw0", uhid["device"].asString());
    EXPECT_EQ("0003", uhid["bus"].asString());
    EXPECT_EQ("1209", uhid["vendorId"].asString());
    EXPECT_EQ("0001", uhid["productId"].asString());
    EXPECT_EQ("", uhid["manufacturer"].asString());
    EXPECT_EQ("navrix simulated board", uhid["product"].asString());
    EXPECT_EQ("SIM-0001", uhid["serialNumber"].asString());
    EXPECT_TRUE(uhid["bootloaderIds"].asBool());
    const Json::Value &usb = document["hid"][1];
    EXPECT_EQ("0002", usb["productId"].asString());
    EXPECT_EQ("Acme", usb["manufacturer"].asString());
    EXPECT_EQ("Probe", usb["product"].asString());
    EXPECT_EQ("P-42", usb["serialNumber"].asString());
    EXPECT_FALSE(usb["bootloaderIds"].asBool());
    EXPECT_EQ("0005", document["hid"][2]["bus"].asString());
    // An empty USB serial number leaves the HID device's uniq, here none.
    EXPECT_EQ("", document["hid"][3]["serialNumber"].asString());
    EXPECT_EQ(0u, document["serial"].size());
    EXPECT_EQ(0u, document["can"].size());
}

// What a HID board says, from the uevent of a uhid board and the USB strings of a
// USB one, and a node's name: one line per device, no control byte in any, the
// escapes as for a serial port's strings.
TEST(PortList, HostileHidStringsStayOnTheirOwnLineInTheTextListing)
{
    FakeSysfs tree;
    tree.uhidBoard("hidraw0", "1209:0001", "\x1b]0;owned\x07\x9b" "2J", std::string("A\0\rB", 4));
    tree.usbHidBoard("hidraw1", "1209:0002", "\x1b[2J\x1b[H", "\xe2\x80\xae" "draob", "S\x7f");
    tree.uhidBoard("hidraw9\nhidraw9: USB HID, 1209:0001", "1209:0003", "x", "y");
    const PortListing listing = tree.list();
    ASSERT_EQ(3u, listing.hid.size());
    const std::vector<std::string> lines = linesOf(portListText(listing));
    ASSERT_EQ(3u, lines.size()) << portListText(listing);
    EXPECT_EQ("/dev/hidraw0: USB HID, 1209:0001, the bootloader's default ids, \\x1b]0;owned\\x07\\x9b2J, serial "
              "number A\\x00\\x0dB",
              lines[0]);
    EXPECT_EQ("/dev/hidraw1: USB HID, 1209:0002, \\x1b[2J\\x1b[H, \\xe2\\x80\\xaedraob, serial number S\\x7f",
              lines[1]);
    EXPECT_EQ("/dev/hidraw9\\x0ahidraw9: USB HID, 1209:0001: USB HID, 1209:0003, x, serial number y", lines[2]);
    for (const std::string &line : lines)
    {
        EXPECT_FALSE(hasControlByte(line)) << line;
    }
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(portListJson(listing), document));
    EXPECT_EQ(std::string("A\0\rB", 4), document["hid"][0]["serialNumber"].asString());
    EXPECT_EQ("hidraw9\nhidraw9: USB HID, 1209:0001", document["hid"][2]["device"].asString().substr(5));
}

// A HID device's files are read as far as a page, as a serial port's are: a uevent
// and USB strings without a line end, of a GiB, and a long serial number.
TEST(PortList, AHidDevicesFilesAreReadOnlyAsFarAsAPage)
{
    FakeSysfs tree;
    tree.uhidBoard("hidraw0", "1209:0001", "board", "");
    tree.sparseFile("devices/virtual/misc/uhid/0003:1209:0001.0001/uevent", off_t(1) << 30);
    tree.usbHidBoard("hidraw1", "1209:0002", "", "", "");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
    tree.sparseFile(usb + "/manufacturer", off_t(1) << 30);
    tree.file(usb + "/serial", std::string(100000, 'S') + "\n");
    const PortListing listing = tree.list();
    ASSERT_EQ(2u, listing.hid.size());
    EXPECT_EQ(0, listing.hid[0].vendor_id) << "a page of zeros holds no ids";
    EXPECT_EQ("", listing.hid[0].product);
    EXPECT_EQ(std::string(4096, '\0'), listing.hid[1].manufacturer);
    EXPECT_EQ(std::string(4096, 'S'), listing.hid[1].serial_number);
    EXPECT_EQ(2u, linesOf(portListText(listing)).size());
}

// The walk from a HID device up to its USB device stops at the tree's root: a
// device that is the root's own child finds no USB strings beside the root.
TEST(PortList, TheWalkUpToAUsbDeviceStaysInsideTheTree)
{
    FakeSysfs tree;
    tree.hidraw("hidraw0", "devices/0003:1209:0001.0001", "HID_ID=0003:00001209:00000001\nHID_NAME=board\n");
    tree.outside("idVendor", "1209\n");
    tree.outside("manufacturer", "outside the tree\n");
    const PortListing listing = tree.list();
    ASSERT_EQ(1u, listing.hid.size());
    EXPECT_EQ("", listing.hid[0].manufacturer);
    EXPECT_EQ("/dev/hidraw0: USB HID, 1209:0001, the bootloader's default ids, board\n", portListText(listing));
}
} // namespace
