// The numbers the simulated target speaks: framing bytes, command and response
// tags, property tags and the status codes it answers with. Kept apart from the
// host's tables on purpose, so that a wrong number on either side shows up as a
// disagreement on the wire instead of being shared silently.
#ifndef SIMTARGET_TARGET_PROTOCOL_H
#define SIMTARGET_TARGET_PROTOCOL_H

#include <cstdint>

namespace simtarget
{
typedef int32_t status_t;

// Framing bytes.
constexpr uint8_t kFramingStart = 0x5A;
constexpr uint8_t kFramingAck = 0xA1;
constexpr uint8_t kFramingNak = 0xA2;
constexpr uint8_t kFramingAckAbort = 0xA3;
constexpr uint8_t kFramingCommand = 0xA4;
constexpr uint8_t kFramingData = 0xA5;
constexpr uint8_t kFramingPing = 0xA6;
constexpr uint8_t kFramingPingResponse = 0xA7;

constexpr uint32_t kMaxPacketSize = 32;
// The type byte of a frame decides its shape: command and data frames carry this header and a
// payload. The CRC covers the four bytes before it and the payload after it, but not itself.
constexpr uint32_t kFrameHeaderSize = 6;   // start, type, length (2), CRC (2)
// The CRC here covers the first eight bytes of the response.
constexpr uint32_t kPingResponseSize = 10; // start, type, version (4), options (2), CRC (2)
constexpr uint32_t kPacketHeaderSize = 4;  // tag, flags, reserved, parameter count
// Comes to (32 - 4) / 4 = 7 parameters of 32 bits each.
constexpr uint32_t kMaxPacketParameters = (kMaxPacketSize - kPacketHeaderSize) / 4;

// Sits in the second byte of a command packet, next to the tag.
constexpr uint8_t kCommandFlag_HasDataPhase = 0x01;

// Command tags.
constexpr uint8_t kCommandTag_FlashEraseAll = 1;
constexpr uint8_t kCommandTag_FlashEraseRegion = 2;
constexpr uint8_t kCommandTag_ReadMemory = 3;
constexpr uint8_t kCommandTag_WriteMemory = 4;
constexpr uint8_t kCommandTag_FillMemory = 5;
constexpr uint8_t kCommandTag_FlashSecurityDisable = 6;
constexpr uint8_t kCommandTag_GetProperty = 7;
constexpr uint8_t kCommandTag_ReceiveSbFile = 8;
constexpr uint8_t kCommandTag_Execute = 9;
constexpr uint8_t kCommandTag_Call = 10;
constexpr uint8_t kCommandTag_Reset = 11;
constexpr uint8_t kCommandTag_SetProperty = 12;
constexpr uint8_t kCommandTag_FlashEraseAllUnsecure = 13;
constexpr uint8_t kCommandTag_FlashProgramOnce = 14;
constexpr uint8_t kCommandTag_FlashReadOnce = 15;
constexpr uint8_t kCommandTag_FlashReadResource = 16;
constexpr uint8_t kCommandTag_ConfigureQuadSpi = 17;
// Upper end of the command tags; it has to move when a higher tag is added.
constexpr uint8_t kCommandTag_Last = kCommandTag_ConfigureQuadSpi;

// Response tags.
constexpr uint8_t kResponseTag_Generic = 0xA0;
// Each specific response tag is 0xA0 plus the tag of its command: 3 gives 0xA3, 7 gives 0xA7, 15
// gives 0xAF and 16 gives 0xB0. Some share a value with a framing byte, such as 0xA3 with
// kFramingAckAbort; position tells them apart, since a framing type follows the start byte and a
// response tag opens a payload.
constexpr uint8_t kResponseTag_ReadMemory = 0xA3;
constexpr uint8_t kResponseTag_GetProperty = 0xA7;
constexpr uint8_t kResponseTag_FlashReadOnce = 0xAF;
constexpr uint8_t kResponseTag_FlashReadResource = 0xB0;

// Property tags.
constexpr uint8_t kProperty_CurrentVersion = 1;
constexpr uint8_t kProperty_AvailablePeripherals = 2;
constexpr uint8_t kProperty_FlashStartAddress = 3;
constexpr uint8_t kProperty_FlashSizeInBytes = 4;
constexpr uint8_t kProperty_FlashSectorSize = 5;
constexpr uint8_t kProperty_FlashBlockCount = 6;
constexpr uint8_t kProperty_AvailableCommands = 7;
constexpr uint8_t kProperty_CrcCheckStatus = 8;
constexpr uint8_t kProperty_Reserved9 = 9;
// One of the two properties TargetModel::setProperty() accepts; the other is
// kProperty_FlashReadMargin.
constexpr uint8_t kProperty_VerifyWrites = 10;
constexpr uint8_t kProperty_MaxPacketSize = 11;
constexpr uint8_t kProperty_ReservedRegions = 12;
constexpr uint8_t kProperty_ValidateRegions = 13;
constexpr uint8_t kProperty_RAMStartAddress = 14;
constexpr uint8_t kProperty_RAMSizeInBytes = 15;
constexpr uint8_t kProperty_SystemDeviceId = 16;
constexpr uint8_t kProperty_FlashSecurityState = 17;
constexpr uint8_t kProperty_UniqueDeviceId = 18;
constexpr uint8_t kProperty_FacSupport = 19;
constexpr uint8_t kProperty_FlashAccessSegmentSize = 20;
constexpr uint8_t kProperty_FlashAccessSegmentCount = 21;
constexpr uint8_t kProperty_FlashReadMargin = 22;
// Its value is itself a status code: kStatus_Success or kStatus_QspiNotConfigured.
constexpr uint8_t kProperty_QspiInitStatus = 23;
constexpr uint8_t kProperty_TargetVersion = 24;
constexpr uint8_t kProperty_ExternalMemoryAttributes = 25;
// TargetModel::setProperty() uses this to tell a read-only property from an unknown one, so it
// must stay the highest tag.
constexpr uint8_t kProperty_Last = kProperty_ExternalMemoryAttributes;

// Status codes the target answers with.
constexpr status_t kStatus_Success = 0;
constexpr status_t kStatus_Fail = 1;
constexpr status_t kStatus_InvalidArgument = 4;
constexpr status_t kStatus_FlashAlignmentError = 101;
// Used when an erase leaves flash or a read leaves a resource; general reads and writes outside
// mapped memory get kStatusMemoryRangeInvalid.
constexpr status_t kStatus_FlashAddressError = 102;
// Also the answer to programming a once record that is already locked.
constexpr status_t kStatus_FlashProtectionViolation = 104;
// The model returns this for programming flash that is not fully erased.
constexpr status_t kStatus_FlashCommandFailure = 105;
constexpr status_t kStatus_QspiNotConfigured = 405;
constexpr status_t kStatus_UnknownCommand = 10000;
// Covers both a command refused while secure and a wrong key given to disable security.
constexpr status_t kStatus_SecurityViolation = 10001;
constexpr status_t kStatus_AbortDataPhase = 10002;
constexpr status_t kStatusMemoryRangeInvalid = 10200;
constexpr status_t kStatus_UnknownProperty = 10300;
constexpr status_t kStatus_ReadOnlyProperty = 10301;
constexpr status_t kStatus_InvalidPropertyValue = 10302;
constexpr status_t kStatus_AppCrcCheckInactive = 10402;
} // namespace simtarget

#endif
