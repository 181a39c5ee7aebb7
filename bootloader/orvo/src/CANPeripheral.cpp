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

} // namespace

CANPeripheral::CANPeripheral(const char *device, uint32_t readTimeoutMs, int nodeId, Clock &clock)
    : CANPeripheral(CanSocketOpener::system(), device, readTimeoutMs, nodeId, clock)
{
}

CANPeripheral::CANPeripheral(CanSocketOpener &opener, const char *device, uint32_t readTimeoutMs, int nodeId,
                             Clock &clock)
    : m_readStack(), m_readStackCount(0), m_nodeId(nodeId), m_opener(&opener), m_clock(&clock), m_socket()
{
    init(device, readTimeoutMs, nodeId);
}

CANPeripheral::~CANPeripheral() {}

bool CANPeripheral::init(const char *device, uint32_t readTimeoutMs, int nodeId)
{
    assert(device != nullptr);
    m_readStackCount = 0;
    m_nodeId = nodeId;
    // The socket opened before goes first, so that a peripheral holds one at a time.
    m_socket.reset();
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
    const int error = m_socket->setReadTimeout(timeoutMs ? timeoutMs : kDefaultReadTimeoutMs);
    if (error != 0)
    {
        printf("Set sockopt failed %d\n", error);
    }
}

status_t CANPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs)
{
    assert(buffer != nullptr);
    setReadTimeout(timeoutMs);

    uint32_t delivered = 0;
    while (delivered < requestedBytes)
    {
        if (m_readStackCount > 0)
        {
            buffer[delivered++] = PopReadStack();
            continue;
        }
        CanMessage msg;
        if (!m_socket->receive(&msg))
        {
            break;
        }
        // A remote request asks for data and carries none of the stream.
        const uint32_t length = msg.remote ? 0 : std::min<uint32_t>(msg.length, kMaxFrameDataBytes);
        for (uint32_t i = 0; i < length; ++i)
        {
            if (delivered < requestedBytes)
            {
                buffer[delivered++] = msg.data[i];
            }
            else
            {
                PushReadStack(msg.data[i]);
            }
        }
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

    for (uint32_t sent = 0; sent < byteCount;)
    {
        CanMessage msg;
        memset(&msg, 0, sizeof(msg));
        msg.identifier = static_cast<uint32_t>(m_nodeId);
        msg.length = static_cast<uint8_t>(std::min(byteCount - sent, kMaxFrameDataBytes));
        memcpy(msg.data, buffer + sent, msg.length);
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
    const uint8_t oldest = m_readStack[0];
    std::copy(m_readStack.begin() + 1, m_readStack.begin() + m_readStackCount, m_readStack.begin());
    --m_readStackCount;
    return oldest;
}

void CANPeripheral::PushReadStack(uint8_t byte)
{
    assert(m_readStackCount < static_cast<int>(m_readStack.size()));
    m_readStack[m_readStackCount++] = byte;
}

} // namespace orvo
