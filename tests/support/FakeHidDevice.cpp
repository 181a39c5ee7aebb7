/*
 * Serves reads from the queue first and from the endless report second, while a write runs the
 * responder, whose answers join the end of that same queue.
 */
#include "FakeHidDevice.h"

#include <algorithm>
#include <cstring>

namespace testsupport
{
status_t FakeHidDevice::readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs)
{
    m_waits.push_back(waitMs);
    *length = 0;
    // m_waits already includes this read, so the limit counts all reads of the device: read 10000
    // can still get the endless report, read 10001 times out. Queued reports are served whatever
    // the count.
    if (m_input.empty() && (m_endless.empty() || m_waits.size() > kEndlessReads))
    {
        return orvo::kStatus_Timeout;
    }
    const Bytes report = m_input.empty() ? m_endless : m_input.front();
    if (!m_input.empty())
    {
        m_input.pop_front();
    }
    // As hidraw: a report longer than the reader's buffer is cut to it.
    *length = static_cast<uint32_t>(std::min<size_t>(report.size(), capacity));
    std::memcpy(buffer, report.data(), *length);
    return orvo::kStatus_Success;
}

status_t FakeHidDevice::writeReport(const uint8_t *report, uint32_t length)
{
    const Bytes bytes(report, report + length);
    m_written.push_back(bytes);
    if (m_responder)
    {
        for (const Bytes &answer : m_responder(bytes))
        {
            m_input.push_back(answer);
        }
    }
    return orvo::kStatus_Success;
}

FakeHidDevice::Bytes FakeHidDevice::report(uint8_t id, const Bytes &packet, size_t size, int length)
{
    // A packet too long for `size` makes the report longer instead of being cut.
    Bytes bytes(std::max(size, packet.size() + 4), 0);
    bytes[0] = id;
    // Stored low byte first: 300 bytes (0x012C) give 2C 01.
    const uint16_t announced = static_cast<uint16_t>(length < 0 ? packet.size() : static_cast<size_t>(length));
    bytes[2] = static_cast<uint8_t>(announced);
    bytes[3] = static_cast<uint8_t>(announced >> 8);
    std::copy(packet.begin(), packet.end(), bytes.begin() + 4);
    return bytes;
}
} // namespace testsupport
