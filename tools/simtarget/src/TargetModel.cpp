/*
 * Keeps the state of a simulated bootloader target and applies the rules its commands run into.
 * Memory requests go through a check that picks the status, then through a separate step that
 * moves the bytes, so callers must run the check first. Flash, RAM, once records and the QuadSPI
 * block are byte images, while flags such as the secure bit live in a key-value file. The property
 * store holds a copy of some of those flags, so code that changes a published flag has to call
 * publishState() afterwards.
 */
#include "TargetModel.h"

#include <algorithm>
#include <cstring>

namespace simtarget
{
namespace
{
constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kMemoryIdInternal = 0;
constexpr uint32_t kMemoryIdQuadSpi = 1;
// Highest read margin setProperty() accepts, so 0, 1 and 2 are valid.
constexpr uint32_t kReadMarginFactory = 2;

// Creates the state directory before the first file in it is opened.
std::string stateFile(const std::string &directory, const char *name)
{
    makeDirectories(directory);
    return directory + "/" + name;
}

// Copies the part of [address, address + count) that lies inside the region and leaves the rest of
// out untouched. With a region starting at 0x1000, address 0x0FFE and count 4, first is 0x1000 and
// last is 0x1002, so two bytes go from the start of the image to out + 2.
void copyOverlap(const MemoryRegion &region, const uint8_t *image, uint32_t address, uint8_t *out, uint32_t count)
{
    uint64_t first = std::max<uint64_t>(address, region.start);
    // The sum is taken in 64 bits: 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and the overlap would
    // be lost.
    uint64_t last = std::min<uint64_t>(uint64_t(address) + count, region.end());
    if (first < last)
    {
        std::memcpy(out + (first - address), image + (first - region.start), last - first);
    }
}
} // namespace

bool isAllowedWhileSecure(uint8_t commandTag)
{
    switch (commandTag)
    {
        case kCommandTag_FlashSecurityDisable:
        case kCommandTag_GetProperty:
        case kCommandTag_ReceiveSbFile:
        case kCommandTag_Reset:
        case kCommandTag_SetProperty:
        case kCommandTag_FlashEraseAllUnsecure:
            return true;
        // A new command tag is refused on a secured target until it is listed above.
        default:
            return false;
    }
}

TargetModel::TargetModel(const TargetSettings &settings, const std::string &stateDirectory)
    : m_settings(settings),
      m_state(stateFile(stateDirectory, "state.txt")),
      m_flash(stateFile(stateDirectory, "flash.bin"), settings.flash.size, kErased),
      m_ram(stateFile(stateDirectory, "ram.bin"), settings.ram.size, 0),
      m_once(stateFile(stateDirectory, "once.bin"), kOnceRecordCount * kOnceRecordSize, kErased),
      m_qspiConfig(stateFile(stateDirectory, "qspi-config.bin"), kQspiConfigBlockSize, 0),
      m_sbFile(stateFile(stateDirectory, "received.sb")),
      m_properties(settings)
{
    // The setting can only turn security on. When it is false, a secure flag left in the state
    // file by an earlier run stays in force; when it is true, the target is secured again at each
    // start.
    if (settings.startSecure)
    {
        m_state.set(kKeySecure, 1);
    }
    // The property store was built from the settings alone, so the flags loaded from the state
    // file still have to be copied into it.
    publishState();
}

status_t TargetModel::gate(uint8_t commandTag) const
{
    return isSecure() && !isAllowedWhileSecure(commandTag) ? kStatus_SecurityViolation : kStatus_Success;
}

// One region has to contain the whole range; a range that starts in flash and ends in RAM is not
// accepted.
status_t TargetModel::checkRead(uint32_t address, uint32_t count) const
{
    bool mapped = m_settings.flash.contains(address, count) || m_settings.ram.contains(address, count);
    return mapped ? kStatus_Success : kStatusMemoryRangeInvalid;
}

void TargetModel::read(uint32_t address, uint8_t *out, uint32_t count) const
{
    // copyOverlap() skips bytes outside its region, so clearing the buffer first is what makes
    // unmapped bytes read as 0.
    std::memset(out, 0, count);
    copyOverlap(m_settings.flash, m_flash.data(), address, out, count);
    copyOverlap(m_settings.ram, m_ram.data(), address, out, count);
}

status_t TargetModel::checkWrite(uint32_t address, uint32_t count) const
{
    // RAM needs neither alignment nor erasing, so containment is enough. write() tests RAM first
    // as well, which keeps the check and the write on the same region.
    if (m_settings.ram.contains(address, count))
    {
        return kStatus_Success;
    }
    if (m_settings.flash.contains(address, count))
    {
        return checkFlashWrite(address, count);
    }
    return kStatusMemoryRangeInvalid;
}

// The order of the tests decides which status is reported when several apply: alignment, then
// protection, then erased state. Expects a range already known to lie in flash and a nonzero
// writeAlignment. With an alignment of 4, address 0x1002 fails with 101 whatever the flash holds.
status_t TargetModel::checkFlashWrite(uint32_t address, uint32_t count) const
{
    if (address % m_settings.writeAlignment != 0 || count % m_settings.writeAlignment != 0)
    {
        return kStatus_FlashAlignmentError;
    }
    if (m_settings.protectedFlash.overlaps(address, count))
    {
        return kStatus_FlashProtectionViolation;
    }
    // Programming can only clear bits; the target's verify would fail on anything not erased.
    return isErased(address, count) ? kStatus_Success : kStatus_FlashCommandFailure;
}

// The range must lie inside flash, since the subtraction below is used as an index without a
// check. An empty range counts as erased.
bool TargetModel::isErased(uint32_t address, uint32_t count) const
{
    const uint8_t *first = m_flash.data() + (address - m_settings.flash.start);
    return std::all_of(first, first + count, [](uint8_t byte) { return byte == kErased; });
}

// Applies no alignment, protection or erased-state rule; checkWrite() has to have passed. A range
// that neither region contains changes nothing.
void TargetModel::write(uint32_t address, const uint8_t *bytes, uint32_t count)
{
    if (m_settings.ram.contains(address, count))
    {
        m_ram.write(address - m_settings.ram.start, bytes, count);
    }
    else if (m_settings.flash.contains(address, count))
    {
        m_flash.write(address - m_settings.flash.start, bytes, count);
    }
}

status_t TargetModel::fill(uint32_t address, uint32_t count, uint32_t pattern)
{
    status_t status = checkWrite(address, count);
    if (status != kStatus_Success)
    {
        return status;
    }
    // Allocated after checkWrite() on purpose: by then count is known to fit in a region, so a
    // huge request cannot ask for a huge buffer.
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Lays the pattern down low byte first, counted from the start of the fill and not from
        // the address. Pattern 0x11223344 with count 6 gives 44 33 22 11 44 33.
        bytes[i] = static_cast<uint8_t>(pattern >> (8 * (i % 4)));
    }
    write(address, bytes.data(), count);
    return kStatus_Success;
}

status_t TargetModel::eraseRegion(uint32_t address, uint32_t count)
{
    if (!m_settings.flash.contains(address, count))
    {
        return kStatus_FlashAddressError;
    }
    // Sector boundaries are counted from the start of flash, unlike the write alignment, which is
    // tested on the absolute address.
    if ((address - m_settings.flash.start) % m_settings.sectorSize != 0 || count % m_settings.sectorSize != 0)
    {
        return kStatus_FlashAlignmentError;
    }
    // One protected byte in the range refuses the whole request, whereas the erase-all commands
    // skip protected sectors and still succeed.
    if (m_settings.protectedFlash.overlaps(address, count))
    {
        return kStatus_FlashProtectionViolation;
    }
    m_flash.fill(address - m_settings.flash.start, count, kErased);
    return kStatus_Success;
}

status_t TargetModel::eraseAll(uint32_t memoryId)
{
    if (memoryId == kMemoryIdQuadSpi)
    {
        // The external memory's contents are not simulated; only its presence is.
        return isQuadSpiConfigured() ? kStatus_Success : kStatus_QspiNotConfigured;
    }
    if (memoryId != kMemoryIdInternal)
    {
        return kStatus_InvalidArgument;
    }
    eraseUnprotectedSectors();
    return kStatus_Success;
}

status_t TargetModel::eraseAllUnsecure()
{
    // Security is lifted after the erase, so the flag does not change while unprotected sectors
    // still hold their old contents.
    eraseUnprotectedSectors();
    setSecure(false);
    return kStatus_Success;
}

void TargetModel::eraseUnprotectedSectors()
{
    const MemoryRegion &flash = m_settings.flash;
    // The counter is 64 bits wide so that flash ending at the top of the 32-bit address space
    // still ends the loop; a 32-bit counter would wrap to 0. sectorSize must not be 0, or the loop
    // would not advance.
    for (uint64_t sector = flash.start; sector < flash.end(); sector += m_settings.sectorSize)
    {
        uint32_t address = static_cast<uint32_t>(sector);
        if (!m_settings.protectedFlash.overlaps(address, m_settings.sectorSize))
        {
            m_flash.fill(address - flash.start, m_settings.sectorSize, kErased);
        }
    }
}

status_t TargetModel::checkJump(uint32_t address) const
{
    // Only the first byte at the target has to be mapped; nothing is asked about the code behind
    // it.
    return checkRead(address, 1);
}

status_t TargetModel::disableSecurity(uint32_t keyWord1, uint32_t keyWord2)
{
    if (keyWord1 != m_settings.keyWord1 || keyWord2 != m_settings.keyWord2)
    {
        return kStatus_SecurityViolation;
    }
    setSecure(false);
    return kStatus_Success;
}

// Writes the stored flag and the published property together, so gate() and the security-state
// property cannot disagree.
void TargetModel::setSecure(bool secure)
{
    m_state.set(kKeySecure, secure ? 1 : 0);
    publishState();
}

// Programs a record a single time. Index 3 with 4 bytes and word 0x11223344 stores 44 33 22 11 FF
// FF FF FF at offset 24 and sets lock bit 0x8. The lock covers the full 8 bytes, so the unused
// half cannot be programmed later. The 16 records fit in one 32-bit lock mask.
status_t TargetModel::programOnce(uint32_t index, uint32_t byteCount, const std::vector<uint32_t> &words)
{
    if (index >= kOnceRecordCount || (byteCount != 4 && byteCount != 8) || words.size() < byteCount / 4)
    {
        return kStatus_InvalidArgument;
    }
    uint32_t locked = m_state.get(kKeyOnceLocked, 0);
    if (locked & (1u << index))
    {
        return kStatus_FlashProtectionViolation;
    }
    uint8_t record[kOnceRecordSize];
    std::memset(record, kErased, sizeof(record));
    for (uint32_t i = 0; i < byteCount; ++i)
    {
        record[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    m_once.write(index * kOnceRecordSize, record, sizeof(record));
    // Locked after the data is written: if the process stopped between the two steps, the record
    // could still be programmed again.
    m_state.set(kKeyOnceLocked, locked | (1u << index));
    return kStatus_Success;
}

// Clears words before checking, so a refused call returns no stale data. The lock mask is not
// consulted, because reading does not depend on whether the record was programmed.
status_t TargetModel::readOnce(uint32_t index, uint32_t byteCount, std::vector<uint32_t> &words) const
{
    words.clear();
    if (index >= kOnceRecordCount || (byteCount != 4 && byteCount != 8))
    {
        return kStatus_InvalidArgument;
    }
    const uint8_t *record = m_once.data() + index * kOnceRecordSize;
    for (uint32_t i = 0; i < byteCount / 4; ++i)
    {
        uint32_t word;
        std::memcpy(&word, record + 4 * i, sizeof(word));
        words.push_back(word);
    }
    return kStatus_Success;
}

// Any option other than 1 gets the IFR here; checkResource() is what turns away options above 1.
std::vector<uint8_t> TargetModel::resourceBytes(uint32_t option) const
{
    if (option == 1)
    {
        // Version ID: hardware revision and a fixed build stamp.
        return {0x01, 0x00, 0x02, 0x00, 0x19, 0x08, 0x24, 0x00};
    }
    // The flash IFR: a few factory words, the rest erased.
    std::vector<uint8_t> ifr(kResourceIfrSize, kErased);
    const uint8_t factory[] = {0x5A, 0x3C, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x01, 0x00, 0x00, 0x80};
    std::memcpy(ifr.data(), factory, sizeof(factory));
    return ifr;
}

status_t TargetModel::checkResource(uint32_t address, uint32_t count, uint32_t option) const
{
    if (option > 1)
    {
        return kStatus_InvalidArgument;
    }
    if (address % kResourceAlignment != 0 || count % kResourceAlignment != 0)
    {
        return kStatus_FlashAlignmentError;
    }
    uint32_t size = option == 1 ? kResourceVersionIdSize : kResourceIfrSize;
    // The address is an offset into the resource. For the 8-byte version ID, offset 4 with count 4
    // ends at 8 and passes, while count 8 ends at 12 and fails. The 64-bit sum keeps 0xFFFFFFFC +
    // 8 from wrapping to 4 and passing.
    return uint64_t(address) + count <= size ? kStatus_Success : kStatus_FlashAddressError;
}

void TargetModel::readResource(uint32_t address, uint8_t *out, uint32_t count, uint32_t option) const
{
    std::vector<uint8_t> bytes = resourceBytes(option);
    // No bounds test here; checkResource() must have accepted the same address, count and option.
    std::memcpy(out, bytes.data() + address, count);
}

status_t TargetModel::configureQuadSpi(uint32_t flashId, uint32_t configBlockAddress)
{
    if (flashId != kMemoryIdQuadSpi)
    {
        return kStatus_InvalidArgument;
    }
    if (!m_settings.ram.contains(configBlockAddress, kQspiConfigBlockSize))
    {
        return kStatusMemoryRangeInvalid;
    }
    uint8_t block[kQspiConfigBlockSize];
    // Takes a snapshot of the block, so later writes to that RAM do not alter the stored
    // configuration. The block's contents are not examined, and configuring again replaces it.
    read(configBlockAddress, block, sizeof(block));
    m_qspiConfig.write(0, block, sizeof(block));
    m_state.set(kKeyQspi, 1);
    publishState();
    return kStatus_Success;
}

// Once QuadSPI is configured, asking for external memory attributes with a memory ID other than 1
// gives kStatus_InvalidArgument and no values. An overridden property skips that test and is
// answered as stored.
PropertyAnswer TargetModel::getProperty(uint8_t tag, uint32_t memoryId) const
{
    // Until QuadSPI is configured there are no external memories to tell apart.
    if (tag == kProperty_ExternalMemoryAttributes && memoryId != kMemoryIdQuadSpi && isQuadSpiConfigured() &&
        !m_properties.isOverridden(tag))
    {
        PropertyAnswer answer = m_properties.get(tag);
        answer.status = kStatus_InvalidArgument;
        answer.values.clear();
        return answer;
    }
    return m_properties.get(tag);
}

// Two properties can be written: verify-writes takes 0 or 1, the read margin 0 to 2. The values
// are stored and reported, but the memory operations in this class do not consult them.
status_t TargetModel::setProperty(uint32_t tag, uint32_t value)
{
    if (tag == kProperty_VerifyWrites || tag == kProperty_FlashReadMargin)
    {
        uint32_t highest = tag == kProperty_VerifyWrites ? 1 : kReadMarginFactory;
        if (value > highest)
        {
            return kStatus_InvalidPropertyValue;
        }
        m_state.set(tag == kProperty_VerifyWrites ? kKeyVerifyWrites : kKeyReadMargin, value);
        publishState();
        return kStatus_Success;
    }
    // Tags 1 to 25 exist, so setting one of the others among them is refused as read-only; 0 and
    // anything from 26 up is unknown.
    return tag >= 1 && tag <= kProperty_Last ? kStatus_ReadOnlyProperty : kStatus_UnknownProperty;
}

// Copies the stored flags into the property store that getProperty() answers from. A missing
// verify-writes or read-margin entry is published as 1.
void TargetModel::publishState()
{
    m_properties.set(kProperty_VerifyWrites, kStatus_Success, {m_state.get(kKeyVerifyWrites, 1)});
    m_properties.set(kProperty_FlashReadMargin, kStatus_Success, {m_state.get(kKeyReadMargin, 1)});
    m_properties.set(kProperty_FlashSecurityState, kStatus_Success, {isSecure() ? 1u : 0u});
    bool qspi = isQuadSpiConfigured();
    // Here the status code is the property's value, 0 or 405, and the query itself succeeds. The
    // attributes property below instead puts the code in the answer's status and carries no
    // values.
    m_properties.set(kProperty_QspiInitStatus, kStatus_Success,
                     {static_cast<uint32_t>(qspi ? kStatus_Success : kStatus_QspiNotConfigured)});
    if (qspi)
    {
        m_properties.set(kProperty_ExternalMemoryAttributes, kStatus_Success, quadSpiAttributes());
    }
    else
    {
        m_properties.set(kProperty_ExternalMemoryAttributes, kStatus_QspiNotConfigured, {});
    }
}
} // namespace simtarget
