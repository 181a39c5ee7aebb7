// Packets over the USB HID interface: each packet is one report (id, a zero byte, a
// 16-bit little-endian length, the packet, zero padding to the report's size). USB
// delivers a report whole or not at all, so there is no start byte, no CRC, no
// acknowledgement and no ping; a data phase flows report after report.
#ifndef ORVO_HIDPACKETIZER_H
#define ORVO_HIDPACKETIZER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "orvo/HidPeripheral.h"
#include "orvo/Packetizer.h"

namespace orvo
{
class HidPacketizer : public Packetizer
{
public:
    // Takes ownership of the device. Each report awaited is waited for up to
    // `packetTimeoutMs` (0: the default of 5 s).
    HidPacketizer(std::unique_ptr<HidPeripheral> device, uint32_t packetTimeoutMs);

    HidPacketizer(const HidPacketizer &) = delete;
    HidPacketizer &operator=(const HidPacketizer &) = delete;

    // A command packet comes on report 3, a data packet on report 4. A response on
    // report 3 while data is awaited ends the phase early: the read gives a packet of
    // length 0 and the next command read the response. A report of another id, or a
    // length beyond 32 bytes or beyond the report, throws std::runtime_error naming it.
    status_t readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType) override;
    // A command goes out on report 1, data on report 2. Before each data report a
    // response the target sent in place of more data is looked for: it ends the phase
    // with kStatus_AbortDataPhase, as an AckAbort does on the serial line.
    status_t writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType) override;
    // Nothing to acknowledge or abort: there are no acknowledgements.
    void abortPacket() override {}
    status_t sync() override { return kStatus_Success; }
    status_t finalize() override { return kStatus_Success; }
    uint32_t getMaxPacketSize() override { return kMaxPacketSize; }
    // There is no ping over HID: the first command's response shows the target is there.
    status_t ping(int retries, unsigned int delay, PingResponse *response, int speed) override;
    Peripheral *getPeripheral() override { return nullptr; }
    // A data report of length 0, which the target answers with its generic response.
    bool abandonDataPhase() override;

private:
    // The next input report, decoded: its id, and its packet in m_packet. Throws on a
    // damaged report.
    status_t readReport(uint32_t waitMs, unsigned *id, uint32_t *length);
    status_t sendReport(unsigned id, const uint8_t *packet, uint32_t byteCount);
    // Takes a response that arrived while data went out; AbortDataPhase when one did.
    status_t checkForEarlyResponse();

    HidPeripheral *m_device; // owned through m_peripheral
    HidReportSizes m_sizes;
    uint32_t m_waitMs;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_out;
    alignas(4) uint8_t m_packet[kMaxPacketSize];
    uint32_t m_packetLength;
    // A response that ended a data phase early, kept for the read of the final response.
    bool m_hasEarlyResponse;
};
} // namespace orvo

#endif
