// What a simulated target is configured with: its memory map, its security key,
// its ping answer, raw property answers, and the faults it injects.
#ifndef SIMTARGET_SETTINGS_H
#define SIMTARGET_SETTINGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace simtarget
{
struct MemoryRegion
{
    uint32_t start = 0;
    uint32_t size = 0;

    uint64_t end() const { return uint64_t(start) + size; }
    // True when [address, address + count) lies inside; a count of 0 needs the
    // address inside or at the end.
    bool contains(uint32_t address, uint32_t count) const
    {
        return address >= start && uint64_t(address) + count <= end();
    }
    bool overlaps(uint32_t address, uint32_t count) const
    {
        return size != 0 && count != 0 && address < end() && uint64_t(address) + count > start;
    }
};

struct TargetSettings
{
    MemoryRegion flash{0x00000000, 0x80000};
    uint32_t sectorSize = 0x1000;
    MemoryRegion ram{0x1FFF8000, 0x10000};
    // Flash that refuses erase and write with kStatus_FlashProtectionViolation: the
    // resident bootloader's own sectors.
    MemoryRegion protectedFlash{0x00000000, 0x4000};
    // Flash programming unit: write and fill addresses and byte counts must be multiples.
    uint32_t writeAlignment = 4;

    uint32_t keyWord1 = 0xA5C3E1F7;
    uint32_t keyWord2 = 0xB9D2846E;
    bool startSecure = false;

    uint32_t pingVersion = 0x50010200; // P1.2.0
    uint16_t pingOptions = 0;

    // Raw get-property answers (status 0 with these values) that replace the model's.
    std::map<uint8_t, std::vector<uint32_t>> propertyValues;
    // Forced parameterCount of the get-property response per tag.
    std::map<uint8_t, uint32_t> propertyCounts;
};

// Fault injection; every N is 1-based and counts its own kind of event.
struct FaultSettings
{
    uint32_t nakFrame = 0;       // Nak the Nth command or data frame received
    bool nakAlways = false;      // Nak every command and data frame
    uint32_t corruptCrc = 0;     // corrupt the CRC of the Nth command or data frame sent
    bool corruptAlways = false;  // corrupt the CRC of every command and data frame sent
    uint32_t corruptPing = 0;    // corrupt the CRC of the Nth ping response
    uint32_t ackAbort = 0;       // AckAbort the Nth data frame received
    uint32_t pingHost = 0;       // ping the host before sending the Nth response
    bool silent = false;         // send nothing at all
    std::optional<uint32_t> endReadEarly; // end every read phase after N bytes
    uint32_t announceMore = 0;   // read-memory announces (and sends) N bytes more
    uint32_t announceLess = 0;   // read-memory announces (and sends) N bytes less
    bool wrongTag = false;       // answer the first command with the wrong response tag
    bool noResponse = false;     // acknowledge commands but never answer them
    bool silentJump = false;     // execute and call answer nothing
    uint32_t latencyMs = 0;      // delay before every packet sent
    uint32_t baud = 0;           // emulated line speed, 10 bits per byte; 0 = none
    bool noSpin = false;         // with baud: wait for the host's answer asleep, never polling
    std::optional<uint32_t> flipRead; // read-memory returns this address's byte inverted
    uint32_t silentAfter = 0;    // send nothing once more than N command or data frames came in
    // receive-sb-file: refuse the data frame that would take the file past this many
    // bytes (AckAbort, then the status), as a target that finds the file bad does.
    std::optional<uint32_t> refuseSbAfter;
    uint32_t refuseSbStatus = 10101; // kStatusRomLdrSignature
};
} // namespace simtarget

#endif
