// The kernel's hidraw interface: the HID devices sysfs lists, with their ids and USB
// strings, and the report layout a device's report descriptor declares. Opening and
// moving reports stays with the HID transport, which owns the descriptor.
//
// The kernel's interface, not hidapi: hidapi's enumeration does not go through
// NAVRIX_SYSFS_ROOT, so --list and the unit tests could not move it onto a fake
// tree; it reports a uhid device with bus type 0 and interface -1, so the simulated
// board would look unlike a real one; and it shows an unplug as -1 with no errno,
// where hidraw gives EIO/ENODEV and POLLHUP within a millisecond. Opening by node,
// the exclusive lock (hidraw lets several processes open one node) and the
// descriptor check all need the report descriptor itself, which HIDIOCGRDESC hands
// over as it is.
#ifndef ORVO_HIDRAW_H
#define ORVO_HIDRAW_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
// One hidraw node as sysfs describes it.
struct hidraw_device_info
{
    std::string node; // /dev/hidrawN
    uint16_t bus_type; // BUS_USB (3) for a USB device and a uhid board that says so
    uint16_t vendor_id;
    uint16_t product_id;
    std::string manufacturer; // empty when the device has none (a uhid device)
    std::string product;      // the USB product string, else the HID name
    std::string serial_number;

    hidraw_device_info() : bus_type(0), vendor_id(0), product_id(0) {}
};

// Every hidraw node under the sysfs root `sysfsRoot`, sorted by node. Nothing is
// opened but sysfs files, each read as far as a page, and nothing above the root.
std::vector<hidraw_device_info> hidraw_list(const std::string &sysfsRoot);

// hidraw_list under serial_sysfs_root().
std::vector<hidraw_device_info> hidraw_list();

// The reports a descriptor declares: per report id, the bytes of its input and output
// report without the id byte (0 when the descriptor has none in that direction).
struct hidraw_report
{
    unsigned id;
    uint32_t input_bytes;
    uint32_t output_bytes;
    uint32_t feature_bytes;
};

// Reads the short items of a report descriptor. Returns false, with `error` saying
// why, when the descriptor cannot be read as one (an item cut short, a Pop without a
// Push, a report of an odd number of bits).
bool hidraw_parse_descriptor(const uint8_t *descriptor, size_t size, std::vector<hidraw_report> &reports,
                             std::string &error);

// `text` with every byte below 0x20 or at 0x7F, and the backslash, shown as \xNN
// (as --list shows them), as a device's strings are whatever it says they are.
std::string hidraw_printable(const std::string &text);
} // namespace orvo

#endif
