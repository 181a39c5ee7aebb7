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

// Collects the bytes of a read into a buffer.
class BufferDataConsumer : public orvo::DataPacket::DataConsumer
{
public:
    BufferDataConsumer(std::vector<uint8_t> &data, const PhaseShare &share) : m_data(data), m_share(share) {}

    void processData(const uint8_t *data, uint32_t size) override;
    void finalize() override {}

private:
    std::vector<uint8_t> &m_data;
    PhaseShare m_share;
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
    BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share);

    void sendTo(orvo::Packetizer &packetizer) override;

    const std::vector<uint8_t> &getData() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
    PhaseShare m_share;
};
} // namespace navrixflash

#endif
