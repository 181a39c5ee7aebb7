/*
 * Carries commands, responses and data as packets inside HID reports, each with an id, a 16-bit
 * packet length at offset 2 and the packet after the header. Received packets land in the one
 * buffer m_packet, so a pointer from readPacket holds only until the next report is read. A
 * response that arrives during a data phase is kept there under m_hasEarlyResponse. While it is
 * kept, data reads return nothing, data writes return kStatus_AbortDataPhase, and the next
 * response read delivers it.
 */
#include "orvo/HidPacketizer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "orvo/LittleEndian.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Used when the caller passes a packet timeout of 0, which would otherwise make each read give up
// at once.
const uint32_t kDefaultWaitMs = 5000;

// Knows only the reports a target sends; for another id it returns null and the caller prints the
// number.
const char *report_name(unsigned id)
{
    switch (id)
    {
        case kHidReport_CommandIn:
            return "a response report (id 3)";
        case kHidReport_DataIn:
            return "a data report (id 4)";
        default:
            return nullptr;
    }
}

// Returns the exception for the caller to throw, so the throw stays visible where control leaves.
std::runtime_error unexpected_report(unsigned id, const char *awaited)
{
    const char *name = report_name(id);
    const std::string what = name ? name : format_string("a report of id %u", id);
    return std::runtime_error(
        format_string("Error: the target sent %s while %s was awaited.\n", what.c_str(), awaited));
}
} // namespace

// The base class takes the raw pointer before release() empties the unique_ptr. m_sizes is read
// through m_device, so m_device must be declared ahead of it.
HidPacketizer::HidPacketizer(std::unique_ptr<HidPeripheral> device, uint32_t packetTimeoutMs)
    : Packetizer(device.get(), packetTimeoutMs), m_device(device.release()), m_sizes(m_device->reportSizes()),
      m_waitMs(packetTimeoutMs ? packetTimeoutMs : kDefaultWaitMs), m_in(), m_out(), m_packet(), m_packetLength(0),
      m_hasEarlyResponse(false)
{
    // One byte more than the larger input report: a report longer than the
    // descriptor says still shows its length, and its packet is checked against it.
    m_in.resize(std::max(m_sizes.commandIn, m_sizes.dataIn) + 1);
    // One buffer serves both output reports; sendReport passes on only the size of the one it
    // sends.
    m_out.resize(std::max(m_sizes.commandOut, m_sizes.dataOut));
}

// Reads one report and leaves its packet in m_packet. A timeout comes back as a status, but a
// malformed report throws, so id and length may be used only after kStatus_Success.
status_t HidPacketizer::readReport(uint32_t waitMs, unsigned *id, uint32_t *length)
{
    uint32_t got = 0;
    const status_t status = m_device->readReport(m_in.data(), static_cast<uint32_t>(m_in.size()), &got, waitMs);
    if (status != kStatus_Success)
    {
        return status;
    }
    if (got == 0)
    {
        throw std::runtime_error("Error: the target sent an empty HID report.\n");
    }
    *id = m_in[0];
    if (got < kHidReportHeaderSize)
    {
        throw std::runtime_error(
            format_string("Error: damaged HID report (id %u): %u bytes, too short for its header.\n", *id, got));
    }
    const uint32_t announced = readLittleEndian16(&m_in[2]);
    // got is at least the header size here, so the subtraction cannot wrap. The check keeps the
    // copy below within the bytes that really arrived; what follows the packet in the report is
    // ignored.
    if (announced > kMaxPacketSize || announced > got - kHidReportHeaderSize)
    {
        throw std::runtime_error(format_string(
            "Error: damaged HID report (id %u): a packet of %u bytes in a report of %u bytes (at most %u).\n", *id,
            announced, got, std::min<uint32_t>(kMaxPacketSize, got - kHidReportHeaderSize)));
    }
    std::memcpy(m_packet, &m_in[kHidReportHeaderSize], announced);
    *length = announced;
    return kStatus_Success;
}

// Success with a length of 0 on a data read means that no data came, for instance because the
// target ended the phase with its response.
status_t HidPacketizer::readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType)
{
    *packet = m_packet;
    *packetLength = 0;
    const bool wantsData = packetType == kPacketType_Data;
    if (m_hasEarlyResponse)
    {
        // The phase has ended: data reads get nothing more, the response read gets it.
        if (!wantsData)
        {
            // Only the response read clears the flag, so repeated data reads keep getting an empty
            // result until the response is fetched.
            m_hasEarlyResponse = false;
            *packetLength = m_packetLength;
        }
        return kStatus_Success;
    }
    unsigned id = 0;
    uint32_t length = 0;
    const status_t status = readReport(m_waitMs, &id, &length);
    if (status != kStatus_Success)
    {
        return status;
    }
    if (id == kHidReport_CommandIn && wantsData)
    {
        // The target's response in place of more data ends the phase early.
        m_packetLength = length;
        // readReport has already put the response in m_packet, so keeping its length and this flag
        // is enough to deliver it later.
        m_hasEarlyResponse = true;
        return kStatus_Success;
    }
    const unsigned wanted = wantsData ? kHidReport_DataIn : kHidReport_CommandIn;
    if (id != wanted)
    {
        throw unexpected_report(id, wantsData ? "data" : "a response");
    }
    // An empty data packet is passed on as it is, but a response must have content.
    if (length == 0 && !wantsData)
    {
        throw std::runtime_error("Error: the target sent an empty response report (id 3).\n");
    }
    *packetLength = length;
    return kStatus_Success;
}

// Polls with no wait, so a data write is not held up when the target has said nothing.
status_t HidPacketizer::checkForEarlyResponse()
{
    if (m_hasEarlyResponse)
    {
        return kStatus_AbortDataPhase;
    }
    unsigned id = 0;
    uint32_t length = 0;
    // Any status but success, as a timeout is, counts as nothing waiting, and the write goes
    // ahead.
    if (readReport(0, &id, &length) != kStatus_Success)
    {
        return kStatus_Success;
    }
    if (id != kHidReport_CommandIn)
    {
        throw unexpected_report(id, "nothing");
    }
    m_packetLength = length;
    m_hasEarlyResponse = true;
    return kStatus_AbortDataPhase;
}

// Writes the report at its full declared size whatever the packet's length. byteCount must fit
// behind the header; writePacket limits it to kMaxPacketSize.
status_t HidPacketizer::sendReport(unsigned id, const uint8_t *packet, uint32_t byteCount)
{
    const uint32_t size = id == kHidReport_CommandOut ? m_sizes.commandOut : m_sizes.dataOut;
    // Clearing the buffer keeps bytes of an earlier, longer packet out of the padding.
    std::fill(m_out.begin(), m_out.end(), 0);
    m_out[0] = static_cast<uint8_t>(id);
    writeLittleEndian16(&m_out[2], static_cast<uint16_t>(byteCount));
    // abandonDataPhase passes a null packet with a count of 0, and memcpy must not be given a null
    // pointer even then.
    if (byteCount != 0)
    {
        std::memcpy(&m_out[kHidReportHeaderSize], packet, byteCount);
    }
    return m_device->writeReport(m_out.data(), size);
}

status_t HidPacketizer::writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType)
{
    if (byteCount > kMaxPacketSize || (byteCount != 0 && packet == nullptr))
    {
        return kStatus_InvalidArgument;
    }
    if (packetType != kPacketType_Command)
    {
        const status_t early = checkForEarlyResponse();
        if (early != kStatus_Success)
        {
            return early;
        }
        return sendReport(kHidReport_DataOut, packet, byteCount);
    }
    // A response still held belongs to an earlier exchange; if it stayed, it would be taken for
    // the answer to this command.
    m_hasEarlyResponse = false;
    return sendReport(kHidReport_CommandOut, packet, byteCount);
}

// Ends a data phase from the host's side with a data report that announces 0 bytes. True means
// that the phase is over or the report was sent.
bool HidPacketizer::abandonDataPhase()
{
    if (m_hasEarlyResponse)
    {
        // The target has ended the phase itself; its response is here already.
        return true;
    }
    return sendReport(kHidReport_DataOut, nullptr, 0) == kStatus_Success;
}

status_t HidPacketizer::ping(int retries, unsigned int delay, PingResponse *response, int speed)
{
    (void)retries;
    (void)delay;
    (void)response;
    (void)speed;
    return kStatus_Success;
}
} // namespace orvo
