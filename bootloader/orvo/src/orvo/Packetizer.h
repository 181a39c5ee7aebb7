// The packet interface the command layer and the connection use. Packets are at
// most 32 bytes; framing, acknowledgement and CRC live below this interface.
#ifndef ORVO_PACKETIZER_H
#define ORVO_PACKETIZER_H

#include <cstdint>
#include <memory>

#include "orvo/Peripheral.h"
#include "orvo/Protocol.h"

namespace orvo
{
// A fixed underlying type, so that any value a caller passes is a valid one: on
// sending, everything but the command type is framed as data.
enum packet_type_t : uint8_t
{
    kPacketType_Command = 0,
    kPacketType_Data = 1,
};

// The payload of a ping response frame (after 0x5A 0xA7).
struct PingResponse
{
    StandardVersion version;
    uint16_t options;
    uint16_t crc16;

    PingResponse() : version(), options(0), crc16(0) {}
};

class Packetizer
{
public:
    enum
    {
        kMaxPacketSize = 32
    };

    // The packetizer owns its peripheral; a null peripheral is allowed for fakes.
    Packetizer(Peripheral *peripheral, uint32_t packetTimeoutMs)
        : m_peripheral(peripheral), m_version(), m_options(0), m_packetTimeoutMs(packetTimeoutMs),
          m_isAbortEnabled(false)
    {
    }
    virtual ~Packetizer() {}

    // On success `packet` points into the packetizer's own buffer, valid until the next call.
    virtual status_t readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType) = 0;
    virtual status_t writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType) = 0;
    virtual void abortPacket() = 0;
    virtual status_t sync() = 0;
    virtual status_t finalize() = 0;
    virtual uint32_t getMaxPacketSize() = 0;
    // Pings up to retries + 1 times; `delay` is not used, `response` may be null, and a
    // nonzero `speed` (bits per second) adds a wait for the rest of the reply to arrive.
    virtual status_t ping(int retries, unsigned int delay, PingResponse *response, int speed) = 0;
    virtual Peripheral *getPeripheral() { return m_peripheral.get(); }
    // Tells the target that the host gives up the outgoing data phase under way (its
    // data can no longer be read, the run is stopped), where the link has a way to say
    // so. True when it was told, and its final response follows; the framing has no
    // such word, and its target waits out the phase.
    virtual bool abandonDataPhase() { return false; }

    void setAbortEnabled(bool isEnabled) { m_isAbortEnabled = isEnabled; }
    bool isAbortEnabled() const { return m_isAbortEnabled; }
    StandardVersion getVersion() const { return m_version; }
    uint16_t getOptions() const { return m_options; }

protected:
    std::unique_ptr<Peripheral> m_peripheral;
    StandardVersion m_version;
    uint16_t m_options;
    uint32_t m_packetTimeoutMs;
    bool m_isAbortEnabled;
};
} // namespace orvo

#endif
