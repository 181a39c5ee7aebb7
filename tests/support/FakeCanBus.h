// An in-memory CAN bus behind the socket-layer functions, linked into the unit tests
// in place of the real socket layer. It records what the host sends and plays back
// scripted frames, receive time-outs and send failures. Frames are encoded and
// filtered with the socket layer's own codec, so the host sees the same frames as on
// a real bus: answers from other nodes are reported with "Invalid id: %d \n".
#ifndef NAVRIX_TESTS_FAKECANBUS_H
#define NAVRIX_TESTS_FAKECANBUS_H

#include <linux/can.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "orvo/can_driver.h"

namespace testsupport
{
class FakeCanBus
{
public:
    // The one bus every fake handle uses; tests reset it before each case.
    static FakeCanBus &instance();
    void reset();

    // --- script
    // The next open fails (with a message on standard error, as the real layer does).
    void failNextOpen() { m_failNextOpen = true; }
    // A frame that arrives on the bus; `identifier` is the whole identifier word, so
    // an extended frame carries CAN_EFF_FLAG.
    void queueFrame(canid_t identifier, const std::vector<uint8_t> &data);
    // A frame from the target as the target sends it: extended format above 0x7FF.
    void queueAnswer(int nodeId, const std::vector<uint8_t> &data);
    // One receive that ends with a time-out before the frames queued after it.
    void queueTimeout();
    // The next attempt to set the receive time-out fails with this error number.
    void failNextReadTimeout(int error) { m_readTimeoutError = error; }
    // The send with this index (0 = the first from now on) fails.
    void failSend(size_t index) { m_failingSends.push_back(m_sent.size() + index); }

    // --- record
    const std::vector<struct can_frame> &sent() const { return m_sent; }
    // The bytes of all frames sent, in order.
    std::vector<uint8_t> sentBytes() const;
    const std::vector<uint32_t> &readTimeouts() const { return m_readTimeouts; }
    const std::vector<uint32_t> &sendTimeouts() const { return m_sendTimeouts; }
    size_t receiveCalls() const { return m_receiveCalls; }
    size_t pendingFrames() const { return m_script.size(); }
    const std::string &openedDevice() const { return m_openedDevice; }
    const std::string &openedBitRate() const { return m_openedBitRate; }
    int openedNodeId() const { return m_openedNodeId; }
    int openHandles() const { return m_openHandles; }
    int closeCalls() const { return m_closeCalls; }

    // --- the fake socket layer's side
    CanHandle *open(const char *device, const char *bitrate, int nodeId);
    bool send(const CanMessage &msg);
    bool receive(const CanHandle *handle, CanMessage *msg);
    int setReadTimeout(uint32_t timeoutMs);
    void setSendTimeout(uint32_t timeoutMs) { m_sendTimeouts.push_back(timeoutMs); }
    void close(CanHandle *handle);

private:
    FakeCanBus() { reset(); }

    struct Event
    {
        bool isTimeout;
        struct can_frame frame;
    };

    bool m_failNextOpen = false;
    int m_readTimeoutError = 0;
    std::deque<Event> m_script;
    std::vector<size_t> m_failingSends;
    std::vector<struct can_frame> m_sent;
    std::vector<uint32_t> m_readTimeouts;
    std::vector<uint32_t> m_sendTimeouts;
    size_t m_receiveCalls = 0;
    std::string m_openedDevice;
    std::string m_openedBitRate;
    int m_openedNodeId = -1;
    int m_openHandles = 0;
    int m_closeCalls = 0;
};
} // namespace testsupport

#endif
