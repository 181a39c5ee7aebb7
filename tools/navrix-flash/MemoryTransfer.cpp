#include "MemoryTransfer.h"

#include <algorithm>
#include <cstring>

#include "FlashPlan.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
BufferDataProducer::BufferDataProducer(const std::vector<uint8_t> &data, const PhaseShare &share)
    : m_data(data), m_index(0), m_share(share)
{
}

uint32_t BufferDataProducer::getData(uint8_t *data, uint32_t size)
{
    m_share.report(m_index);
    const size_t count = std::min<size_t>(size, m_data.size() - m_index);
    std::memcpy(data, m_data.data() + m_index, count);
    m_index += count;
    return static_cast<uint32_t>(count);
}

void SinkDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    m_sink.take(data, size);
    m_count += size;
    m_share.report(m_count);
}

BufferWriteMemory::BufferWriteMemory(uint32_t address, const std::vector<uint8_t> &data, const PhaseShare &share)
    : WriteMemory(address, static_cast<uint32_t>(data.size())), m_data(data), m_share(share), m_written(0)
{
}

void BufferWriteMemory::sendTo(Packetizer &packetizer)
{
    BufferDataProducer producer(m_data, m_share);
    CommandPacket request(kCommand_WriteMemory.tag, kCommandFlag_HasDataPhase, m_startAddress,
                          producer.getDataSize());
    if (!processResponse(request.sendCommandGetResponse(packetizer)))
    {
        return;
    }
    // The final response's status stands for the whole command.
    m_responseValues.pop_back();
    DataPacket dataPacket(&producer);
    processResponse(dataPacket.sendTo(packetizer, &m_written));
    m_share.report(m_written);
    m_responseDetails = format_string("Wrote %u of %u bytes.", m_written, producer.getDataSize());
}

std::vector<uint8_t> readSecureBootFile(const std::string &path, uint64_t maxBytes)
{
    std::vector<uint8_t> bytes = readImageFile(path, maxBytes);
    if (bytes.empty())
    {
        throw FlashFailure(kFlashExit_Error, "Error: the secure-boot file '" + path + "' holds no bytes to send");
    }
    if (bytes.size() > UINT32_MAX)
    {
        throw FlashFailure(kFlashExit_Error,
                           "Error: the secure-boot file '" + path + "' is larger than one receive-sb-file can announce");
    }
    return bytes;
}

BufferReceiveSbFile::BufferReceiveSbFile(const std::vector<uint8_t> &data, const PhaseShare &share)
    : ReceiveSbFile(std::string()), m_data(data), m_share(share), m_sent(0)
{
}

void BufferReceiveSbFile::sendTo(Packetizer &packetizer)
{
    BufferDataProducer producer(m_data, m_share);
    CommandPacket request(kCommand_ReceiveSbFile.tag, kCommandFlag_HasDataPhase, producer.getDataSize());
    if (!processResponse(request.sendCommandGetResponse(packetizer)))
    {
        return;
    }
    // The final response's status stands for the whole command.
    m_responseValues.pop_back();
    packetizer.setAbortEnabled(true);
    DataPacket dataPacket(&producer);
    processResponse(dataPacket.sendTo(packetizer, &m_sent));
    packetizer.setAbortEnabled(false);
    m_share.report(m_sent);
    m_responseDetails = format_string("Wrote %u of %u bytes.", m_sent, producer.getDataSize());
}

BufferReadMemory::BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share)
    : ReadMemory(address, byteCount), m_buffer(), m_sink(m_buffer), m_share(share), m_count(0)
{
    m_buffer.bytes.reserve(byteCount);
}

BufferReadMemory::BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share, ReadSink &sink)
    : ReadMemory(address, byteCount), m_buffer(), m_sink(sink), m_share(share), m_count(0)
{
}

void BufferReadMemory::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_ReadMemory.tag, 0, m_startAddress, m_byteCount);
    const uint8_t *response = request.sendCommandGetResponse(packetizer);
    if (!response)
    {
        processResponse(static_cast<const ReadMemoryResponsePacket *>(nullptr));
    }
    else
    {
        // Copied out before the data phase reuses the packetizer's buffer.
        const ReadMemoryResponsePacket packet = readPacketAs<ReadMemoryResponsePacket>(response);
        if (processResponse(&packet))
        {
            SinkDataConsumer collector(m_sink, m_share);
            // More than was asked for never reaches the comparison or the file.
            DataPacket::BoundedDataConsumer bounded(&collector, m_byteCount);
            DataPacket dataPacket(&bounded);
            uint32_t remaining = packet.dataByteCount;
            processResponse(dataPacket.receiveFrom(packetizer, &remaining));
            m_count = collector.count();
        }
    }
    recordReadCount(m_count, m_byteCount);
}
} // namespace navrixflash
