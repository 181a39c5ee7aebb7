// navrix-flash --list: the serial ports, HID devices and CAN interfaces a target
// could be on, as sysfs describes them. Nothing is opened or written: only sysfs is
// read.
#ifndef NAVRIX_FLASH_PORTLIST_H
#define NAVRIX_FLASH_PORTLIST_H

#include <string>
#include <vector>

#include "orvo/hidraw.h"

namespace navrixflash
{
struct SerialPortInfo
{
    std::string device; // "/dev/ttyUSB0"
    std::string driver;
    bool usb = false;
    std::string vendorId;
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    int latencyTimerMs = -1; // -1 when the adapter has none
};

struct CanInterfaceInfo
{
    std::string name;
    bool up = false;
    long bitrate = -1; // -1 when the kernel reports none (vcan)
};

struct PortListing
{
    std::vector<SerialPortInfo> serial;
    std::vector<orvo::hidraw_device_info> hid;
    std::vector<CanInterfaceInfo> can;
};

// Whether -u without ids would take this device.
bool hasBootloaderIds(const orvo::hidraw_device_info &device);

// What the sysfs tree under `sysfsRoot` (normally /sys) shows. The kernel's own CAN
// bit rates are asked for only when `askKernel` is set, as a moved root describes
// interfaces the kernel does not have.
PortListing listPorts(const std::string &sysfsRoot, bool askKernel);

// One line per port, or a line saying none was found and what to check.
std::string portListText(const PortListing &listing);
std::string portListJson(const PortListing &listing);

// The USB device behind a serial device or hidraw node (`device`, a path in /dev or
// a link to one), found in sysfs as --list finds it: "vvvv:pppp" and its serial
// number. False when the port is no USB device.
bool findUsbIdentity(const std::string &sysfsRoot, const std::string &device, std::string &vendorProduct,
                     std::string &serialNumber);

// The whole --list run; returns the exit status.
int runList(bool json);
} // namespace navrixflash

#endif
