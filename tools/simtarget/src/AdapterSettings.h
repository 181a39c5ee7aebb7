// The simulated bus-bridge adapter's settings: whether simtarget plays one in
// front of the target, and the faults it injects into its own serial protocol.
#ifndef SIMTARGET_ADAPTER_SETTINGS_H
#define SIMTARGET_ADAPTER_SETTINGS_H

#include <cstdint>
#include <map>
#include <string>

namespace simtarget
{
// The adapter's modes: bit-bang is its base mode, the other three relay bytes.
enum class AdapterMode
{
    BitBang,
    Spi,
    I2c,
    Can,
};

// "bitbang", "spi", "i2c", "can".
const char *adapterModeName(AdapterMode mode);

struct AdapterSettings
{
    bool enabled = false;
    // Replies that replace the right one when the host enters the mode.
    std::map<AdapterMode, std::string> modeReplies;
    // Status byte answered instead of 0x01 by every command with this command byte.
    std::map<uint8_t, uint8_t> badStatus;
    uint32_t silentFrom = 0;    // answer nothing from the Nth exchange on; 0 = never
    uint32_t shortReadFrom = 0; // from the Nth data read on, send one data byte fewer; 0 = never
};
} // namespace simtarget

#endif
