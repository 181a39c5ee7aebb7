// The socket-layer functions over the in-memory bus of FakeCanBus.h.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FakeCanBus.h"

// The handle carries just the node id, which receive needs to filter frames. open allocates it and
// close deletes it.
struct CanHandle
{
    int nodeId;
};

namespace testsupport
{
FakeCanBus &FakeCanBus::instance()
{
    // One bus serves all the driver functions below, so its script and records carry over from
    // test to test until reset is called.
    static FakeCanBus bus;
    return bus;
}

// Close handles before calling this: the open count returns to 0 without deleting any handle.
void FakeCanBus::reset()
{
    m_failNextOpen = false;
    m_readTimeoutError = 0;
    m_script.clear();
    m_failingSends.clear();
    m_sent.clear();
    m_readTimeouts.clear();
    m_sendTimeouts.clear();
    m_receiveCalls = 0;
    m_openedDevice.clear();
    m_openedBitRate.clear();
    m_openedNodeId = -1;
    m_openHandles = 0;
    m_closeCalls = 0;
}

void FakeCanBus::queueFrame(canid_t identifier, const std::vector<uint8_t> &data)
{
    Event event;
    event.isTimeout = false;
    memset(&event.frame, 0, sizeof(event.frame));
    event.frame.can_id = identifier;
    // The length is capped at CAN_MAX_DLEN so the copy cannot overrun the frame: ten bytes are
    // queued as their first eight.
    event.frame.can_dlc = static_cast<uint8_t>(std::min<size_t>(data.size(), CAN_MAX_DLEN));
    memcpy(event.frame.data, data.data(), event.frame.can_dlc);
    m_script.push_back(event);
}

// Goes through the driver's own conversion so that the node id picks the frame format: node 5
// answers as standard 0x485, node 0x900 as extended 0xD80.
void FakeCanBus::queueAnswer(int nodeId, const std::vector<uint8_t> &data)
{
    CanMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.identifier = can_answer_identifier(nodeId);
    msg.length = static_cast<uint8_t>(std::min<size_t>(data.size(), CAN_MAX_DLEN));
    memcpy(msg.data, data.data(), msg.length);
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

// The arguments are recorded before the failure check, so a refused open still shows what was
// asked for. The failure applies to one open and then clears itself.
CanHandle *FakeCanBus::open(const char *device, const char *bitrate, int nodeId)
{
    m_openedDevice = device;
    m_openedBitRate = bitrate;
    m_openedNodeId = nodeId;
    if (m_failNextOpen)
    {
        m_failNextOpen = false;
        fprintf(stderr, "Getting IF index for %s failed: No such device\n", device);
        return nullptr;
    }
    ++m_openHandles;
    return new CanHandle{nodeId};
}

bool FakeCanBus::send(const CanMessage &msg)
{
    // The index to fail is compared with the number of frames sent so far: index 1 fails the send
    // that follows one successful frame. True means failure here.
    auto failing = std::find(m_failingSends.begin(), m_failingSends.end(), m_sent.size());
    if (failing != m_failingSends.end())
    {
        // A failed frame never reaches the bus; later sends are counted from here on.
        m_failingSends.erase(failing);
        fprintf(stderr, "Send failed: No buffer space available\n");
        return true;
    }
    m_sent.push_back(can_frame_from_message(msg));
    return false;
}

// Returns true on a time-out and false once msg is filled. A frame for another node is used up and
// the loop goes on, so one call can consume several script entries.
bool FakeCanBus::receive(const CanHandle *handle, CanMessage *msg)
{
    // An empty script is an idle bus: every receive times out.
    ++m_receiveCalls;
    while (!m_script.empty())
    {
        // Copied, since pop_front destroys the entry while it is still needed below.
        const Event event = m_script.front();
        m_script.pop_front();
        if (event.isTimeout)
        {
            return true;
        }
        if (can_accept_frame(event.frame, handle->nodeId, msg))
        {
            return false;
        }
    }
    return true;
}

int FakeCanBus::setReadTimeout(uint32_t timeoutMs)
{
    // A failed attempt leaves the previous time-out in force, so it is not recorded.
    const int error = m_readTimeoutError;
    // The error is used up by one attempt, so the next call succeeds and is recorded.
    m_readTimeoutError = 0;
    if (error == 0)
    {
        m_readTimeouts.push_back(timeoutMs);
    }
    return error;
}

void FakeCanBus::close(CanHandle *handle)
{
    // Closing null is counted too, but leaves the open count alone.
    ++m_closeCalls;
    if (handle)
    {
        --m_openHandles;
        delete handle;
    }
}
} // namespace testsupport

using testsupport::FakeCanBus;

// These functions reach the bus through instance(), not through the handle, so a separately built
// FakeCanBus sees none of their calls.
CanHandle *canOpen_driver(const char *device, const char *bitrate, int nodeId)
{
    return FakeCanBus::instance().open(device, bitrate, nodeId);
}

bool canSend_driver(CanHandle *handle, const CanMessage &msg)
{
    (void)handle;
    return FakeCanBus::instance().send(msg);
}

bool canReceive_driver(CanHandle *handle, CanMessage *msg)
{
    return FakeCanBus::instance().receive(handle, msg);
}

int canSetReadTimeout_driver(CanHandle *handle, uint32_t timeoutMs)
{
    (void)handle;
    return FakeCanBus::instance().setReadTimeout(timeoutMs);
}

void canSetSendTimeout_driver(CanHandle *handle, uint32_t timeoutMs)
{
    (void)handle;
    FakeCanBus::instance().setSendTimeout(timeoutMs);
}

int canClose_driver(CanHandle *handle)
{
    FakeCanBus::instance().close(handle);
    return 0;
}
