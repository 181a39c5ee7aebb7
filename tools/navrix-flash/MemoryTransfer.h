// The library's write-memory, read-memory and receive-sb-file bound to bytes held
// in memory or to a streamed sink, each reporting its data phase as its share of
// a whole phase of several segments. The exchanges themselves are the library's.
#ifndef NAVRIX_FLASH_MEMORYTRANSFER_H
#define NAVRIX_FLASH_MEMORYTRANSFER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvo/DataStreams.h"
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
};

// Turns a command's report of its own data phase into the whole phase's. A
// segment never counts beyond its own `size`: a target that sends more than was
// asked for moves none of the excess on.
class ShareProgress : public orvo::ProgressListener
{
public:
    ShareProgress(const PhaseShare &share, uint64_t size) : m_share(share), m_size(size) {}

    void onProgress(uint64_t done, uint64_t total) override;
    void clear() override;

private:
    PhaseShare m_share;
    uint64_t m_size;
};

// What a read hands its bytes to as they come; it may raise to end the read.
class ReadSink
{
public:
    virtual ~ReadSink() = default;
    virtual void take(const uint8_t *data, size_t size) = 0;
};

// Hands the bytes of a read on to a sink.
class SinkDataConsumer : public orvo::DataStreams::DataConsumer
{
public:
    explicit SinkDataConsumer(ReadSink &sink) : m_sink(sink) {}

    void processData(const uint8_t *data, uint32_t size) override { m_sink.take(data, size); }
    void finalize() override {}

private:
    ReadSink &m_sink;
};

// The bytes and the progress of one of the commands below. A base of the
// command, listed before it, so that they are built before the command that is
// handed them.
struct OutgoingBytes
{
    OutgoingBytes(const std::vector<uint8_t> &data, const PhaseShare &share);

    orvo::DataStreams::BufferDataProducer producer;
    ShareProgress progress;
};

struct IncomingBytes
{
    // Into `sink` when one is given, else kept.
    IncomingBytes(uint32_t byteCount, const PhaseShare &share, ReadSink *sink);
    orvo::DataStreams::DataConsumer &consumer();

    orvo::DataStreams::BufferDataConsumer kept;
    std::unique_ptr<SinkDataConsumer> streamed;
    ShareProgress progress;
};

// write-memory of bytes held in memory.
class BufferWriteMemory : private OutgoingBytes, public orvo::WriteMemory
{
public:
    // `data` must outlive the command.
    BufferWriteMemory(uint32_t address, const std::vector<uint8_t> &data, const PhaseShare &share);

    // The bytes the target acknowledged.
    uint32_t getWrittenCount() const { return getMovedCount(); }
};

// The bytes of the secure-boot file at `path`, sent as they are: the target checks
// what they say. Read as an image file is (a regular file, at most `maxBytes`); a
// file that holds no bytes, or more than receive-sb-file's byte count can announce,
// is refused with FlashFailure (status 1), before any target is asked.
std::vector<uint8_t> readSecureBootFile(const std::string &path, uint64_t maxBytes = orvo::kMaxImageFileBytes);

// receive-sb-file of a file's bytes held in memory; the target may refuse it at any
// packet, which ends the data phase with the bytes it had acknowledged.
class BufferReceiveSbFile : private OutgoingBytes, public orvo::ReceiveSbFile
{
public:
    // `data` must outlive the command.
    BufferReceiveSbFile(const std::vector<uint8_t> &data, const PhaseShare &share);

    // The bytes the target acknowledged.
    uint32_t getSentCount() const { return getMovedCount(); }
};

// read-memory into memory or, as the bytes come, into a sink.
class BufferReadMemory : private IncomingBytes, public orvo::ReadMemory
{
public:
    // Keeps the bytes read (getData).
    BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share);
    // Hands them to `sink` as they come and keeps none; `sink` must outlive the command.
    BufferReadMemory(uint32_t address, uint32_t byteCount, const PhaseShare &share, ReadSink &sink);

    const std::vector<uint8_t> &getData() const { return kept.getData(); }
    // The bytes the data phase brought, kept or handed on.
    uint32_t getReadCount() const { return getMovedCount(); }
};
} // namespace navrixflash

#endif
