#include "orvo/Command.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <json/json.h>

#include "orvo/Logging.h"
#include "orvo/Packets.h"
#include "orvo/utils.h"

namespace orvo
{
std::string Command::getStatusMessage(status_t code)
{
    return statusMessage(code);
}

// Needs at least one recorded word, since at() throws on an empty list; logResponses returns early
// in that case. Word 0 becomes the status and the rest the response array, so the words 0, 16, 5
// give status 0 and a response of [16, 5].
std::string Command::getResponse() const
{
    const status_t status = static_cast<status_t>(m_responseValues.at(0));

    Json::Value root;
    root["command"] = getName();
    root["status"]["value"] = Json::Value(static_cast<Json::Int>(status));
    root["status"]["description"] = format_string("%d (0x%X) %s", status, static_cast<unsigned int>(status),
                                                  getStatusMessage(status).c_str());
    root["response"] = Json::Value(Json::arrayValue);
    for (size_t i = 1; i < m_responseValues.size(); ++i)
    {
        root["response"].append(Json::Value(static_cast<Json::UInt>(m_responseValues[i])));
    }

    Json::StyledWriter writer;
    return writer.write(root);
}

// Returns true only for a generic response that names the sent command and reports success. Each
// path records exactly one word, so a silent target or a mismatched answer also leaves a status
// for logResponses to show.
bool Command::processResponse(const GenericResponsePacket *packet, uint8_t commandTag)
{
    if (!packet)
    {
        Log::debug("processResponse: null packet\n");
        m_responseValues.push_back(kStatus_NoResponse);
        return false;
    }

    // The packet may sit anywhere in the packetizer's buffer; read it by copying.
    const GenericResponsePacket response =
        readPacketAs<GenericResponsePacket>(reinterpret_cast<const uint8_t *>(packet));
    if (response.commandPacket.tag != kCommandTag_GenericResponse)
    {
        Log::error("Error: expected kCommandTag_GenericResponse (0x%x), received 0x%x\n",
                   static_cast<unsigned int>(kCommandTag_GenericResponse),
                   static_cast<unsigned int>(response.commandPacket.tag));
        m_responseValues.push_back(kStatus_UnknownCommand);
        return false;
    }
    if (response.commandTag != commandTag)
    {
        Log::error("Error: expected commandTag 0x%x, received 0x%x\n", static_cast<unsigned int>(commandTag),
                   static_cast<unsigned int>(response.commandTag));
        m_responseValues.push_back(kStatus_UnknownCommand);
        return false;
    }

    m_responseValues.push_back(response.status);
    if (response.status != kStatus_Success)
    {
        return false;
    }
    Log::info("Successful generic response to command '%s'\n", getName().c_str());
    return true;
}

// Decides whether a packet may be read as the command's own response type. On true nothing has
// been recorded yet and the caller must add the status itself; on false the reason is in the list
// already.
bool Command::isExpectedResponse(const uint8_t *packet, uint8_t commandTag, uint8_t expectedTag,
                                 const char *expectedTagName, bool refuseDataPhase)
{
    if (!packet)
    {
        Log::debug("processResponse: null packet\n");
        m_responseValues.push_back(kStatus_NoResponse);
        return false;
    }
    const CommandPacketHeader header = readPacketAs<CommandPacketHeader>(packet);
    if (header.tag == kCommandTag_GenericResponse)
    {
        // Its status is recorded, but it never counts as the specific answer: its
        // second word is a command tag, not the value the caller would read.
        processGenericResponse(packet, commandTag);
        return false;
    }
    if (header.tag != expectedTag)
    {
        Log::error("Error: expected %s (0x%x), received 0x%x\n", expectedTagName, static_cast<unsigned int>(expectedTag),
                   static_cast<unsigned int>(header.tag));
        m_responseValues.push_back(kStatus_UnknownCommand);
        return false;
    }
    // Refusal is for commands whose whole answer sits in the response packet, such as
    // FlashReadOnce; FlashReadResource passes false because data packets follow.
    if (refuseDataPhase && (header.flags & kCommandFlag_HasDataPhase))
    {
        Log::error("Error: unexpected data phase in response to command '%s'\n", getName().c_str());
        m_responseValues.push_back(kStatus_UnknownCommand);
        return false;
    }
    return true;
}

// Appends the count as a response word, so it must run after the status has been recorded;
// otherwise the count would land in word 0 and be taken for the status.
void Command::recordReadCount(uint32_t received, uint32_t requested)
{
    m_responseValues.push_back(received);
    m_responseDetails = format_string("Read %d of %d bytes.", static_cast<int>(received), static_cast<int>(requested));
    m_bytesMoved = received;
    m_bytesAsked = requested;
}

void Command::recordWriteCount(uint32_t written, uint32_t declared)
{
    m_responseDetails = format_string("Wrote %d of %d bytes.", static_cast<int>(written), static_cast<int>(declared));
    m_bytesMoved = written;
    m_bytesAsked = declared;
}

// Reports a shortfall only when the target claimed success, because a failed status already tells
// the story. With a success status, 512 bytes asked and 300 moved, the text names 300 of 512
// bytes; equal counts give an empty string.
std::string Command::getDataPhaseError() const
{
    if (m_responseValues.empty() || static_cast<status_t>(m_responseValues[0]) != kStatus_Success || m_bytesMoved >= m_bytesAsked)
    {
        return std::string();
    }
    return format_string("Error: the data phase ended after %u of %u bytes\n", m_bytesMoved, m_bytesAsked);
}

bool Command::parseNumber(const std::string &word, uint32_t &value)
{
    // A leading digit keeps out blanks and signs, which would let " -1" wrap to 0xFFFFFFFF.
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])))
    {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it otherwise, so an ERANGE left by an
    // earlier call would reject a good number.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix choose the notation: "0x20" gives 32, "020" gives 16 and "20" gives
    // 20.
    const unsigned long long number = std::strtoull(word.c_str(), &end, 0);
    // Trailing characters, as in "12k", leave end short of the terminator, while 0x100000000
    // converts without overflow but does not fit 32 bits. The output value is left untouched on
    // refusal.
    if (*end != '\0' || errno == ERANGE || number > UINT32_MAX)
    {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

std::string Command::addressWord(uint32_t value)
{
    return format_string("0x%08x", value);
}

std::string Command::countWord(uint32_t value)
{
    return format_string("%u", value);
}

// Records a status only on refusal. After an acceptance the list stays as it is, which leaves word
// 0 free for the response that closes the data phase.
bool Command::acceptsDataPhase(status_t status)
{
    if (status != kStatus_Success)
    {
        m_responseValues.push_back(static_cast<uint32_t>(status));
        return false;
    }
    Log::info("Successful response to command '%s'\n", getName().c_str());
    return true;
}

void Command::logResponses() const
{
    if (m_responseValues.empty())
    {
        return;
    }

    const status_t status = static_cast<status_t>(m_responseValues[0]);
    Log::info("Response status = %d (0x%x) %s\n", status, static_cast<unsigned int>(status),
              getStatusMessage(status).c_str());
    for (size_t i = 1; i < m_responseValues.size(); ++i)
    {
        Log::info("Response word %d = %ld (0x%lx)\n", static_cast<int>(i), static_cast<long>(m_responseValues[i]),
                  static_cast<unsigned long>(m_responseValues[i]));
    }
    if (!m_responseDetails.empty())
    {
        Log::info("%s\n", m_responseDetails.c_str());
    }

    // Built only to be printed: outside JSON mode it would be made and thrown away.
    // Through "%s" so that a percent sign in the document is never read as a format.
    if (Log::isJsonEnabled())
    {
        Log::json("%s", getResponse().c_str());
    }
}
} // namespace orvo
