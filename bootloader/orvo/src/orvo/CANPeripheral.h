// The CAN transport: carries the framing protocol's byte stream in CAN frames of up
// to 8 data bytes, sent with the target's node id and answered with node id | 0x480.
#ifndef ORVO_CANPERIPHERAL_H
#define ORVO_CANPERIPHERAL_H

#include <cstdint>
#include <memory>

#include "orvo/CanSocket.h"
#include "orvo/Clock.h"
#include "orvo/Peripheral.h"

namespace orvo
{
class CANPeripheral : public Peripheral
{
public:
    // Opens the interface `device` (1 designates can1, vcan0 is used as it is);
    // throws std::runtime_error when it cannot be opened. The socket waits on
    // `clock`, which must outlive the peripheral.
    CANPeripheral(const char *device, uint32_t readTimeoutMs, int nodeId, Clock &clock = Clock::system());
    // The same over sockets from `opener`, which must outlive the peripheral.
    CANPeripheral(CanSocketOpener &opener, const char *device, uint32_t readTimeoutMs, int nodeId,
                  Clock &clock = Clock::system());
    ~CANPeripheral() override;

    CANPeripheral(const CANPeripheral &) = delete;
    CANPeripheral &operator=(const CANPeripheral &) = delete;

    // Empties the held bytes and opens the socket; throws "Cannot open Master Board\n".
    bool init(const char *device, uint32_t readTimeoutMs, int nodeId);

    // The wait for each incoming frame; 0 selects the default of 100 ms. The socket
    // keeps it, so only a change reaches the socket.
    void setReadTimeout(uint32_t timeoutMs);

    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override;
    status_t write(const uint8_t *buffer, uint32_t byteCount) override;

    // The held bytes of a frame that one read did not ask for, oldest first.
    uint8_t PopReadStack();
    void PushReadStack(uint8_t byte);

    static constexpr uint32_t kDefaultReadTimeoutMs = 100;

private:
    // The read stack is the data of the last frame received, which the socket fills
    // in place: its held bytes are m_readStackCount bytes from m_readStackFirst on, so
    // a read hands them out with one copy and no byte is moved to keep them.
    CanMessage m_readStack;
    uint32_t m_readStackFirst;
    int m_readStackCount;
    // The receive time-out the socket has, 0 while none is known. A read sets the
    // socket's only when it asks for another, as each setting is a system call.
    uint32_t m_readTimeoutMs;
    int m_nodeId;
    CanSocketOpener *m_opener;
    Clock *m_clock;
    std::unique_ptr<CanSocket> m_socket; // null while not open
};
} // namespace orvo

#endif
