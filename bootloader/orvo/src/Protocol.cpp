#include "orvo/Protocol.h"

#include <cstdio>

namespace orvo
{
// The 67 messages are followed by one terminator entry, which makes 68. The terminator must stay
// last, because findStatusMessage() stops there and checks no other bound. A new entry needs a
// larger array size as well, since surplus initialisers do not compile; a size set too large only
// leaves entries behind the terminator, where the scan does not go.
const StatusMessageTableEntry g_statusCodes[68] = {
    // General.
    { kStatus_Success, "Success." },
    { kStatus_Fail, "Failure." },
    { kStatus_ReadOnly, "kStatus_ReadOnly" },
    { kStatus_OutOfRange, "kStatus_OutOfRange" },
    { kStatus_InvalidArgument, "kStatus_InvalidArgument" },

    // Flash driver.
    { kStatus_FlashSizeError, "kStatus_FlashSizeError" },
    { kStatus_FlashAlignmentError, "kStatus_FlashAlignmentError" },
    { kStatus_FlashAddressError, "kStatus_FlashAddressError" },
    { kStatus_FlashAccessError, "kStatus_FlashAccessError" },
    { kStatus_FlashProtectionViolation, "kStatus_FlashProtectionViolation" },
    { kStatus_FlashCommandFailure, "kStatus_FlashCommandFailure" },
    { kStatus_FlashUnknownProperty, "kStatus_FlashUnknownProperty" },
    { kStatus_FlashRegionExecuteOnly, "kStatus_FlashRegionExecuteOnly" },
    { kStatus_FlashExecuteInRamFunctionNotReady, "kStatus_FlashExecuteInRamFunctionNotReady" },

    // I2C slave.
    { 200, "I2C Slave TX Underrun error." },
    { 201, "I2C Slave RX Overrun error." },
    { 202, "I2C Arbitration Lost error." },

    // SPI slave.
    { 300, "SPI Slave TX Underrun error." },
    { 301, "SPI Slave RX Overrun error." },

    // QuadSPI.
    { kStatus_QspiFlashSizeError, "QSPI Flash Size error." },
    { kStatus_QspiFlashAlignmentError, "QSPI Flash Alignment error." },
    { kStatus_QspiFlashAddressError, "QSPI Flash Address error." },
    { kStatus_QspiFlashCommandFailure, "QSPI Flash Command Failure." },
    { kStatus_QspiFlashUnknownProperty, "QSPI Flash Unknown Property." },
    { kStatus_QspiNotConfigured, "QSPI Not Configured." },
    { kStatus_QspiCommandNotSupported, "QSPI Command Not Supported." },
    { kStatus_QspiCommandTimeout, "QSPI Command Timeout" },
    { kStatus_QspiWriteFailure, "QSPI Write Failure." },

    // OTFAD.
    { 500, "OTFAD Security Violation." },
    { 501, "OTFAD Logically Disabled." },
    { 502, "OTFAD Invalid Key." },
    { 503, "OTFAD Invalid KeyBlob." },

    // Bootloader and host.
    { kStatus_UnknownCommand, "kStatus_UnknownCommand" },
    { kStatus_SecurityViolation, "Command disallowed when security is enabled." },
    { kStatus_AbortDataPhase, "kStatus_AbortDataPhase" },
    { kStatus_Ping, "kStatus_Ping" },
    { kStatus_NoResponse, "No response packet from target device." },
    { kStatus_NoResponseExpected, "No response packet from target device was expected." },

    // ROM loader of secure-boot images.
    { kStatusRomLdrSectionOverrun, "kStatusRomLdrSectionOverrun" },
    { kStatusRomLdrSignature, "kStatusRomLdrSignature" },
    { kStatusRomLdrSectionLength, "kStatusRomLdrSectionLength" },
    { kStatusRomLdrUnencryptedOnly, "kStatusRomLdrUnencryptedOnly" },
    { kStatusRomLdrEOFReached, "kStatusRomLdrEOFReached" },
    { kStatusRomLdrChecksum, "kStatusRomLdrChecksum" },
    { kStatusRomLdrCrc32Error, "kStatusRomLdrCrc32Error" },
    { kStatusRomLdrUnknownCommand, "kStatusRomLdrUnknownCommand" },
    { kStatusRomLdrIdNotFound, "kStatusRomLdrIdNotFound" },
    { kStatusRomLdrDataUnderrun, "kStatusRomLdrDataUnderrun" },
    { kStatusRomLdrJumpReturned, "kStatusRomLdrJumpReturned" },
    { kStatusRomLdrCallFailed, "kStatusRomLdrCallFailed" },
    { kStatusRomLdrKeyNotFound, "kStatusRomLdrKeyNotFound" },
    { kStatusRomLdrSecureOnly, "kStatusRomLdrSecureOnly" },

    // Memory interface.
    { kStatusMemoryRangeInvalid, "kStatusMemoryRangeInvalid" },
    { kStatusMemoryReadFailed, "kStatusMemoryReadFailed" },
    { kStatusMemoryWriteFailed, "kStatusMemoryWriteFailed" },

    // Property store.
    { kStatus_UnknownProperty, "Unknown property." },
    { kStatus_ReadOnlyProperty, "Property is read-only." },
    { kStatus_InvalidPropertyValue, "Invalid property value." },

    // Application CRC check.
    { kStatus_AppCrcCheckPassed, "kStatus_AppCrcCheckPassed" },
    { kStatus_AppCrcCheckFailed, "kStatus_AppCrcCheckFailed" },
    { kStatus_AppCrcCheckInactive, "kStatus_AppCrcCheckInactive" },
    { kStatus_AppCrcCheckInvalid, "kStatus_AppCrcCheckInvalid" },
    { kStatus_AppCrcCheckOutOfRange, "kStatus_AppCrcCheckOutOfRange" },

    // Host packetizer.
    { kStatus_NoPingResponse, "No response received for ping command." },
    { kStatus_InvalidPacketType, "Invalid packet type." },
    { kStatus_InvalidCRC, "Invalid CRC value." },
    { kStatus_NoCommandResponse, "No response received for command." },

    { kStatusMessageTableTerminatorValue, "" },
};

// The result points into the table itself, so the caller must not free it. Null means that the
// code has no entry, and callers have to test for it before using the text.
const std::string *findStatusMessage(status_t code)
{
    // The terminator ends the scan and is never a match itself.
    for (const StatusMessageTableEntry *entry = g_statusCodes; entry->status != kStatusMessageTableTerminatorValue;
         ++entry)
    {
        if (entry->status == code)
        {
            return &entry->message;
        }
    }
    return nullptr;
}

std::string statusMessage(status_t code)
{
    if (const std::string *message = findStatusMessage(code))
    {
        return *message;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "Unknown error code (%d)", code);
    return text;
}

// Returns the entry by value, so the caller holds its own property_t. An unknown tag raises no
// error; the caller has to recognise kProperty_Invalid.
property_t findPropertyByTag(uint32_t tag)
{
    for (const property_t &property : kProperties)
    {
        if (property.tag == tag)
        {
            return property;
        }
    }
    return kProperty_Invalid;
}

// The comparison is exact, so a difference in case, a stray space or a shortened name is a miss.
property_t findPropertyByName(const std::string &name)
{
    for (const property_t &property : kProperties)
    {
        if (name == property.name)
        {
            return property;
        }
    }
    return kProperty_Invalid;
}

// Puts the name character in front of three numbers joined by dots, so the parts 'P', 1, 2 and 3
// give "P1.2.3".
std::string StandardVersion::toString() const
{
    // The name character may be NUL, so the length comes from snprintf, not from strlen.
    char text[32];
    int length = std::snprintf(text, sizeof(text), "%c%d.%d.%d", name, major, minor, bugfix);
    // The explicit length keeps a leading NUL in the result. With a NUL name and the numbers 1, 2
    // and 3 the string is still six characters long, where building it from the char pointer alone
    // would give an empty one.
    return std::string(text, static_cast<size_t>(length));
}
} // namespace orvo
