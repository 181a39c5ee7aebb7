// The simulator's command line: transport, state directory, event log, target
// settings and faults.
#ifndef SIMTARGET_OPTIONS_H
#define SIMTARGET_OPTIONS_H

#include "AdapterSettings.h"
#include "Settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simtarget
{
struct SimOptions
{
    enum class Transport
    {
        None,
        Pty,
        Device,
        Can,
        Uhid,
        Gadget,
    };
    Transport transport = Transport::None;
    std::string devicePath;
    uint32_t deviceSpeed = 0; // 0: leave the device's speed alone
    std::string canInterface;
    uint32_t nodeId = 127;
    // --uhid and --gadget: the USB ids, strings and serial number of the HID device,
    // and after how many output reports it unplugs itself (0: never; SIGUSR1 unplugs
    // it too).
    uint16_t usbVendorId = 0x1209;
    uint16_t usbProductId = 0x0001;
    std::string usbManufacturer = "navrix";
    std::string usbProduct = "simulated board";
    std::string usbSerial = "SIM-0001";
    uint32_t unplugAfter = 0;
    // The processor the uhid reader runs on, the rest of simtarget off it; -1 any.
    int readerCpu = -1;
    std::string stateDirectory;
    std::string logFile;
    bool verbose = false;
    bool help = false;
    bool version = false;
    TargetSettings target;
    FaultSettings faults;
    AdapterSettings adapter;
};

// Throws std::invalid_argument with a message for the user.
SimOptions parseOptions(const std::vector<std::string> &arguments);
const char *helpText();
// "simtarget <version>" and the notice, as navrix prints its own.
std::string versionText();
} // namespace simtarget

#endif
