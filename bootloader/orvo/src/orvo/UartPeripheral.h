// The serial-port transport: moves raw bytes over a terminal device set up as a raw
// 8N1 line. It knows nothing of frames.
#ifndef ORVO_UARTPERIPHERAL_H
#define ORVO_UARTPERIPHERAL_H

#include <array>
#include <cstdint>
#include <string>

#include "orvo/Peripheral.h"

namespace orvo
{
class UartPeripheral : public Peripheral
{
public:
    // Opens and configures the device; throws std::runtime_error when it cannot be opened.
    UartPeripheral(const char *port, long speed);
    ~UartPeripheral() override;

    UartPeripheral(const UartPeripheral &) = delete;
    UartPeripheral &operator=(const UartPeripheral &) = delete;

    // False when the device cannot be opened; a device opened before is closed first.
    // Throws std::runtime_error, with the device closed again, when its driver refuses
    // the speed or takes a rate more than 3% away from it.
    bool init(const char *port, long speed);
    void flushRX();

    // The rate the driver reports it took, within 3% of the one asked for.
    long getSpeed() const { return m_speed; }
    // The open device, for callers that drive its modem lines; -1 while none is open.
    int descriptor() const { return m_fileDescriptor; }

    // Waits up to about a second for missing bytes, or up to `timeoutMs` when that is
    // shorter (0 and longer waits select the second). From 100 ms on, `timeoutMs` is
    // counted in the line's empty waits of 0.1 s, so it bounds a pause in the bytes,
    // not the whole read; below, it bounds the whole read. Bytes that arrived beyond those
    // asked for are kept for the next read. Both throw LinkLostError when the device
    // went away.
    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override;
    // 1 when not every byte went out; a partial write is not continued.
    status_t write(const uint8_t *buffer, uint32_t byteCount) override;

protected:
    // For transports that move their bytes some other way: no device is opened.
    UartPeripheral() : m_fileDescriptor(-1), m_speed(0) {}

    int m_fileDescriptor; // -1 while no device is open
    long m_speed;

private:
    // Bytes read from the line ahead of the caller: a frame's fields are asked for one
    // by one, and reading each with its own system call would cost several calls per
    // packet where one brings in the whole frame.
    static const uint32_t kInboxSize = 256;

    // Hands out up to `wanted` bytes of the inbox; the count.
    uint32_t takeFromInbox(uint8_t *buffer, uint32_t wanted);
    // Reads `wanted` bytes (fewer on a time-out) from the line into `buffer`; the bytes
    // already there beyond them stay in the inbox. Throws LinkLostError.
    uint32_t readLine(uint8_t *buffer, uint32_t wanted, uint32_t timeoutMs);
    [[noreturn]] void throwLinkLost() const;

    std::string m_portName;
    std::array<uint8_t, kInboxSize> m_inbox;
    uint32_t m_inboxStart = 0;
    uint32_t m_inboxEnd = 0;
};
} // namespace orvo

#endif
