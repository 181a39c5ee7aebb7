// An in-memory CAN bus for unit tests: a socket opener that hands the CAN transport
// sockets onto this bus. It records what the host sends and plays back scripted
// frames, receive time-outs and send failures. Frames are encoded and filtered with
// the socket layer's own codec, so the host sees the same frames as on a real bus:
// answers from other nodes are reported with "Invalid id: %d \n". The bus must
// outlive every socket it opened.
#ifndef NAVRIX_TESTS_FAKECANBUS_H
#define NAVRIX_TESTS_FAKECANBUS_H

#include <linux/can.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orvo/CanSocket.h"

namespace testsupport
{
class FakeCanBus : public orvo::CanSocketOpener
{
public:
    FakeCanBus() = default;
    FakeCanBus(const FakeCanBus &) = delete;
    FakeCanBus &operator=(const FakeCanBus &) = delete;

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
    int openSockets() const { return m_openSockets; }
    int closedSockets() const { return m_closedSockets; }

    // --- CanSocketOpener
    std::unique_ptr<orvo::CanSocket> open(const char *device, const char *bitRate, int nodeId,
                                          orvo::Clock &clock) override;

private:
    class Socket;

    struct Event
    {
        bool isTimeout;
        struct can_frame frame;
    };

    // The sockets' side: each returns what the socket layer's function would.
    bool send(const CanMessage &msg);
    bool receive(int nodeId, CanMessage *msg);
    int setReadTimeout(uint32_t timeoutMs);
    void setSendTimeout(uint32_t timeoutMs) { m_sendTimeouts.push_back(timeoutMs); }
    void closed();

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
    int m_openSockets = 0;
    int m_closedSockets = 0;
};
} // namespace testsupport

#endif
