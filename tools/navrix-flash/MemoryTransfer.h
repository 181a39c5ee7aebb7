// write-memory and read-memory of bytes held in memory instead of files, each
// telling a progress listener how far its data phase has come.
#ifndef NAVRIX_FLASH_MEMORYTRANSFER_H
#define NAVRIX_FLASH_MEMORYTRANSFER_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/DataPacket.h"
#include "orvo/FirmwareImage.h"
#include "orvo/MemoryCommands.h"
#include "orvo/Progress.h"

namespace navrixflash
{
// Where a segment's bytes sit in the whole phase: progress is reported as
// `offset` + the segment's own bytes, of `total`.
struct PhaseShare
{
    orvo::ProgressListener *listener;
    uint64_t offset;
    uint64_t total;

    void report(uint64_t done) const
    {
        if (listener)
        {
            listener->onProgress(offset + done, total);
        }
    }
};

// Hands out a byte buffer in packets; reports the bytes handed out before each
// request, which by then the target has acknowledged.
class BufferDataProducer : public orvo::DataPacket::DataProducer
{
public:
    BufferDataProducer(const std::vector<uint8_t> &data, const PhaseShare &share);

    bool hasMoreData() const override { return m_index < m_data.size(); }
    uint32_t getDataSize() const override { return static_cast<uint32_t>(m_data.size()); }
    uint32_t getData(uint8_t *data, uint32_t size) override;

private:
    const std::vector<uint8_t> &m_data;
    size_t m_index;
    PhaseShare m_share;
};

// What a read hands its bytes to as they come; it may raise to end the read.
class ReadSink
{
public:
    virtual ~ReadSink() = default;
    virtual void take(const uint8_t *data, size_t size) = 0;
};

// Hands the bytes of a read on to a sink, then reports them: bytes reported are
// bytes the sink has taken.
class SinkDataConsumer : public orvo::DataPacket::DataConsumer
{
public:
    SinkDataConsumer(ReadSink &sink, const PhaseShare &share) : m_sink(sink), m_share(share), m_count(0) {}

    void processData(const uint8_t *data, uint32_t size) override;
    void finalize() override {}
    uint32_t count() const { return m_count; }

private:
    ReadSink &m_sink;
    PhaseShare m_share;
    uint32_t m_count;
};

class BufferWriteMemory : public orvo::WriteMemory
{
public:
    // `data` must outlive the command.
    BufferWriteMemory(uint32_t address, const std::vector<uint8_t> &data, const PhaseShare &share);

    void sendTo(orvo::Packetizer &packetizer) override;

    uint32_t getWrittenCount() const { return m_written; }

private:
    const std::vector<uint8_t> &m_data;
    PhaseShare m_share;
    uint32_t m_written;
};

// The bytes of the secure-boot file at `path`, sent as they are: the target checks
// what they say. Read as an image file is (a regular file, at most `maxBytes`); a
// file that holds no bytes, or more than receive-sb-file's byte count can announce,
// is refused with FlashFailure (status 1), before any target is asked.
std::vector<uint8_t> readSecureBootFile(const std::string &path, uint64_t maxBytes = orvo::kMaxImageFileBytes);

// receive-sb-file of a file's bytes held in memory; the target may refuse it at any
// packet, which ends the data phase with the bytes it had acknowledged.
class BufferReceiveSbFile : public orvo::ReceiveSbFile
{
public:
    // `data` must outlive the command.
    BufferReceiveSbFile(const std::vector<uint8_t> &data, const PhaseShare &share);

    void sendTo(orvo::Packetizer &packetizer) override;

    uint32_t getSentCount() const { return m_sent; }

private:
    const std::vector<uint8_t> &m_data;
    PhaseShare m_share;
    uint32_t m_sent;
};

class BufferReadMemory : public orvo::ReadMemory
{
public:
    // Keeps the bytes read (getData).
    BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share);
    // Hands them to `sink` as they come and keeps none; `sink` must outlive the command.
    BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share, ReadSink &sink);

    void sendTo(orvo::Packetizer &packetizer) override;

    const std::vector<uint8_t> &getData() const { return m_buffer.bytes; }
    // The bytes the data phase brought, kept or handed on.
    uint32_t getReadCount() const { return m_count; }

private:
    struct Buffer : ReadSink
    {
        std::vector<uint8_t> bytes;
        void take(const uint8_t *data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    };

    Buffer m_buffer;
    ReadSink &m_sink;
    PhaseShare m_share;
    uint32_t m_count;
};
} // namespace navrixflash

#endif
