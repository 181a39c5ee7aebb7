/*
 * Answers property queries from a table keyed by tag, filled once from the target settings and
 * changed later through set. A lookup starts as an unknown-property answer, takes the forced
 * values if the tag has them or else the table's entry, and applies a forced parameter count last.
 * Forced values and counts stay outside the table, so a later set changes the entry but not the
 * values a forced tag answers with.
 */
#include "PropertyStore.h"

namespace simtarget
{
namespace
{
constexpr uint32_t kBootloaderVersion = 0x4B020100; // K2.1.0
constexpr uint32_t kTargetVersion = 0x54010000;     // T1.0.0
// UART, I2C, SPI, CAN and USB HID: the board serves every transport simtarget has.
constexpr uint32_t kPeripheralsUartI2cSpiCanUsbHid = 0x1F;
// Sets the low kCommandTag_Last bits: a last tag of 3 would give 0x7.
constexpr uint32_t kAllCommands = (1u << kCommandTag_Last) - 1;
constexpr uint32_t kSystemDeviceId = 0x25151C92;
constexpr uint32_t kFacSegmentCount = 64;

// First and last address of the protected flash, then of RAM, with both ends inclusive: 0x4000
// bytes at 0 give 0 and 0x3FFF. An empty region gives 0 and 0, because end() - 1 would wrap to
// 0xFFFFFFFF for one that starts at 0.
std::vector<uint32_t> reservedRegions(const TargetSettings &settings)
{
    const MemoryRegion &flash = settings.protectedFlash;
    uint32_t flashFirst = flash.size ? flash.start : 0;
    uint32_t flashLast = flash.size ? static_cast<uint32_t>(flash.end() - 1) : 0;
    // The simulated bootloader keeps no RAM for itself.
    return {flashFirst, flashLast, 0, 0};
}
} // namespace

std::vector<uint32_t> quadSpiAttributes()
{
    // All five fields valid; 16 MiB at 0x68000000, 256-byte pages, 4 KiB sectors, 64 KiB blocks.
    return {0x1F, 0x68000000, 16 * 1024, 256, 4096, 65536};
}

PropertyStore::PropertyStore(const TargetSettings &settings)
    : m_overrides(settings.propertyValues), m_counts(settings.propertyCounts)
{
    auto value = [this](uint8_t tag, std::vector<uint32_t> values) { set(tag, kStatus_Success, std::move(values)); };
    value(kProperty_CurrentVersion, {kBootloaderVersion});
    value(kProperty_AvailablePeripherals, {kPeripheralsUartI2cSpiCanUsbHid});
    value(kProperty_FlashStartAddress, {settings.flash.start});
    value(kProperty_FlashSizeInBytes, {settings.flash.size});
    value(kProperty_FlashSectorSize, {settings.sectorSize});
    value(kProperty_FlashBlockCount, {1});
    value(kProperty_AvailableCommands, {kAllCommands});
    value(kProperty_CrcCheckStatus, {static_cast<uint32_t>(kStatus_AppCrcCheckInactive)});
    value(kProperty_Reserved9, {0});
    value(kProperty_VerifyWrites, {1});
    value(kProperty_MaxPacketSize, {kMaxPacketSize});
    value(kProperty_ReservedRegions, reservedRegions(settings));
    value(kProperty_ValidateRegions, {1});
    value(kProperty_RAMStartAddress, {settings.ram.start});
    value(kProperty_RAMSizeInBytes, {settings.ram.size});
    value(kProperty_SystemDeviceId, {kSystemDeviceId});
    value(kProperty_FlashSecurityState, {0});
    value(kProperty_UniqueDeviceId, {0x0013A5C7, 0x4E2B9F10, 0x8D6C3A21, 0x5F0E7B94});
    value(kProperty_FacSupport, {1});
    // 0x80000 bytes of flash in 64 segments give 0x2000 each; the division drops a remainder.
    value(kProperty_FlashAccessSegmentSize, {settings.flash.size / kFacSegmentCount});
    value(kProperty_FlashAccessSegmentCount, {kFacSegmentCount});
    value(kProperty_FlashReadMargin, {1});
    value(kProperty_QspiInitStatus, {static_cast<uint32_t>(kStatus_QspiNotConfigured)});
    value(kProperty_TargetVersion, {kTargetVersion});
    set(kProperty_ExternalMemoryAttributes, kStatus_QspiNotConfigured, {});
}

void PropertyStore::set(uint8_t tag, status_t status, std::vector<uint32_t> values)
{
    // Creates the entry on a tag's first use; a later call replaces its status and values.
    PropertyAnswer &entry = m_entries[tag];
    entry.status = status;
    entry.values = std::move(values);
}

PropertyAnswer PropertyStore::get(uint8_t tag) const
{
    PropertyAnswer answer;
    auto forced = m_overrides.find(tag);
    auto entry = m_entries.find(tag);
    if (forced != m_overrides.end())
    {
        answer.status = kStatus_Success;
        answer.values = forced->second;
    }
    else if (entry != m_entries.end())
    {
        answer = entry->second;
    }
    // Runs after both branches, so a forced count also applies to forced values and to a tag that
    // has no entry.
    auto count = m_counts.find(tag);
    if (count != m_counts.end())
    {
        answer.parameterCount = count->second;
    }
    return answer;
}
} // namespace simtarget
