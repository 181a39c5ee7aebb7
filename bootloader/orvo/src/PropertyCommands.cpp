#include "orvo/PropertyCommands.h"

#include <algorithm>
#include <stdexcept>

#include "orvo/DataPacket.h"
#include "orvo/Logging.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// A response packet holds the status and at most six property values.
const uint32_t kMaxPropertyValues = 6;

const char *onOff(uint32_t value)
{
    return value ? "ON" : "OFF";
}

// StandardVersion splits the packed word into a letter and three numbers; 0x50010203, for example,
// reads as P1.2.3.
std::string formatVersion(const char *label, uint32_t word)
{
    const StandardVersion version(word);
    return format_string("%s = %c%d.%d.%d", label, version.name, version.major, version.minor, version.bugfix);
}

// The names of the table entries whose bits are set, lowest bit first. A bit past
// the end of the table raises std::out_of_range.
template <typename Table>
std::string joinMaskNames(const Table &table, uint32_t mask)
{
    std::string text;
    // The loop stops as soon as no higher bit is left, so a table shorter than 32 entries works as
    // long as the mask sets no bit beyond it. A mask of 0 gives an empty text.
    for (size_t bit = 0; bit < 32 && (mask >> bit); ++bit)
    {
        if (mask & (1u << bit))
        {
            if (bit >= table.size())
            {
                // A bit past the table: the same range error, with a text of its own.
                throw std::out_of_range("array::at");
            }
            text += table[bit].name;
            // A separator is added only when a higher bit is still set: mask 0x5 gives the names
            // of bits 0 and 2 with one ", " between them. Widening to 64 bits keeps the shift
            // valid at bit 31, where shifting a 32-bit value by 32 would be undefined.
            if (static_cast<uint64_t>(mask) >> (bit + 1))
            {
                text += ", ";
            }
        }
    }
    return text;
}

// A region of one address gives a size of 0, as the target reports an unused region.
std::string formatRegion(const char *label, uint32_t start, uint32_t end)
{
    // Both ends are inclusive, so 0x1000 to 0x13FF gives 1024 bytes.
    uint32_t size = end - start + 1;
    if (size == 1)
    {
        size = 0;
    }
    return format_string("%s: 0x%X-0x%X (%s)", label, start, end, utils::scale_bytes(size).c_str());
}

std::string formatReadMargin(uint32_t level)
{
    switch (level)
    {
        case 0:
            return "NORMAL";
        case 1:
            return "USER";
        case 2:
            return "FACTORY";
        default:
            return format_string("UNKNOWN (%d)", static_cast<int>(level));
    }
}

// The memory id is taken as far as it reads as a number ("7abc" is 7); a word
// the strict reading refuses outright (empty, or a minus sign) gives 0.
uint32_t readMemoryId(const std::string &word)
{
    uint32_t memoryId = 0;
    // The return value is not needed: memoryId holds whatever number was read, or the 0 it started
    // with.
    utils::stringtoui(word, memoryId);
    return memoryId;
}

std::string scaled(uint32_t bytes)
{
    return utils::scale_bytes(bytes);
}
} // namespace

GetProperty::GetProperty(const string_vector_t &argv) : Command(argv), m_property(kProperty_Invalid), m_memoryId(0)
{
}

GetProperty::GetProperty(const property_t &property, uint32_t memoryId)
    : Command({ kCommand_GetProperty.name, countWord(property.tag) }), m_property(property), m_memoryId(memoryId)
{
    if (memoryId != 0)
    {
        m_args.push_back(countWord(memoryId));
    }
}

bool GetProperty::init()
{
    if (getArgCount() != 2 && getArgCount() != 3)
    {
        return false;
    }
    const std::string tagWord = getArg(1);
    uint32_t tag = 0;
    // A word that reads as a number is looked up by tag and is not tried as a name. A tag or name
    // missing from the table gives kProperty_Invalid, and init() still returns true.
    m_property = utils::stringtoui(tagWord, tag) ? findPropertyByTag(tag) : findPropertyByName(tagWord);

    m_memoryId = 0;
    if (getArgCount() == 3)
    {
        m_memoryId = readMemoryId(getArg(2));
    }
    return true;
}

void GetProperty::sendTo(Packetizer &packetizer)
{
    // The list comes from the host's table, so this path has to return before a request is built.
    if (m_property.tag == kProperty_ListProperties.tag)
    {
        listProperties();
        return;
    }
    CommandPacket request(kCommand_GetProperty.tag, 0, m_property.tag, m_memoryId);
    const uint8_t *response = request.sendCommandGetResponse(packetizer);
    if (!response)
    {
        // The cast selects the overload, since a plain nullptr would be ambiguous between the two
        // processResponse() signatures. A missing response is thus still passed to the usual
        // check.
        processResponse(static_cast<const GetPropertyResponsePacket *>(nullptr));
        return;
    }
    const GetPropertyResponsePacket packet = readPacketAs<GetPropertyResponsePacket>(response);
    processResponse(&packet);
}

void GetProperty::listProperties()
{
    Log::info("The possible properties for the %s command are\n", getName().c_str());
    for (const property_t &property : kProperties)
    {
        Log::info("    %d or '%s'\n", property.tag, property.name);
    }
    // No packet was exchanged, so this status fills the place of the one a response would have
    // delivered.
    m_responseValues.push_back(kStatus_NoResponseExpected);
}

bool GetProperty::processResponse(const GetPropertyResponsePacket *packet)
{
    if (!isExpectedResponse(reinterpret_cast<const uint8_t *>(packet), kCommand_GetProperty.tag,
                            kCommandTag_GetPropertyResponse, "kCommandTag_GetPropertyResponse", true))
    {
        return false;
    }
    // The status is stored before it is checked, so a failing reply still leaves its status
    // behind, without any values.
    m_responseValues.push_back(packet->status);
    if (packet->status != kStatus_Success)
    {
        return false;
    }
    Log::debug("Successful response to command '%s(%s)'\n", getName().c_str(), m_property.name);

    // A parameter count beyond what the packet holds is read only as far as the packet goes.
    const uint32_t parameterCount = packet->commandPacket.parameterCount;
    // The parameter count includes the status, so 3 parameters mean 2 values. The zero check keeps
    // 0 - 1 from wrapping to a huge count, which min() would turn into 6 values the reply never
    // announced.
    const uint32_t valueCount = parameterCount ? std::min(parameterCount - 1, kMaxPropertyValues) : 0;
    const uint32_vector_t values(packet->propertyValues, packet->propertyValues + valueCount);
    m_responseValues.insert(m_responseValues.end(), values.begin(), values.end());

    // Formatting throws when the reply holds too few values for its text; the status and values
    // are already stored by then.
    m_responseDetails = formatDetails(values);
    return true;
}

bool GetProperty::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_GetProperty.tag);
}

uint32_t GetProperty::valueAt(const uint32_vector_t &values, size_t index) const
{
    if (index >= values.size())
    {
        throw std::out_of_range(format_string("Error: the response to get-property %s holds %d value(s), too few for "
                                              "its text.\n",
                                              m_property.name, static_cast<int>(values.size())));
    }
    return values[index];
}

// A property without a case here gives an empty text, while its raw values stay available in
// m_responseValues.
std::string GetProperty::formatDetails(const uint32_vector_t &values) const
{
    switch (m_property.tag)
    {
        case kProperty_CurrentVersion.tag:
            return formatVersion("Current Version", valueAt(values, 0));
        case kProperty_AvailablePeripherals.tag:
            // Bit n of the word stands for entry n of kPeripherals, so the order of that table
            // decides which names are shown.
            return "Available Peripherals = " + joinMaskNames(kPeripherals, valueAt(values, 0));
        case kProperty_FlashStartAddress.tag:
            return format_string("Flash Start Address = 0x%08X", valueAt(values, 0));
        case kProperty_FlashSizeInBytes.tag:
            return "Flash Size = " + scaled(valueAt(values, 0));
        case kProperty_FlashSectorSize.tag:
            return "Flash Sector Size = " + scaled(valueAt(values, 0));
        case kProperty_FlashBlockCount.tag:
            return format_string("Flash Block Count = %d", static_cast<int>(valueAt(values, 0)));
        case kProperty_AvailableCommands.tag:
            return "Available Commands = " + joinMaskNames(kCommands, valueAt(values, 0));
        case kProperty_CrcCheckStatus.tag:
            return "CRC Check Status = " + getStatusMessage(static_cast<status_t>(valueAt(values, 0)));
        case kProperty_VerifyWrites.tag:
            return format_string("Verify Writes Flag = %s", onOff(valueAt(values, 0)));
        case kProperty_MaxPacketSize.tag:
            return "Max Packet Size = " + scaled(valueAt(values, 0));
        case kProperty_ReservedRegions.tag:
            return "Reserved Regions = " + formatRegion("Flash", valueAt(values, 0), valueAt(values, 1)) + ", " +
                   formatRegion("RAM", valueAt(values, 2), valueAt(values, 3));
        case kProperty_ValidateRegions.tag:
            return format_string("Validate Regions Flag = %s", onOff(valueAt(values, 0)));
        case kProperty_RAMStartAddress.tag:
            return format_string("RAM Start Address = 0x%08X", valueAt(values, 0));
        case kProperty_RAMSizeInBytes.tag:
            return "RAM Size = " + scaled(valueAt(values, 0));
        case kProperty_SystemDeviceId.tag:
            return format_string("System Device ID = 0x%08X", valueAt(values, 0));
        case kProperty_FlashSecurityState.tag:
            return format_string("Flash Security State = %s", valueAt(values, 0) ? "SECURE" : "UNSECURE");
        case kProperty_UniqueDeviceId.tag:
        {
            std::string text = "Unique Device ID =";
            for (uint32_t value : values)
            {
                // Each word is printed as two groups of four hex digits, high half first:
                // 0x12345678 becomes " 1234 5678". The loop takes as many words as the reply
                // carried.
                text += format_string(" %04X %04X", value >> 16, value & 0xFFFF);
            }
            return text;
        }
        case kProperty_FacSupport.tag:
            return format_string("Flash Access Controller (FAC) Support Flag = %s",
                                 valueAt(values, 0) ? "SUPPORTED" : "UNSUPPORTED");
        case kProperty_FlashAccessSegmentSize.tag:
            return "Flash Access Segment Size = " + scaled(valueAt(values, 0));
        case kProperty_FlashAccessSegmentCount.tag:
            return format_string("Flash Access Segment Count = %d", static_cast<int>(valueAt(values, 0)));
        case kProperty_FlashReadMargin.tag:
            return "Flash read margin level = " + formatReadMargin(valueAt(values, 0));
        case kProperty_QspiInitStatus.tag:
            return "QSPI Init Status = " + getStatusMessage(static_cast<status_t>(valueAt(values, 0)));
        case kProperty_TargetVersion.tag:
            return formatVersion("Target Version", valueAt(values, 0));
        case kProperty_ExernalMemoryAttributes.tag:
            return formatExternalMemoryAttributes(values);
        default:
            return std::string();
    }
}

// The first word is a set of flags telling which of the other five are valid, and only flagged
// fields are printed. Flags of 0x5, for example, print the start address and the page size. With
// no flag set the text is empty.
std::string GetProperty::formatExternalMemoryAttributes(const uint32_vector_t &values) const
{
    enum
    {
        kHasStartAddress = 1u << 0,
        kHasTotalSize = 1u << 1,
        kHasPageSize = 1u << 2,
        kHasSectorSize = 1u << 3,
        kHasBlockSize = 1u << 4,
    };
    // The response must carry all six words whichever of them the flags mark valid.
    const uint32_t flags = valueAt(values, 0);
    const uint32_t startAddress = valueAt(values, 1);
    // Held in 64 bits because it is multiplied by 1024 below: 4194304 KB gives 4294967296 bytes,
    // one more than 32 bits can hold.
    const uint64_t totalSizeKb = valueAt(values, 2);
    const uint32_t pageSize = valueAt(values, 3);
    const uint32_t sectorSize = valueAt(values, 4);
    const uint32_t blockSize = valueAt(values, 5);

    std::string text;
    if (flags == 0)
    {
        return text;
    }
    text = format_string("%s Attributes: ", m_memoryId == 1 ? "QuadSPI" : "UNKNOWN");
    if (flags & kHasStartAddress)
    {
        text += format_string("Start Address = 0x%08x  ", startAddress);
    }
    if (flags & kHasTotalSize)
    {
        text += "Total Size = " + utils::scale_bytes(totalSizeKb * 1024) + "  ";
    }
    if (flags & kHasPageSize)
    {
        text += "Page Size = " + scaled(pageSize) + "  ";
    }
    if (flags & kHasSectorSize)
    {
        text += "Sector Size = " + scaled(sectorSize) + "  ";
    }
    if (flags & kHasBlockSize)
    {
        text += "Block Size = " + scaled(blockSize) + " ";
    }
    return text;
}

SetProperty::SetProperty(const string_vector_t &argv) : Command(argv), m_propertyTag(0), m_propertyValue(0)
{
}

SetProperty::SetProperty(uint32_t propertyTag, uint32_t propertyValue)
    : Command({ kCommand_SetProperty.name, countWord(propertyTag), countWord(propertyValue) }),
      m_propertyTag(propertyTag), m_propertyValue(propertyValue)
{
}

bool SetProperty::init()
{
    if (getArgCount() != 3)
    {
        return false;
    }
    // The tag is taken as far as it reads as a number; property names are not accepted.
    m_propertyTag = utils::lenient_stoui(getArg(1));
    // Unlike the tag, the value must pass the strict reading, so a malformed value fails init()
    // before anything is sent.
    return utils::stringtoui(getArg(2), m_propertyValue);
}

void SetProperty::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_SetProperty.tag, 0, m_propertyTag, m_propertyValue);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool SetProperty::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_SetProperty.tag);
}
} // namespace orvo
