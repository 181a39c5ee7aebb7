// A stand-in packetizer for command tests: it records every packet the command
// writes and answers reads from a script of responses prepared by the test.
#ifndef TESTS_SUPPORT_SCRIPTEDPACKETIZER_H
#define TESTS_SUPPORT_SCRIPTEDPACKETIZER_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <vector>

#include "orvo/Command.h"
#include "orvo/Packetizer.h"

namespace orvo
{
class ScriptedPacketizer : public Packetizer
{
public:
    typedef std::vector<uint8_t> bytes_t;

    struct WrittenPacket
    {
        bytes_t bytes;
        packet_type_t type;
        bool abortEnabled; // the packetizer's abort setting when the packet went out
    };

    // One scripted answer to readPacket: a payload, or a failure status.
    struct Reply
    {
        status_t status;
        bytes_t payload;
    };

    ScriptedPacketizer() : Packetizer(nullptr, 5000) {}

    // Scripting. Replies are consumed in order by readPacket, whatever type it asks for;
    // once the script is empty every read fails with kStatus_Timeout.
    void queueReply(const bytes_t &payload) { m_replies.push_back(Reply{ kStatus_Success, payload }); }
    void queueFailure(status_t status) { m_replies.push_back(Reply{ status, bytes_t() }); }
    void queueGenericResponse(uint32_t status, uint32_t commandTag);
    // A response packet: header with `tag` and the words as parameters.
    void queueResponse(uint8_t tag, std::initializer_list<uint32_t> words);
    // `count` data packets of `size` bytes each, the bytes counting up from `firstByte`.
    void queueDataPackets(uint32_t count, uint32_t size, uint8_t firstByte = 0);
    // Makes the Nth data packet written (0-based) fail with `status` instead of being accepted.
    void failDataWrite(size_t index, status_t status) { m_dataWriteFailures[index] = status; }
    // Makes the Nth command packet written (0-based) fail with `status`.
    void failCommandWrite(size_t index, status_t status) { m_commandWriteFailures[index] = status; }

    // What happened.
    const std::vector<WrittenPacket> &written() const { return m_written; }
    std::vector<WrittenPacket> writtenOfType(packet_type_t type) const;
    // The sizes of the data packets the target accepted or refused, in order.
    std::vector<uint32_t> dataPacketSizes() const;
    // Parameter word `index` of the first command packet written (0 when it is too short).
    uint32_t commandParameter(size_t index) const;
    size_t pendingReplies() const { return m_replies.size(); }
    size_t readCount() const { return m_readCount; }
    size_t syncCount() const { return m_syncCount; }
    size_t finalizeCount() const { return m_finalizeCount; }
    // setAbortEnabled is not virtual, so its changes are noticed at the next packetizer call
    // (and by the call to this function): each new value of the setting, in order.
    const std::vector<bool> &abortEnabledChanges();

    // Packetizer.
    status_t readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType) override;
    status_t writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType) override;
    void abortPacket() override {}
    status_t sync() override;
    status_t finalize() override;
    uint32_t getMaxPacketSize() override { return kMaxPacketSize; }
    // The connection pings, a command never does: a ping here fails the test.
    status_t ping(int retries, unsigned int delay, PingResponse *response, int speed) override;

private:
    void noteAbortEnabled();

    std::deque<Reply> m_replies;
    std::map<size_t, status_t> m_dataWriteFailures;
    std::map<size_t, status_t> m_commandWriteFailures;
    std::vector<WrittenPacket> m_written;
    std::vector<bool> m_abortEnabledChanges;
    bool m_lastAbortEnabled = false;
    size_t m_dataWrites = 0;
    size_t m_commandWrites = 0;
    size_t m_readCount = 0;
    size_t m_syncCount = 0;
    size_t m_finalizeCount = 0;
    // Like the real packetizer's buffer: aligned, cleared before each read, valid until the next call.
    alignas(4) uint8_t m_buffer[kMaxPacketSize] = {};
};

} // namespace orvo

#endif
