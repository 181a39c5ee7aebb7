#include "orvo/CANPeripheral.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orvo/ByteTrace.h"
#include "orvo/Logging.h"

namespace orvo
{
namespace
{
const uint32_t kMaxFrameDataBytes = 8;

// The socket layer ignores the bit rate; the system configures the bus.
const char kBitRate[] = "1M";

// At most one frame's eight bytes, in fixed-size moves: a library copy of `count`
// bytes would be a call for every frame written and every piece of a frame read.
void copy_frame_bytes(uint8_t *to, const uint8_t *from, uint32_t count)
{
    if (count >= kMaxFrameDataBytes)
    {
        memcpy(to, from, kMaxFrameDataBytes);
        return;
    }
    if (count & 4)
    {
        memcpy(to, from, 4);
        to += 4;
        from += 4;
    }
    if (count & 2)
    {
        memcpy(to, from, 2);
        to += 2;
        from += 2;
    }
    if (count & 1)
    {
        *to = *from;
    }
}

} // namespace

CANPeripheral::CANPeripheral(const char *device, uint32_t readTimeoutMs, int nodeId, Clock &clock)
    : CANPeripheral(CanSocketOpener::system(), device, readTimeoutMs, nodeId, clock)
{
}

CANPeripheral::CANPeripheral(CanSocketOpener &opener, const char *device, uint32_t readTimeoutMs, int nodeId,
                             Clock &clock)
    : m_readStack(), m_readStackFirst(0), m_readStackCount(0), m_readTimeoutMs(0), m_nodeId(nodeId),
      m_opener(&opener), m_clock(&clock), m_socket()
{
    init(device, readTimeoutMs, nodeId);
}

CANPeripheral::~CANPeripheral() {}

bool CANPeripheral::init(const char *device, uint32_t readTimeoutMs, int nodeId)
{
    assert(device != nullptr);
    m_readStackFirst = 0;
    m_readStackCount = 0;
    m_nodeId = nodeId;
    // The socket opened before goes first, so that a peripheral holds one at a time.
    m_socket.reset();
    m_readTimeoutMs = 0;
    m_socket = m_opener->open(device, kBitRate, nodeId, *m_clock);
    if (!m_socket)
    {
        throw std::runtime_error("Cannot open Master Board\n");
    }
    // The packet time-out bounds the first frame wait and how long a full transmit
    // queue may hold a frame back.
    m_socket->setSendTimeout(readTimeoutMs ? readTimeoutMs : kDefaultReadTimeoutMs);
    setReadTimeout(readTimeoutMs);
    return true;
}

void CANPeripheral::setReadTimeout(uint32_t timeoutMs)
{
    const uint32_t wanted = timeoutMs ? timeoutMs : kDefaultReadTimeoutMs;
    // Every read sets its time-out, nearly always the one in force, and setting it
    // is a system call.
    if (wanted == m_readTimeoutMs)
    {
        return;
    }
    const int error = m_socket->setReadTimeout(wanted);
    if (error != 0)
    {
        printf("Set sockopt failed %d\n", error);
        return;
    }
    m_readTimeoutMs = wanted;
}

status_t CANPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs)
{
    assert(buffer != nullptr);
    setReadTimeout(timeoutMs);

    uint32_t delivered = 0;
    while (delivered < requestedBytes)
    {
        if (m_readStackCount == 0)
        {
            if (!m_socket->receive(&m_readStack))
            {
                break;
            }
            m_readStackFirst = 0;
            // A remote request asks for data and carries none of the stream.
            m_readStackCount = m_readStack.remote ? 0 : std::min<int>(m_readStack.length, kMaxFrameDataBytes);
            continue;
        }
        const uint32_t taken = std::min<uint32_t>(requestedBytes - delivered, m_readStackCount);
        copy_frame_bytes(buffer + delivered, m_readStack.data + m_readStackFirst, taken);
        delivered += taken;
        m_readStackFirst += taken;
        m_readStackCount -= static_cast<int>(taken);
    }

    if (actualBytes)
    {
        *actualBytes = delivered;
    }
    trace_bytes("<", buffer, delivered, ">\n");
    return delivered < requestedBytes ? kStatus_Timeout : kStatus_Success;
}

status_t CANPeripheral::write(const uint8_t *buffer, uint32_t byteCount)
{
    assert(buffer != nullptr);
    trace_bytes("[", buffer, byteCount, "]\n");

    CanMessage msg;
    msg.identifier = static_cast<uint32_t>(m_nodeId);
    msg.remote = 0;
    for (uint32_t sent = 0; sent < byteCount;)
    {
        msg.length = static_cast<uint8_t>(std::min(byteCount - sent, kMaxFrameDataBytes));
        // Only the last, shorter frame of a write has data bytes to clear behind its own.
        if (msg.length < kMaxFrameDataBytes)
        {
            memset(msg.data, 0, sizeof(msg.data));
        }
        copy_frame_bytes(msg.data, buffer + sent, msg.length);
        if (!m_socket->send(msg))
        {
            return kStatus_Fail;
        }
        sent += msg.length;
    }
    return kStatus_Success;
}

uint8_t CANPeripheral::PopReadStack()
{
    assert(m_readStackCount > 0);
    --m_readStackCount;
    return m_readStack.data[m_readStackFirst++];
}

void CANPeripheral::PushReadStack(uint8_t byte)
{
    assert(m_readStackCount < static_cast<int>(kMaxFrameDataBytes));
    if (m_readStackFirst + m_readStackCount == kMaxFrameDataBytes)
    {
        memmove(m_readStack.data, m_readStack.data + m_readStackFirst, m_readStackCount);
        m_readStackFirst = 0;
    }
    m_readStack.data[m_readStackFirst + m_readStackCount++] = byte;
}

} // namespace orvo
