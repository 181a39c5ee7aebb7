#include "ScriptedPacketizer.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "TestBytes.h"
#include "orvo/Packets.h"

namespace orvo
{
void ScriptedPacketizer::queueGenericResponse(uint32_t status, uint32_t commandTag)
{
    queueResponse(kCommandTag_GenericResponse, { status, commandTag });
}

void ScriptedPacketizer::queueResponse(uint8_t tag, std::initializer_list<uint32_t> words)
{
    // The parameter count is taken from the list itself, so the two agree for up to 255 words.
    queueReply(testsupport::rawResponse(tag, 0, static_cast<uint8_t>(words.size()), words));
}

void ScriptedPacketizer::queueDataPackets(uint32_t count, uint32_t size, uint8_t firstByte)
{
    uint8_t next = firstByte;
    for (uint32_t i = 0; i < count; ++i)
    {
        queueReply(testsupport::counting(size, next));
        // The pattern runs on across packets and wraps at 256, so a lost or swapped packet usually
        // shows in the data. With size 100 and first byte 0, the packets start at 0, 100, 200 and
        // 44.
        next = static_cast<uint8_t>(next + size);
    }
}

std::vector<ScriptedPacketizer::WrittenPacket> ScriptedPacketizer::writtenOfType(packet_type_t type) const
{
    std::vector<WrittenPacket> result;
    std::copy_if(m_written.begin(), m_written.end(), std::back_inserter(result),
                 [type](const WrittenPacket &p) { return p.type == type; });
    return result;
}

std::vector<uint32_t> ScriptedPacketizer::dataPacketSizes() const
{
    std::vector<uint32_t> sizes;
    for (const WrittenPacket &p : writtenOfType(kPacketType_Data))
    {
        sizes.push_back(static_cast<uint32_t>(p.bytes.size()));
    }
    return sizes;
}

uint32_t ScriptedPacketizer::commandParameter(size_t index) const
{
    std::vector<WrittenPacket> commands = writtenOfType(kPacketType_Command);
    if (commands.empty())
    {
        return 0;
    }
    const bytes_t &bytes = commands.front().bytes;
    // Parameters follow the header as 4-byte words, least significant byte first. The loop below
    // starts from the highest byte, so 78 56 34 12 gives 0x12345678.
    size_t offset = sizeof(CommandPacketHeader) + 4 * index;
    if (bytes.size() < offset + 4)
    {
        return 0;
    }
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
    {
        word = (word << 8) | bytes[offset + static_cast<size_t>(i)];
    }
    return word;
}

const std::vector<bool> &ScriptedPacketizer::abortEnabledChanges()
{
    noteAbortEnabled();
    return m_abortEnabledChanges;
}

void ScriptedPacketizer::noteAbortEnabled()
{
    // The last seen value starts as false, so a first true counts as a change. A setting switched
    // on and off again between two calls leaves no trace.
    if (m_isAbortEnabled != m_lastAbortEnabled)
    {
        m_lastAbortEnabled = m_isAbortEnabled;
        m_abortEnabledChanges.push_back(m_isAbortEnabled);
    }
}

status_t ScriptedPacketizer::readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType)
{
    (void)packetType;
    noteAbortEnabled();
    ++m_readCount;
    // Cleared even when the read is about to fail, so no bytes of an earlier reply survive. The
    // caller's packet pointer and length are set on success alone.
    std::memset(m_buffer, 0, sizeof(m_buffer));
    if (m_replies.empty())
    {
        return kStatus_Timeout;
    }
    Reply reply = m_replies.front();
    m_replies.pop_front();
    if (reply.status != kStatus_Success)
    {
        return reply.status;
    }
    // A real packetizer never hands out more than one packet's worth.
    size_t length = std::min(reply.payload.size(), sizeof(m_buffer));
    std::copy_n(reply.payload.begin(), length, m_buffer);
    *packet = m_buffer;
    *packetLength = static_cast<uint32_t>(length);
    return kStatus_Success;
}

status_t ScriptedPacketizer::writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType)
{
    noteAbortEnabled();
    if (byteCount > kMaxPacketSize)
    {
        return kStatus_InvalidArgument;
    }
    // Recorded before the failure lookup, so a refused packet still shows up in written(). An
    // oversized one returned above and is neither recorded nor counted.
    m_written.push_back(WrittenPacket{ bytes_t(packet, packet + byteCount), packetType, m_isAbortEnabled });
    std::map<size_t, status_t> &failures =
        (packetType == kPacketType_Data) ? m_dataWriteFailures : m_commandWriteFailures;
    // Data packets have their own numbering, and every other type shares the command one. After a
    // command and two data packets, data index 1 is the third write overall.
    size_t index = (packetType == kPacketType_Data) ? m_dataWrites++ : m_commandWrites++;
    auto failure = failures.find(index);
    return (failure == failures.end()) ? kStatus_Success : failure->second;
}

status_t ScriptedPacketizer::sync()
{
    noteAbortEnabled();
    ++m_syncCount;
    return kStatus_Success;
}

status_t ScriptedPacketizer::ping(int retries, unsigned int delay, PingResponse *response, int speed)
{
    (void)retries;
    (void)delay;
    (void)response;
    (void)speed;
    ADD_FAILURE() << "a command pinged the target";
    return kStatus_Fail;
}

status_t ScriptedPacketizer::finalize()
{
    noteAbortEnabled();
    ++m_finalizeCount;
    return kStatus_Success;
}

} // namespace orvo
