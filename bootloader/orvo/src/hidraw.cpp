#include "orvo/hidraw.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "orvo/serial.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// A USB device sits a few directories above its HID device (interface, device);
// further up lie only hubs and controllers, whose strings are not the board's.
const int kMaxLevelsToUsbDevice = 3;

bool is_file(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether `dir` lies below `top`, the tree's root, so a walk up stops there.
bool is_below(const std::string &dir, const std::string &top)
{
    return !top.empty() && dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 &&
           (top.back() == '/' || dir[top.size()] == '/');
}

std::vector<std::string> entries_of(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr)
    {
        return names;
    }
    while (const dirent *entry = readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// One field of HID_ID: hex digits only, at most 0xFFFF. The kernel writes 32 bits
// but the ids are 16; a field with more (from a moved or made-up tree) must not be
// cut down to an id it is not, such as the bootloader's.
bool take_hid_id_field(const std::string &field, uint16_t &value)
{
    if (field.empty() || field.size() > 8 || field.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        return false;
    }
    const unsigned long number = strtoul(field.c_str(), nullptr, 16);
    if (number > 0xFFFF)
    {
        return false;
    }
    value = static_cast<uint16_t>(number);
    return true;
}

// HID_ID=BUS:VVVVVVVV:PPPPPPPP of the HID device's uevent; ids left at 0 (no
// board's) unless every field is sound.
void take_hid_id(const std::string &value, hidraw_device_info &info)
{
    const std::vector<std::string> fields = utils::string_split(value, ':');
    uint16_t bus = 0, vendor = 0, product = 0;
    if (fields.size() == 3 && take_hid_id_field(fields[0], bus) && take_hid_id_field(fields[1], vendor) &&
        take_hid_id_field(fields[2], product))
    {
        info.bus_type = bus;
        info.vendor_id = vendor;
        info.product_id = product;
    }
}

void read_uevent(const std::string &hidDevice, hidraw_device_info &info)
{
    const std::string uevent = serial_sysfs_read(hidDevice + "/uevent");
    for (size_t start = 0; start < uevent.size();)
    {
        size_t end = uevent.find('\n', start);
        end = end == std::string::npos ? uevent.size() : end;
        const std::string line = uevent.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "HID_ID")
        {
            take_hid_id(value, info);
        }
        else if (key == "HID_NAME")
        {
            info.product = value;
        }
        else if (key == "HID_UNIQ")
        {
            info.serial_number = value;
        }
    }
}

// The USB strings, when a USB device stands above the HID device below the root.
void read_usb_strings(const std::string &sysfsTop, const std::string &hidDevice, hidraw_device_info &info)
{
    std::string dir = real_path(hidDevice);
    for (int level = 0; level <= kMaxLevelsToUsbDevice && is_below(dir, sysfsTop); ++level)
    {
        if (is_file(dir + "/idVendor"))
        {
            info.manufacturer = serial_sysfs_attribute(dir + "/manufacturer");
            const std::string product = serial_sysfs_attribute(dir + "/product");
            if (!product.empty())
            {
                info.product = product;
            }
            const std::string serial = serial_sysfs_attribute(dir + "/serial");
            if (!serial.empty())
            {
                info.serial_number = serial;
            }
            return;
        }
        dir.erase(dir.rfind('/'));
    }
}
} // namespace

std::vector<hidraw_device_info> hidraw_list(const std::string &sysfsRoot)
{
    std::vector<hidraw_device_info> devices;
    const std::string top = real_path(sysfsRoot);
    const std::string classDir = sysfsRoot + "/class/hidraw";
    for (const std::string &name : entries_of(classDir))
    {
        hidraw_device_info info;
        info.node = "/dev/" + name;
        const std::string hidDevice = classDir + "/" + name + "/device";
        read_uevent(hidDevice, info);
        read_usb_strings(top, hidDevice, info);
        devices.push_back(info);
    }
    return devices;
}

std::vector<hidraw_device_info> hidraw_list()
{
    return hidraw_list(serial_sysfs_root());
}

namespace
{
// Item prefixes of a report descriptor (type and tag, size bits cleared).
enum : uint8_t
{
    kItemInput = 0x80,
    kItemOutput = 0x90,
    kItemFeature = 0xB0,
    kItemReportSize = 0x74,
    kItemReportId = 0x84,
    kItemReportCount = 0x94,
    kItemPush = 0xA4,
    kItemPop = 0xB4,
    kLongItem = 0xFE,
};

// The most a report of hidraw holds without its id: the kernel refuses a device
// that declares a longer one.
const uint64_t kMaxReportBytes = 16383;

struct GlobalState
{
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    unsigned reportId = 0;
};

// `total` with the bits of one main item added; held at the most there is rather
// than wrapped, as a descriptor may declare 2^32 fields of 2^32 bits each, so that
// a report that long can never pass for a short one.
uint64_t add_bits(uint64_t total, const GlobalState &state)
{
    const uint64_t bits = static_cast<uint64_t>(state.reportSize) * state.reportCount;
    return bits > UINT64_MAX - total ? UINT64_MAX : total + bits;
}

hidraw_report &report_for(std::vector<hidraw_report> &reports, unsigned id)
{
    for (hidraw_report &report : reports)
    {
        if (report.id == id)
        {
            return report;
        }
    }
    reports.push_back(hidraw_report{ id, 0, 0, 0 });
    return reports.back();
}
} // namespace

bool hidraw_parse_descriptor(const uint8_t *descriptor, size_t size, std::vector<hidraw_report> &reports,
                             std::string &error)
{
    // Bits per report and direction; a report is whole bytes only at the end.
    struct Bits
    {
        unsigned id;
        uint64_t input, output, feature;
    };
    std::vector<Bits> bits;
    auto bitsFor = [&bits](unsigned id) -> Bits & {
        for (Bits &b : bits)
        {
            if (b.id == id)
            {
                return b;
            }
        }
        bits.push_back(Bits{ id, 0, 0, 0 });
        return bits.back();
    };
    GlobalState state;
    std::vector<GlobalState> stack;
    size_t at = 0;
    while (at < size)
    {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItem)
        {
            if (at + 2 >= size)
            {
                error = "a long item is cut short";
                return false;
            }
            at += 3 + descriptor[at + 1];
            continue;
        }
        const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + dataSize > size)
        {
            error = format_string("the item at byte %zu is cut short", at);
            return false;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < dataSize; ++i)
        {
            value |= static_cast<uint32_t>(descriptor[at + 1 + i]) << (8 * i);
        }
        switch (prefix & 0xFC)
        {
            case kItemReportSize:
                state.reportSize = value;
                break;
            case kItemReportCount:
                state.reportCount = value;
                break;
            case kItemReportId:
                state.reportId = value;
                break;
            case kItemPush:
                stack.push_back(state);
                break;
            case kItemPop:
                if (stack.empty())
                {
                    error = "a Pop item has no Push before it";
                    return false;
                }
                state = stack.back();
                stack.pop_back();
                break;
            case kItemInput:
            case kItemOutput:
            case kItemFeature:
            {
                Bits &b = bitsFor(state.reportId);
                const uint8_t item = prefix & 0xFC;
                uint64_t &total = item == kItemInput ? b.input : item == kItemOutput ? b.output : b.feature;
                total = add_bits(total, state);
                break;
            }
            default:
                break;
        }
        at += 1 + dataSize;
    }
    reports.clear();
    for (const Bits &b : bits)
    {
        for (uint64_t count : { b.input, b.output, b.feature })
        {
            if (count > kMaxReportBytes * 8)
            {
                error = format_string("report %u declares more than the %u bytes a hidraw report holds", b.id,
                                      static_cast<unsigned>(kMaxReportBytes));
                return false;
            }
            if (count % 8 != 0)
            {
                error = format_string("report %u is not a whole number of bytes", b.id);
                return false;
            }
        }
        hidraw_report &report = report_for(reports, b.id);
        report.input_bytes = static_cast<uint32_t>(b.input / 8);
        report.output_bytes = static_cast<uint32_t>(b.output / 8);
        report.feature_bytes = static_cast<uint32_t>(b.feature / 8);
    }
    return true;
}

std::string hidraw_printable(const std::string &text)
{
    std::string shown;
    for (char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\')
        {
            shown += format_string("\\x%02x", byte);
        }
        else
        {
            shown += c;
        }
    }
    return shown;
}
} // namespace orvo
