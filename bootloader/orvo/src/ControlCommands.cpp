#include "orvo/ControlCommands.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <string.h>

#include "orvo/ByteTrace.h"
#include "orvo/DataPacket.h"
#include "orvo/Logging.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// A flash-read-once response holds the status, the byte count and at most five data words.
const uint32_t kMaxReadOnceDataWords = 5;

// The key and the once-programmable data are typed as two halves of eight hex digits.
const size_t kHexWordLength = 8;

bool isOnceFieldByteCount(uint32_t byteCount)
{
    return byteCount == 4 || byteCount == 8;
}

uint32_t checkedOnceFieldByteCount(const char *command, uint32_t byteCount)
{
    if (!isOnceFieldByteCount(byteCount))
    {
        throw std::invalid_argument(format_string("%s: byte count %u is not 4 or 8", command, byteCount));
    }
    return byteCount;
}

// Eight hex digits, as init() reads them back.
std::string hexDigits(uint32_t value)
{
    return format_string("%08X", value);
}
} // namespace

Reset::Reset() : Command({ kCommand_Reset.name }) {}

bool Reset::init()
{
    return getArgCount() == 1;
}

void Reset::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_Reset.tag, 0);
    bool wasAcknowledged = false;
    const uint8_t *response = request.sendCommandGetResponse(packetizer, &wasAcknowledged);
    // Silence counts as success only when the request itself was written successfully. If that
    // write failed, the null response takes the ordinary path through processResponse.
    if (!response && wasAcknowledged)
    {
        // The target often restarts before it can answer; a command it never took
        // is no success, though.
        Log::warning("Ignoring missing response from reset command.\n");
        m_responseValues.push_back(kStatus_Success);
        return;
    }
    processResponse(response);
}

bool Reset::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_Reset.tag);
}

Execute::Execute(uint32_t jumpAddress, uint32_t argument, uint32_t stackPointer)
    : Command({ kCommand_Execute.name, addressWord(jumpAddress), addressWord(argument), addressWord(stackPointer) }),
      m_jumpAddress(jumpAddress), m_argument(argument), m_stackPointer(stackPointer)
{
}

bool Execute::init()
{
    if (getArgCount() != 4)
    {
        return false;
    }
    return parseNumber(getArg(1), m_jumpAddress) && parseNumber(getArg(2), m_argument) &&
           parseNumber(getArg(3), m_stackPointer);
}

void Execute::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_Execute.tag, 0, m_jumpAddress, m_argument, m_stackPointer);
    bool wasAcknowledged = false;
    const uint8_t *response = request.sendCommandGetResponse(packetizer, &wasAcknowledged);
    if (!response && wasAcknowledged)
    {
        // The target may jump away before it can answer; a command it never took
        // is no success, though.
        Log::warning("Ignoring missing response from execute command.\n");
        m_responseValues.push_back(kStatus_Success);
        return;
    }
    processResponse(response);
}

bool Execute::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_Execute.tag);
}

Call::Call(uint32_t callAddress, uint32_t argument)
    : Command({ kCommand_Call.name, addressWord(callAddress), addressWord(argument) }), m_callAddress(callAddress),
      m_argument(argument)
{
}

bool Call::init()
{
    if (getArgCount() != 3)
    {
        return false;
    }
    return parseNumber(getArg(1), m_callAddress) && parseNumber(getArg(2), m_argument);
}

// Unlike Execute, this command does not excuse a missing response, so it leaves out the
// acknowledgement flag and passes a null straight on to the response check.
void Call::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_Call.tag, 0, m_callAddress, m_argument);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool Call::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_Call.tag);
}

FlashSecurityDisable::FlashSecurityDisable(uint32_t keyWord1, uint32_t keyWord2)
    : Command({ kCommand_FlashSecurityDisable.name, hexDigits(keyWord1) + hexDigits(keyWord2) }),
      m_keyWord1(keyWord1), m_keyWord2(keyWord2)
{
}

bool FlashSecurityDisable::init()
{
    if (getArgCount() != 2)
    {
        return false;
    }
    const std::string key = getArg(1);
    // Exactly 16 characters are required so that both slices lie inside the key:
    // "0011223344556677" splits into "00112233" and "44556677".
    if (key.size() != 2 * kHexWordLength)
    {
        return false;
    }
    m_keyWord1 = utils::hex_slice(key, 0, kHexWordLength);
    m_keyWord2 = utils::hex_slice(key, kHexWordLength, kHexWordLength);
    return true;
}

void FlashSecurityDisable::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FlashSecurityDisable.tag, 0, m_keyWord1, m_keyWord2);
    // The key goes out as its two words, little-endian; no byte trace may show them.
    uint8_t key[8];
    for (int i = 0; i < 4; ++i)
    {
        key[i] = static_cast<uint8_t>(m_keyWord1 >> (8 * i));
        key[4 + i] = static_cast<uint8_t>(m_keyWord2 >> (8 * i));
    }
    const SecretBytes secret(key, sizeof(key));
    explicit_bzero(key, sizeof(key));
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FlashSecurityDisable::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashSecurityDisable.tag);
}

FlashProgramOnce::FlashProgramOnce(uint32_t index, uint32_t byteCount, uint32_t data1, uint32_t data2)
    : Command({ kCommand_FlashProgramOnce.name, countWord(index),
                countWord(checkedOnceFieldByteCount(kCommand_FlashProgramOnce.name, byteCount)),
                hexDigits(data1) + (byteCount == 8 ? hexDigits(data2) : std::string()) }),
      m_index(index), m_byteCount(byteCount), m_data1(data1), m_data2(byteCount == 8 ? data2 : 0)
{
}

bool FlashProgramOnce::init()
{
    if (getArgCount() != 4)
    {
        return false;
    }
    const std::string data = getArg(3);
    if (data.size() != kHexWordLength && data.size() != 2 * kHexWordLength)
    {
        return false;
    }
    if (!parseNumber(getArg(1), m_index) || !parseNumber(getArg(2), m_byteCount) ||
        !isOnceFieldByteCount(m_byteCount))
    {
        return false;
    }
    m_data1 = utils::hex_slice(data, 0, kHexWordLength);
    // For a byte count of 4 only the first eight digits are used and the second word is 0; sendTo
    // then leaves that word off the packet altogether.
    m_data2 = m_byteCount == 8 ? utils::hex_slice(data, kHexWordLength, kHexWordLength) : 0;
    return true;
}

void FlashProgramOnce::sendTo(Packetizer &packetizer)
{
    const uint8_t tag = kCommand_FlashProgramOnce.tag;
    CommandPacket request = m_byteCount == 4 ? CommandPacket(tag, 0, m_index, m_byteCount, m_data1)
                                             : CommandPacket(tag, 0, m_index, m_byteCount, m_data1, m_data2);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FlashProgramOnce::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashProgramOnce.tag);
}

FlashReadOnce::FlashReadOnce(uint32_t index, uint32_t byteCount)
    : Command({ kCommand_FlashReadOnce.name, countWord(index),
                countWord(checkedOnceFieldByteCount(kCommand_FlashReadOnce.name, byteCount)) }),
      m_index(index), m_byteCount(byteCount)
{
}

bool FlashReadOnce::init()
{
    if (getArgCount() != 3)
    {
        return false;
    }
    return parseNumber(getArg(1), m_index) && parseNumber(getArg(2), m_byteCount) &&
           isOnceFieldByteCount(m_byteCount);
}

void FlashReadOnce::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FlashReadOnce.tag, 0, m_index, m_byteCount);
    const uint8_t *response = request.sendCommandGetResponse(packetizer);
    if (!response)
    {
        // The cast selects the overload for this command's own packet type, as a bare nullptr
        // would fit both pointer overloads. The missing response is dealt with before
        // readPacketAs, which needs real bytes to copy.
        processResponse(static_cast<const FlashReadOnceResponsePacket *>(nullptr));
        return;
    }
    const FlashReadOnceResponsePacket packet = readPacketAs<FlashReadOnceResponsePacket>(response);
    processResponse(&packet);
}

// Records the status, then the byte count, then the data, so readers of the list find the count in
// word 1 and the data from word 2 on. After a failed status the count and data are left out.
bool FlashReadOnce::processResponse(const FlashReadOnceResponsePacket *packet)
{
    if (!isExpectedResponse(reinterpret_cast<const uint8_t *>(packet), kCommand_FlashReadOnce.tag,
                            kCommandTag_FlashReadOnceResponse, "kCommandTag_FlashReadOnceResponse", true))
    {
        return false;
    }
    m_responseValues.push_back(packet->status);
    if (packet->status != kStatus_Success)
    {
        return false;
    }
    Log::debug("Successful response to command '%s'\n", getName().c_str());

    // A parameter count beyond what the packet holds is read only as far as the packet goes.
    const uint32_t parameterCount = packet->commandPacket.parameterCount;
    // The parameter count includes the status and the byte count, hence the 2. A count of 4 yields
    // two data words, 9 is cut to five, and 1 yields none, where a plain subtraction would wrap to
    // a huge unsigned number.
    const uint32_t wordCount = parameterCount > 2 ? std::min(parameterCount - 2, kMaxReadOnceDataWords) : 0;
    m_responseValues.push_back(packet->byteCount);
    m_responseValues.insert(m_responseValues.end(), packet->data, packet->data + wordCount);
    return true;
}

bool FlashReadOnce::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashReadOnce.tag);
}

FlashReadResource::FlashReadResource(uint32_t startAddress, uint32_t byteCount, uint32_t option,
                                     const std::string &dataFile)
    : Command({ kCommand_FlashReadResource.name, addressWord(startAddress), countWord(byteCount), countWord(option) }),
      m_dataFile(dataFile), m_startAddress(startAddress), m_byteCount(byteCount), m_option(option)
{
    if (!dataFile.empty())
    {
        m_args.push_back(dataFile);
    }
}

bool FlashReadResource::init()
{
    if (getArgCount() != 4 && getArgCount() != 5)
    {
        return false;
    }
    if (!parseNumber(getArg(1), m_startAddress) || !parseNumber(getArg(2), m_byteCount) ||
        !parseNumber(getArg(3), m_option))
    {
        return false;
    }
    // The file name is the optional fifth argument; the sink prints to standard output when it is
    // given an empty name.
    if (getArgCount() == 5)
    {
        m_dataFile = getArg(4);
    }
    return true;
}

void FlashReadResource::sendTo(Packetizer &packetizer)
{
    IncomingDataSink sink(m_progress);
    if (!sink.init(m_dataFile))
    {
        m_hasLocalError = true;
        return;
    }
    CommandPacket request(kCommand_FlashReadResource.tag, 0, m_startAddress, m_byteCount, m_option);
    sink.exchange<FlashReadResourceResponsePacket>(
        packetizer, request, m_byteCount,
        [this](const FlashReadResourceResponsePacket *packet) { return processResponse(packet); },
        [this](const uint8_t *packet) { processResponse(packet); });
    m_hasLocalError = sink.hasWriteError();
    recordReadCount(sink.getDeliveredCount(), m_byteCount);
}

bool FlashReadResource::processResponse(const FlashReadResourceResponsePacket *packet)
{
    // The order of the two checks matters: packet->status may be read only after
    // isExpectedResponse has ruled out a null pointer and a packet of another type.
    return isExpectedResponse(reinterpret_cast<const uint8_t *>(packet), kCommand_FlashReadResource.tag,
                              kCommandTag_FlashReadResourceResponse, "kCommandTag_FlashReadResourceResponse",
                              false) &&
           acceptsDataPhase(static_cast<status_t>(packet->status));
}

bool FlashReadResource::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashReadResource.tag);
}

ConfigureQuadSpi::ConfigureQuadSpi(uint32_t flashId, uint32_t configBlockAddress)
    : Command({ kCommand_ConfigureQuadSpi.name, countWord(flashId), addressWord(configBlockAddress) }),
      m_flashId(flashId), m_configBlockAddress(configBlockAddress)
{
}

bool ConfigureQuadSpi::init()
{
    if (getArgCount() != 3)
    {
        return false;
    }
    return parseNumber(getArg(1), m_flashId) && parseNumber(getArg(2), m_configBlockAddress);
}

// Both numbers travel as they were typed; any judgement on the flash id or the block address is
// left to the target and comes back in the generic response.
void ConfigureQuadSpi::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_ConfigureQuadSpi.tag, 0, m_flashId, m_configBlockAddress);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool ConfigureQuadSpi::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_ConfigureQuadSpi.tag);
}
} // namespace orvo
