#include "MemoryTransfer.h"

#include <algorithm>

#include "FlashPlan.h"

using namespace orvo;

namespace navrixflash
{
void ShareProgress::onProgress(uint64_t done, uint64_t total)
{
    (void)total;
    if (m_share.listener)
    {
        m_share.listener->onProgress(m_share.offset + std::min(done, m_size), m_share.total);
    }
}

void ShareProgress::clear()
{
    if (m_share.listener)
    {
        m_share.listener->clear();
    }
}

OutgoingBytes::OutgoingBytes(const std::vector<uint8_t> &data, const PhaseShare &share)
    : producer(data.data(), static_cast<uint32_t>(data.size())), progress(share, data.size())
{
}

IncomingBytes::IncomingBytes(uint32_t byteCount, const PhaseShare &share, ReadSink *sink)
    : kept(sink ? 0 : byteCount), streamed(sink ? new SinkDataConsumer(*sink) : nullptr), progress(share, byteCount)
{
}

DataStreams::DataConsumer &IncomingBytes::consumer()
{
    if (streamed)
    {
        return *streamed;
    }
    return kept;
}

BufferWriteMemory::BufferWriteMemory(uint32_t address, const std::vector<uint8_t> &data, const PhaseShare &share)
    : OutgoingBytes(data, share), WriteMemory(address, producer)
{
    setProgressListener(&progress);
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
    : OutgoingBytes(data, share), ReceiveSbFile(producer)
{
    setProgressListener(&progress);
}

BufferReadMemory::BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share)
    : IncomingBytes(byteCount, share, nullptr), ReadMemory(address, byteCount, consumer())
{
    setProgressListener(&progress);
}

BufferReadMemory::BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share, ReadSink &sink)
    : IncomingBytes(byteCount, share, &sink), ReadMemory(address, byteCount, consumer())
{
    setProgressListener(&progress);
}
} // namespace navrixflash
