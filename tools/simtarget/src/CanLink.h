// The target's end of a CAN bus through a Linux raw socket: takes the data bytes
// of frames sent to its node id as the incoming stream and cuts its answers into
// frames of up to 8 bytes with identifier node id OR 0x480.
#ifndef SIMTARGET_CAN_LINK_H
#define SIMTARGET_CAN_LINK_H

#include "ByteLink.h"
#include "orvo/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace simtarget
{
class CanLink : public ByteLink
{
public:
    // Throws std::runtime_error when the socket cannot be opened or bound.
    CanLink(const std::string &interface, uint32_t nodeId, const std::atomic<bool> &stop);

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

    const std::string &interfaceName() const { return m_interface; }
    uint32_t receiveId() const { return m_rxId; }
    uint32_t transmitId() const { return m_txId; }

private:
    bool receiveFrame(int timeoutMs);
    bool sendFrame(const uint8_t *bytes, size_t count);

    std::string m_interface;
    uint32_t m_rxId; // with CAN_EFF_FLAG when extended
    uint32_t m_txId;
    const std::atomic<bool> &m_stop;
    orvo::UniqueFd m_socket;
    std::deque<uint8_t> m_pending;
};
} // namespace simtarget

#endif
