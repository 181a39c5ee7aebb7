/*
 * Plays the bus from a script: a test queues frames and time-outs, sockets opened on the bus
 * forward each call to it, and the bus answers from the script and records what was sent. A socket
 * keeps only a reference and its node id, so all sockets of one bus consume the same script and
 * add to the same records. Injected failures are used up by the attempt they fail.
 */
#include "FakeCanBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testsupport
{
// One host socket on the bus; it listens for the answers of the node it was opened for.
class FakeCanBus::Socket : public orvo::CanSocket
{
public:
    Socket(FakeCanBus &bus, int nodeId) : m_bus(bus), m_nodeId(nodeId) {}
    ~Socket() override { m_bus.closed(); }

    bool send(const CanMessage &msg) override { return m_bus.send(msg); }
    bool receive(CanMessage *msg) override { return m_bus.receive(m_nodeId, msg); }
    int setReadTimeout(uint32_t timeoutMs) override { return m_bus.setReadTimeout(timeoutMs); }
    void setSendTimeout(uint32_t timeoutMs) override { m_bus.setSendTimeout(timeoutMs); }

private:
    FakeCanBus &m_bus;
    int m_nodeId;
};

// Data beyond CAN_MAX_DLEN is cut, so ten bytes queue a classic frame of eight with can_dlc 8.
void FakeCanBus::queueFrame(canid_t identifier, const std::vector<uint8_t> &data)
{
    Event event;
    event.isTimeout = false;
    memset(&event.frame, 0, sizeof(event.frame));
    event.frame.can_id = identifier;
    event.frame.can_dlc = static_cast<uint8_t>(std::min<size_t>(data.size(), CAN_MAX_DLEN));
    memcpy(event.frame.data, data.data(), event.frame.can_dlc);
    m_script.push_back(event);
}

void FakeCanBus::queueAnswer(int nodeId, const std::vector<uint8_t> &data)
{
    CanMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.identifier = can_answer_identifier(nodeId);
    msg.length = static_cast<uint8_t>(std::min<size_t>(data.size(), CAN_MAX_DLEN));
    memcpy(msg.data, data.data(), msg.length);
    // Only the identifier word comes from the encoded message, with whatever format flag the codec
    // sets; queueFrame copies the data itself.
    queueFrame(can_frame_from_message(msg).can_id, data);
}

void FakeCanBus::queueTimeout()
{
    Event event;
    event.isTimeout = true;
    memset(&event.frame, 0, sizeof(event.frame));
    m_script.push_back(event);
}

std::vector<uint8_t> FakeCanBus::sentBytes() const
{
    std::vector<uint8_t> bytes;
    for (const struct can_frame &frame : m_sent)
    {
        bytes.insert(bytes.end(), frame.data, frame.data + frame.can_dlc);
    }
    return bytes;
}

std::unique_ptr<orvo::CanSocket> FakeCanBus::open(const char *device, const char *bitRate, int nodeId,
                                                  orvo::Clock &clock)
{
    // The bus is in memory and never waits.
    (void)clock;
    // Recorded before the failure check, so a test can also read the arguments of an open that
    // failed.
    m_openedDevice = device;
    m_openedBitRate = bitRate;
    m_openedNodeId = nodeId;
    if (m_failNextOpen)
    {
        m_failNextOpen = false;
        fprintf(stderr, "Getting IF index for %s failed: No such device\n", device);
        return nullptr;
    }
    ++m_openSockets;
    return std::unique_ptr<orvo::CanSocket>(new Socket(*this, nodeId));
}

bool FakeCanBus::send(const CanMessage &msg)
{
    // The number of frames sent so far is the index of this attempt. After two sends, failSend(0)
    // stores 2 and the third attempt fails; m_sent does not grow, so the attempt after it is index
    // 2 again and passes, unless 2 was stored twice.
    auto failing = std::find(m_failingSends.begin(), m_failingSends.end(), m_sent.size());
    if (failing != m_failingSends.end())
    {
        // A failed frame never reaches the bus; later sends are counted from here on.
        m_failingSends.erase(failing);
        fprintf(stderr, "Send failed: No buffer space available\n");
        return false;
    }
    m_sent.push_back(can_frame_from_message(msg));
    return true;
}

// A frame that the filter rejects is used up and the search goes on within the same call. A
// scripted time-out is used up too, but ends the call, so the frames behind it wait for the next
// receive.
bool FakeCanBus::receive(int nodeId, CanMessage *msg)
{
    // An empty script is an idle bus: every receive times out.
    ++m_receiveCalls;
    while (!m_script.empty())
    {
        const Event event = m_script.front();
        m_script.pop_front();
        if (event.isTimeout)
        {
            return false;
        }
        if (can_accept_frame(event.frame, nodeId, msg))
        {
            return true;
        }
    }
    return false;
}

int FakeCanBus::setReadTimeout(uint32_t timeoutMs)
{
    // A failed attempt leaves the previous time-out in force, so it is not recorded.
    const int error = m_readTimeoutError;
    // Cleared on every attempt, so an injected error fails one call and the next succeeds.
    m_readTimeoutError = 0;
    if (error == 0)
    {
        m_readTimeouts.push_back(timeoutMs);
    }
    return error;
}

void FakeCanBus::closed()
{
    --m_openSockets;
    ++m_closedSockets;
}
} // namespace testsupport
