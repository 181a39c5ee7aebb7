#include "PortList.h"

// <net/if.h> before the kernel's headers, which then leave its names alone.
#include <net/if.h>
#include <net/if_arp.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/can/netlink.h>
#include <linux/input.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "orvo/UniqueFd.h"
#include "FlashPlan.h"
#include "Interrupt.h"
#include "orvo/HidTransport.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
struct DirCloser
{
    void operator()(DIR *dir) const
    {
        ::closedir(dir);
    }
};

std::vector<std::string> entriesOf(const std::string &directory)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir)
    {
        return names;
    }
    while (dirent *entry = ::readdir(dir.get()))
    {
        if (entry->d_name[0] != '.')
        {
            names.push_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `dir` lies below `top`, the tree's root, so a walk up the tree stops there.
bool isBelow(const std::string &dir, const std::string &top)
{
    return dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 &&
           (top.back() == '/' || dir[top.size()] == '/');
}

std::string parentOf(const std::string &dir)
{
    return dir.substr(0, dir.rfind('/'));
}

// The bus a device sits on: where its subsystem link points, or else the bus its
// driver belongs to (<root>/bus/<bus>/drivers/<driver>).
std::string busOf(const std::string &dir)
{
    const std::string subsystem = realPath(dir + "/subsystem");
    if (!subsystem.empty())
    {
        return baseName(subsystem);
    }
    const std::string drivers = parentOf(realPath(dir + "/driver"));
    return baseName(drivers) == "drivers" ? baseName(parentOf(drivers)) : std::string();
}

// The driver of the hardware behind a tty's device. From Linux 6.5 the serial core
// puts a controller and a port device of its own (bus serial-base, drivers "ctrl"
// and "port") between a UART's device and its tty; their drivers would name the
// layer for every UART alike, so the walk goes up past them to the UART's own.
std::string owningDriver(const std::string &sysfsRoot, const std::string &device)
{
    const std::string top = realPath(sysfsRoot);
    std::string dir = realPath(device);
    while (isBelow(dir, top) && busOf(dir) == "serial-base")
    {
        dir = parentOf(dir);
    }
    return isBelow(dir, top) ? baseName(realPath(dir + "/driver")) : std::string();
}

// The USB device above a tty's device: the first directory up that has an idVendor.
void findUsbDevice(const std::string &sysfsRoot, const std::string &device, SerialPortInfo &port)
{
    const std::string top = realPath(sysfsRoot);
    for (std::string dir = realPath(device); isBelow(dir, top); dir = parentOf(dir))
    {
        if (exists(dir + "/idVendor"))
        {
            port.usb = true;
            port.vendorId = serial_sysfs_attribute(dir + "/idVendor");
            port.productId = serial_sysfs_attribute(dir + "/idProduct");
            port.manufacturer = serial_sysfs_attribute(dir + "/manufacturer");
            port.product = serial_sysfs_attribute(dir + "/product");
            port.serialNumber = serial_sysfs_attribute(dir + "/serial");
            return;
        }
    }
}

// A tty with hardware behind it; a serial-core port whose UART type is 0 (unknown)
// is a placeholder the kernel makes for every possible on-board port.
bool readSerialPort(const std::string &sysfsRoot, const std::string &name, SerialPortInfo &port)
{
    const std::string tty = sysfsRoot + "/class/tty/" + name;
    const std::string device = tty + "/device";
    if (!exists(device))
    {
        return false;
    }
    const std::string type = serial_sysfs_attribute(tty + "/type");
    if (!type.empty() && std::strtol(type.c_str(), nullptr, 10) == 0)
    {
        return false;
    }
    port.device = "/dev/" + name;
    port.driver = owningDriver(sysfsRoot, device);
    findUsbDevice(sysfsRoot, device, port);
    port.latencyTimerMs = serial_usb_latency_timer(port.device.c_str(), nullptr);
    return true;
}

// The bit rate the kernel has set on a CAN interface, from its link details; -1 when
// it reports none (a virtual interface) or cannot be asked.
long kernelBitrate(const std::string &name)
{
    UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const unsigned index = ::if_nametoindex(name.c_str());
    if (!sock.valid() || index == 0)
    {
        return -1;
    }
    struct
    {
        nlmsghdr header;
        ifinfomsg info;
    } request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(index);
    if (::send(sock.get(), &request, request.header.nlmsg_len, 0) < 0)
    {
        return -1;
    }
    alignas(nlmsghdr) char buffer[16384];
    const ssize_t got = ::recv(sock.get(), buffer, sizeof(buffer), 0);
    if (got <= 0)
    {
        return -1;
    }
    const nlmsghdr *header = reinterpret_cast<const nlmsghdr *>(buffer);
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != RTM_NEWLINK)
    {
        return -1;
    }
    const ifinfomsg *info = static_cast<const ifinfomsg *>(NLMSG_DATA(header));
    int length = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr *attr = IFLA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
    {
        if (attr->rta_type != IFLA_LINKINFO)
        {
            continue;
        }
        int infoLength = static_cast<int>(RTA_PAYLOAD(attr));
        for (const rtattr *linkInfo = static_cast<const rtattr *>(RTA_DATA(attr)); RTA_OK(linkInfo, infoLength);
             linkInfo = RTA_NEXT(linkInfo, infoLength))
        {
            if (linkInfo->rta_type != IFLA_INFO_DATA)
            {
                continue;
            }
            int dataLength = static_cast<int>(RTA_PAYLOAD(linkInfo));
            for (const rtattr *data = static_cast<const rtattr *>(RTA_DATA(linkInfo)); RTA_OK(data, dataLength);
                 data = RTA_NEXT(data, dataLength))
            {
                if (data->rta_type == IFLA_CAN_BITTIMING && RTA_PAYLOAD(data) >= sizeof(can_bittiming))
                {
                    can_bittiming timing;
                    std::memcpy(&timing, RTA_DATA(data), sizeof(timing));
                    return timing.bitrate ? static_cast<long>(timing.bitrate) : -1;
                }
            }
        }
    }
    return -1;
}

void readCanInterfaces(const std::string &sysfsRoot, bool askKernel, std::vector<CanInterfaceInfo> &interfaces)
{
    const std::string net = sysfsRoot + "/class/net/";
    for (const std::string &name : entriesOf(net))
    {
        if (std::strtol(serial_sysfs_attribute(net + name + "/type").c_str(), nullptr, 10) != ARPHRD_CAN)
        {
            continue;
        }
        CanInterfaceInfo can;
        can.name = name;
        can.up = (std::strtoul(serial_sysfs_attribute(net + name + "/flags").c_str(), nullptr, 0) & IFF_UP) != 0;
        can.bitrate = askKernel ? kernelBitrate(name) : -1;
        interfaces.push_back(can);
    }
}

// The lead byte of each multi-byte UTF-8 form (its bits under the mask), its length
// and the least code point it may carry (a smaller one is an overlong form).
struct Utf8Form
{
    unsigned char mask;
    unsigned char lead;
    size_t length;
    char32_t least;
};
const Utf8Form g_utf8Forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The length of the valid UTF-8 sequence at `at`, with its code point; 0 when the
// bytes there are none: a stray continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, or a sequence cut short.
size_t utf8Sequence(const std::string &text, size_t at, char32_t &codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    for (const Utf8Form &form : g_utf8Forms)
    {
        if ((lead & form.mask) != form.lead)
        {
            continue;
        }
        if (text.size() - at < form.length)
        {
            return 0;
        }
        codePoint = lead & static_cast<unsigned char>(~form.mask);
        for (size_t i = 1; i < form.length; ++i)
        {
            const unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
            {
                return 0;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        return codePoint < form.least || codePoint > 0x10FFFF || surrogate ? 0 : form.length;
    }
    return 0;
}

// A character a terminal would act on instead of showing it, or one that breaks or
// reorders the line: C0, DEL and C1 controls, the line and paragraph separators, the
// bidirectional marks, embeddings, overrides and isolates. The backslash too, so
// that an escape in the output always stands for a byte of the input.
bool needsEscape(char32_t c)
{
    return c < 0x20 || c == '\\' || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What a device said (its strings, or a name in a moved sysfs tree), fit for one line
// of a terminal: each byte of a character that needs it, and each byte that is not
// part of valid UTF-8, as \xNN; all other text as it is.
std::string shown(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        char32_t codePoint = 0;
        const size_t length = utf8Sequence(text, at, codePoint);
        const size_t escaped = length == 0 ? 1 : needsEscape(codePoint) ? length : 0;
        for (size_t i = 0; i < escaped; ++i)
        {
            out += format_string("\\x%02x", static_cast<unsigned char>(text[at + i]));
        }
        if (escaped == 0)
        {
            out.append(text, at, length);
        }
        at += escaped == 0 ? length : escaped;
    }
    return out;
}

std::string serialLine(const SerialPortInfo &port)
{
    std::string line = shown(port.device) + ": serial";
    if (!port.driver.empty())
    {
        line += ", driver " + shown(port.driver);
    }
    if (port.usb)
    {
        line += ", USB " + shown(port.vendorId) + ":" + shown(port.productId);
        for (const std::string *text : {&port.manufacturer, &port.product})
        {
            if (!text->empty())
            {
                line += ", " + shown(*text);
            }
        }
        if (!port.serialNumber.empty())
        {
            line += ", serial number " + shown(port.serialNumber);
        }
    }
    if (port.latencyTimerMs >= 0)
    {
        line += format_string(", latency timer %d ms", port.latencyTimerMs);
    }
    return line + "\n";
}

// USB for the bus of a USB device (and of a uhid board that says so), the kernel's
// number for any other.
std::string hidBus(uint16_t busType)
{
    return busType == BUS_USB ? std::string("USB HID") : format_string("HID, bus 0x%04x", busType);
}

std::string hidLine(const hidraw_device_info &device)
{
    std::string line = shown(device.node) + ": " + hidBus(device.bus_type) +
                       format_string(", %04x:%04x", device.vendor_id, device.product_id);
    if (hasBootloaderIds(device))
    {
        line += ", the bootloader's default ids";
    }
    for (const std::string *text : {&device.manufacturer, &device.product})
    {
        if (!text->empty())
        {
            line += ", " + shown(*text);
        }
    }
    if (!device.serial_number.empty())
    {
        line += ", serial number " + shown(device.serial_number);
    }
    return line + "\n";
}

std::string canLine(const CanInterfaceInfo &can)
{
    std::string line = shown(can.name) + ": CAN, " + (can.up ? "up" : "down");
    if (can.bitrate > 0)
    {
        line += format_string(", bitrate %ld", can.bitrate);
    }
    return line + "\n";
}
} // namespace

bool hasBootloaderIds(const hidraw_device_info &device)
{
    return device.vendor_id == kDefaultUsbVid && device.product_id == kDefaultUsbPid;
}

PortListing listPorts(const std::string &sysfsRoot, bool askKernel)
{
    PortListing listing;
    for (const std::string &name : entriesOf(sysfsRoot + "/class/tty"))
    {
        SerialPortInfo port;
        if (readSerialPort(sysfsRoot, name, port))
        {
            listing.serial.push_back(port);
        }
    }
    listing.hid = hidraw_list(sysfsRoot);
    readCanInterfaces(sysfsRoot, askKernel, listing.can);
    return listing;
}

std::string portListText(const PortListing &listing)
{
    if (listing.serial.empty() && listing.hid.empty() && listing.can.empty())
    {
        return "No serial ports, HID devices or CAN interfaces found. Check that the adapter or board is plugged in "
               "(dmesg tells), that you are in the dialout group, and that a CAN interface exists (ip link).\n";
    }
    std::string text;
    for (const SerialPortInfo &port : listing.serial)
    {
        text += serialLine(port);
    }
    for (const hidraw_device_info &device : listing.hid)
    {
        text += hidLine(device);
    }
    for (const CanInterfaceInfo &can : listing.can)
    {
        text += canLine(can);
    }
    return text;
}

std::string portListJson(const PortListing &listing)
{
    Json::Value serial(Json::arrayValue);
    for (const SerialPortInfo &port : listing.serial)
    {
        Json::Value value(Json::objectValue);
        value["device"] = port.device;
        value["driver"] = port.driver;
        if (port.usb)
        {
            Json::Value usb(Json::objectValue);
            usb["vendorId"] = port.vendorId;
            usb["productId"] = port.productId;
            usb["manufacturer"] = port.manufacturer;
            usb["product"] = port.product;
            usb["serialNumber"] = port.serialNumber;
            value["usb"] = usb;
        }
        value["latencyTimerMs"] = port.latencyTimerMs >= 0 ? Json::Value(port.latencyTimerMs) : Json::Value();
        serial.append(value);
    }
    Json::Value hid(Json::arrayValue);
    for (const hidraw_device_info &device : listing.hid)
    {
        Json::Value value(Json::objectValue);
        value["device"] = device.node;
        value["bus"] = format_string("%04x", device.bus_type);
        value["vendorId"] = format_string("%04x", device.vendor_id);
        value["productId"] = format_string("%04x", device.product_id);
        value["manufacturer"] = device.manufacturer;
        value["product"] = device.product;
        value["serialNumber"] = device.serial_number;
        value["bootloaderIds"] = hasBootloaderIds(device);
        hid.append(value);
    }
    Json::Value can(Json::arrayValue);
    for (const CanInterfaceInfo &info : listing.can)
    {
        Json::Value value(Json::objectValue);
        value["interface"] = info.name;
        value["up"] = info.up;
        value["bitrate"] = info.bitrate > 0 ? Json::Value(static_cast<Json::Int64>(info.bitrate)) : Json::Value();
        can.append(value);
    }
    Json::Value document(Json::objectValue);
    document["serial"] = serial;
    document["hid"] = hid;
    document["can"] = can;
    Json::StyledWriter writer;
    return writer.write(document);
}

bool findUsbIdentity(const std::string &sysfsRoot, const std::string &device, std::string &vendorProduct,
                     std::string &serialNumber)
{
    const std::string resolved = realPath(device);
    const std::string name = baseName(resolved.empty() ? device : resolved);
    for (const char *kind : {"/class/tty/", "/class/hidraw/"})
    {
        SerialPortInfo port;
        const std::string node = sysfsRoot + kind + name + "/device";
        if (!name.empty() && exists(node) && (findUsbDevice(sysfsRoot, node, port), port.usb))
        {
            vendorProduct = port.vendorId + ":" + port.productId;
            serialNumber = port.serialNumber;
            return true;
        }
    }
    return false;
}

int runList(bool json)
{
    const std::string root = serial_sysfs_root();
    const PortListing listing = listPorts(root, root == "/sys");
    ignoreBrokenPipe();
    std::cout << (json ? portListJson(listing) : portListText(listing)) << std::flush;
    if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
    {
        return kFlashExit_Success;
    }
    std::fprintf(stderr, "%s\n", kLostOutput);
    return kFlashExit_Error;
}
} // namespace navrixflash
