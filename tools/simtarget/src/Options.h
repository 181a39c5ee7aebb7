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
    };
    Transport transport = Transport::None;
    std::string devicePath;
    uint32_t deviceSpeed = 0; // 0: leave the device's speed alone
    std::string canInterface;
    uint32_t nodeId = 127;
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
