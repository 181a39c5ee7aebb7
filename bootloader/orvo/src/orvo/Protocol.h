// The numbers of the bootloader protocol: commands, properties, peripherals and
// status codes, with the names users type and the messages printed for them.
#ifndef ORVO_PROTOCOL_H
#define ORVO_PROTOCOL_H

#include <array>
#include <cstdint>
#include <string>

// Gives the bootloader protocol its shared vocabulary: status numbers, plus tables that tie
// numeric tags and bit masks to the words users type and read. Commands, properties and
// peripherals are compile-time constants gathered into arrays, while status texts sit in a table
// defined elsewhere and reached through findStatusMessage. The position of an entry in an array
// carries meaning, because it equals a bit number or a tag, so entries can't be reordered freely.
// Status values come from several enums but travel as one signed 32-bit type, which keeps codes
// from the target and codes raised on the host in a single number space.
typedef int32_t status_t;

namespace orvo
{
// These enums are unscoped, so their values convert to status_t without a cast. Their enumerators
// all land in the namespace, so a name used in one can't be used again in another.
enum _generic_status
{
    // Zero is the success value that the transport's read and write also return, so a comparison
    // with 0 and one with this name are equivalent.
    kStatus_Success = 0,
    kStatus_Fail = 1,
    kStatus_ReadOnly = 2,
    kStatus_OutOfRange = 3,
    kStatus_InvalidArgument = 4,
    // Used by the transports and the framing layer for a time-out or short read; not in the table.
    kStatus_Timeout = 5,
};

// The numbering has a hole: 106 is followed by 108. Keep the values explicit, since automatic
// numbering would give kStatus_FlashRegionExecuteOnly 107 and shift the code after it.
enum _flash_status
{
    kStatus_FlashSizeError = 100,
    kStatus_FlashAlignmentError = 101,
    kStatus_FlashAddressError = 102,
    kStatus_FlashAccessError = 103,
    kStatus_FlashProtectionViolation = 104,
    kStatus_FlashCommandFailure = 105,
    kStatus_FlashUnknownProperty = 106,
    kStatus_FlashRegionExecuteOnly = 108,
    kStatus_FlashExecuteInRamFunctionNotReady = 109,
};

enum _qspi_status
{
    kStatus_QspiFlashSizeError = 400,
    kStatus_QspiFlashAlignmentError = 401,
    kStatus_QspiFlashAddressError = 402,
    kStatus_QspiFlashCommandFailure = 403,
    kStatus_QspiFlashUnknownProperty = 404,
    kStatus_QspiNotConfigured = 405,
    kStatus_QspiCommandNotSupported = 406,
    kStatus_QspiCommandTimeout = 407,
    kStatus_QspiWriteFailure = 408,
};

// From here on the groups start at 10000 and step by 100, so the first digits of a code tell its
// group: 10203 would belong with the memory codes, 10303 with the property codes.
enum _bootloader_status
{
    kStatus_UnknownCommand = 10000,
    kStatus_SecurityViolation = 10001,
    kStatus_AbortDataPhase = 10002,
    kStatus_Ping = 10003,
    kStatus_NoResponse = 10004,
    kStatus_NoResponseExpected = 10005,
};

enum _rom_loader_status
{
    kStatusRomLdrSectionOverrun = 10100,
    kStatusRomLdrSignature = 10101,
    kStatusRomLdrSectionLength = 10102,
    kStatusRomLdrUnencryptedOnly = 10103,
    kStatusRomLdrEOFReached = 10104,
    kStatusRomLdrChecksum = 10105,
    kStatusRomLdrCrc32Error = 10106,
    kStatusRomLdrUnknownCommand = 10107,
    kStatusRomLdrIdNotFound = 10108,
    kStatusRomLdrDataUnderrun = 10109,
    kStatusRomLdrJumpReturned = 10110,
    kStatusRomLdrCallFailed = 10111,
    kStatusRomLdrKeyNotFound = 10112,
    kStatusRomLdrSecureOnly = 10113,
};

enum _memory_status
{
    kStatusMemoryRangeInvalid = 10200,
    kStatusMemoryReadFailed = 10201,
    kStatusMemoryWriteFailed = 10202,
};

enum _property_status
{
    kStatus_UnknownProperty = 10300,
    kStatus_ReadOnlyProperty = 10301,
    kStatus_InvalidPropertyValue = 10302,
};

// Every outcome here is nonzero, including kStatus_AppCrcCheckPassed. A plain test against
// kStatus_Success would therefore count a passed check as a failure; compare with 10400 instead.
enum _app_crc_status
{
    kStatus_AppCrcCheckPassed = 10400,
    kStatus_AppCrcCheckFailed = 10401,
    kStatus_AppCrcCheckInactive = 10402,
    kStatus_AppCrcCheckInvalid = 10403,
    kStatus_AppCrcCheckOutOfRange = 10404,
};

enum _packetizer_status
{
    kStatus_NoPingResponse = 10500,
    kStatus_InvalidPacketType = 10501,
    kStatus_InvalidCRC = 10502,
    kStatus_NoCommandResponse = 10503,
};

// An entry links the tag that identifies a command, the single bit that stands for it in a mask,
// and its command-line word. The bit is 1 << (tag - 1), because tags start at 1 and bits at 0.
struct cmd_t
{
    uint8_t tag;
    uint32_t mask;
    // A borrowed pointer, never freed here. The entries below pass string literals, which live as
    // long as the program, so copies of an entry stay valid.
    const char *name;
    constexpr cmd_t(uint8_t t, uint32_t m, const char *n) : tag(t), mask(m), name(n) {}
};

// There is no default constructor, so a class holding one by value, as GetProperty does, must
// initialise it in its constructor.
struct property_t
{
    uint8_t tag;
    const char *name;
    constexpr property_t(uint8_t t, const char *n) : tag(t), name(n) {}
};

// Has a mask but no tag: a peripheral is identified only by its bit.
struct peripheral_t
{
    uint32_t mask;
    const char *name;
    constexpr peripheral_t(uint32_t m, const char *n) : mask(m), name(n) {}
};

struct StatusMessageTableEntry
{
    status_t status;
    // Held as a std::string, the type findStatusMessage returns a pointer to, unlike the bare
    // literal pointers in the entries above.
    std::string message;
};

// A 32-bit version word: name character, major, minor, bugfix from the top byte down.
struct StandardVersion
{
    uint8_t bugfix;
    uint8_t minor;
    uint8_t major;
    char name;

    // All fields zero, so toWord() gives 0, the same as building from the word 0.
    StandardVersion() : bugfix(0), minor(0), major(0), name(0) {}
    explicit StandardVersion(uint32_t version)
        : bugfix(static_cast<uint8_t>(version)), minor(static_cast<uint8_t>(version >> 8)),
          major(static_cast<uint8_t>(version >> 16)), name(static_cast<char>(version >> 24))
    {
    }
    // The inverse of the constructor above. For 0x4B010203 the constructor yields name 'K', major
    // 1, minor 2 and bugfix 3, and this puts the same word back together.
    uint32_t toWord() const
    {
        // Each byte is widened to uint32_t before its shift. Without that it would be promoted to
        // int, and a name byte of 0x80 or more shifted by 24 would run into the sign bit.
        return (static_cast<uint32_t>(static_cast<uint8_t>(name)) << 24) | (static_cast<uint32_t>(major) << 16) |
               (static_cast<uint32_t>(minor) << 8) | bugfix;
    }
    // "%c%d.%d.%d" of name, major, minor and bugfix.
    std::string toString() const;
};

// Command packet flag and response tags.
enum
{
    kCommandFlag_HasDataPhase = 1,
    // A specific response tag is 0xA0 plus the tag of its command: read-memory is 3 and gives
    // 0xA3, flash-read-resource is 16 and gives 0xB0.
    kCommandTag_GenericResponse = 0xA0,
    kCommandTag_ReadMemoryResponse = 0xA3,
    kCommandTag_GetPropertyResponse = 0xA7,
    kCommandTag_FlashReadOnceResponse = 0xAF,
    kCommandTag_FlashReadResourceResponse = 0xB0,
};

// The masks combine by OR. A value of 0x4C has bits 2, 3 and 6 set, which select read-memory,
// write-memory and get-property.
inline constexpr cmd_t kCommand_FlashEraseAll(1, 0x00001, "flash-erase-all");
inline constexpr cmd_t kCommand_FlashEraseRegion(2, 0x00002, "flash-erase-region");
inline constexpr cmd_t kCommand_ReadMemory(3, 0x00004, "read-memory");
inline constexpr cmd_t kCommand_WriteMemory(4, 0x00008, "write-memory");
inline constexpr cmd_t kCommand_FillMemory(5, 0x00010, "fill-memory");
inline constexpr cmd_t kCommand_FlashSecurityDisable(6, 0x00020, "flash-security-disable");
inline constexpr cmd_t kCommand_GetProperty(7, 0x00040, "get-property");
inline constexpr cmd_t kCommand_ReceiveSbFile(8, 0x00080, "receive-sb-file");
inline constexpr cmd_t kCommand_Execute(9, 0x00100, "execute");
inline constexpr cmd_t kCommand_Call(10, 0x00200, "call");
inline constexpr cmd_t kCommand_Reset(11, 0x00400, "reset");
inline constexpr cmd_t kCommand_SetProperty(12, 0x00800, "set-property");
inline constexpr cmd_t kCommand_FlashEraseAllUnsecure(13, 0x01000, "flash-erase-all-unsecure");
inline constexpr cmd_t kCommand_FlashProgramOnce(14, 0x02000, "flash-program-once");
inline constexpr cmd_t kCommand_FlashReadOnce(15, 0x04000, "flash-read-once");
inline constexpr cmd_t kCommand_FlashReadResource(16, 0x08000, "flash-read-resource");
inline constexpr cmd_t kCommand_ConfigureQuadSpi(17, 0x10000, "configure-quadspi");

// Entry i has the mask 1 << i, so a bit position of available-commands indexes it.
// Its length is the number of commands: every other count is taken from it.
inline constexpr std::array kCommands = {
    kCommand_FlashEraseAll,       kCommand_FlashEraseRegion,   kCommand_ReadMemory,
    kCommand_WriteMemory,         kCommand_FillMemory,         kCommand_FlashSecurityDisable,
    kCommand_GetProperty,         kCommand_ReceiveSbFile,      kCommand_Execute,
    kCommand_Call,                kCommand_Reset,              kCommand_SetProperty,
    kCommand_FlashEraseAllUnsecure, kCommand_FlashProgramOnce, kCommand_FlashReadOnce,
    kCommand_FlashReadResource,   kCommand_ConfigureQuadSpi,
};

// Tag 0 is answered on the host by listing the table; GetProperty sends no request for it.
inline constexpr property_t kProperty_ListProperties(0, "list-properties");
inline constexpr property_t kProperty_CurrentVersion(1, "current-version");
inline constexpr property_t kProperty_AvailablePeripherals(2, "available-peripherals");
inline constexpr property_t kProperty_FlashStartAddress(3, "flash-start-address");
inline constexpr property_t kProperty_FlashSizeInBytes(4, "flash-size-in-bytes");
inline constexpr property_t kProperty_FlashSectorSize(5, "flash-sector-size");
inline constexpr property_t kProperty_FlashBlockCount(6, "flash-block-count");
inline constexpr property_t kProperty_AvailableCommands(7, "available-commands");
inline constexpr property_t kProperty_CrcCheckStatus(8, "crc-check-status");
// Fills the slot for tag 9, so the later entries keep an index equal to their tag.
inline constexpr property_t kProperty_Reserved9(9, "reserved");
inline constexpr property_t kProperty_VerifyWrites(10, "verify-writes");
inline constexpr property_t kProperty_MaxPacketSize(11, "max-packet-size");
inline constexpr property_t kProperty_ReservedRegions(12, "reserved-regions");
inline constexpr property_t kProperty_ValidateRegions(13, "validate-regions");
inline constexpr property_t kProperty_RAMStartAddress(14, "ram-start-address");
inline constexpr property_t kProperty_RAMSizeInBytes(15, "ram-size-in-bytes");
inline constexpr property_t kProperty_SystemDeviceId(16, "system-device-id");
inline constexpr property_t kProperty_FlashSecurityState(17, "flash-security-state");
inline constexpr property_t kProperty_UniqueDeviceId(18, "unique-device-id");
inline constexpr property_t kProperty_FacSupport(19, "flash-fac-support");
inline constexpr property_t kProperty_FlashAccessSegmentSize(20, "flash-access-segment-size");
inline constexpr property_t kProperty_FlashAccessSegmentCount(21, "flash-access-segment-count");
inline constexpr property_t kProperty_FlashReadMargin(22, "flash-read-margin");
inline constexpr property_t kProperty_QspiInitStatus(23, "qspi/otfad-init-status");
inline constexpr property_t kProperty_TargetVersion(24, "target-version");
inline constexpr property_t kProperty_ExernalMemoryAttributes(25, "external-memory-attributes");
// Stands for every tag or name that matches no entry; not an element of kProperties.
inline constexpr property_t kProperty_Invalid(255, "invalid-property");

// Entry i has tag i, from 0 to 25. The size must match the list exactly: property_t can't be
// default-constructed, so a missing entry fails to compile, just as an extra one does.
inline constexpr std::array<property_t, 26> kProperties = {
    kProperty_ListProperties,        kProperty_CurrentVersion,          kProperty_AvailablePeripherals,
    kProperty_FlashStartAddress,     kProperty_FlashSizeInBytes,        kProperty_FlashSectorSize,
    kProperty_FlashBlockCount,       kProperty_AvailableCommands,       kProperty_CrcCheckStatus,
    kProperty_Reserved9,             kProperty_VerifyWrites,            kProperty_MaxPacketSize,
    kProperty_ReservedRegions,       kProperty_ValidateRegions,         kProperty_RAMStartAddress,
    kProperty_RAMSizeInBytes,        kProperty_SystemDeviceId,          kProperty_FlashSecurityState,
    kProperty_UniqueDeviceId,        kProperty_FacSupport,              kProperty_FlashAccessSegmentSize,
    kProperty_FlashAccessSegmentCount, kProperty_FlashReadMargin,       kProperty_QspiInitStatus,
    kProperty_TargetVersion,         kProperty_ExernalMemoryAttributes,
};

// These bits are not the numbers of Peripheral::_peripheral_types. CAN is 0x08 here but 2 there,
// and 0x02 here means I2C, so the two must not be mixed. A mask of 0x11 stands for UART and USB
// HID.
inline constexpr peripheral_t kPeripheral_Uart(0x01, "UART");
inline constexpr peripheral_t kPeripheral_I2C(0x02, "I2C Slave");
inline constexpr peripheral_t kPeripheral_Spi(0x04, "SPI Slave");
inline constexpr peripheral_t kPeripheral_Can(0x08, "CAN");
inline constexpr peripheral_t kPeripheral_UsbHid(0x10, "USB HID");
inline constexpr peripheral_t kPeripheral_UsbCdc(0x20, "USB CDC");
inline constexpr peripheral_t kPeripheral_UsbDfu(0x40, "USB DFU");

// Entry i has the mask 1 << i, so a bit position indexes this array as it does kCommands.
inline constexpr std::array<peripheral_t, 7> kPeripherals = {
    kPeripheral_Uart,   kPeripheral_I2C,    kPeripheral_Spi,    kPeripheral_Can,
    kPeripheral_UsbHid, kPeripheral_UsbCdc, kPeripheral_UsbDfu,
};

// The largest value a status_t can hold, so the terminator keeps the table's ascending order and
// stays clear of every code defined above.
inline constexpr status_t kStatusMessageTableTerminatorValue = 0x7FFFFFFF;

// The 67 known codes in ascending order, then a terminator entry with an empty message.
extern const StatusMessageTableEntry g_statusCodes[68];

// The message of a code, or null when the code is not in the table.
const std::string *findStatusMessage(status_t code);
// The message of a code, or "Unknown error code (%d)" for one not in the table.
std::string statusMessage(status_t code);

// The property entry for a tag, kProperty_Invalid when none has it.
property_t findPropertyByTag(uint32_t tag);
// The property entry whose name equals `name` exactly, kProperty_Invalid when none.
property_t findPropertyByName(const std::string &name);
} // namespace orvo

#endif
