// Sending one command packet and reading its answer, and streaming a data phase
// between the target and a producer or consumer of bytes.
#ifndef ORVO_DATAPACKET_H
#define ORVO_DATAPACKET_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvo/Packetizer.h"
#include "orvo/Packets.h"
#include "orvo/Progress.h"

namespace orvo
{
class CommandPacket
{
public:
    enum
    {
        kMaxCommandArguments = 7
    };

    struct PacketWithArgs
    {
        void init(uint8_t tag, uint8_t flags, uint8_t numArguments)
        {
            m_header.tag = tag;
            m_header.flags = flags;
            m_header.reserved = 0;
            m_header.parameterCount = numArguments;
        }
        CommandPacketHeader m_header;
        uint32_t m_arguments[kMaxCommandArguments];
    };

    CommandPacket(uint8_t tag, uint8_t flags);
    CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1);
    CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2);
    CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2, uint32_t arg3);
    CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4);

    uint32_t getSize() const { return static_cast<uint32_t>(sizeof(CommandPacketHeader) + 4 * m_numArguments); }
    const uint8_t *getData() { return reinterpret_cast<const uint8_t *>(&m_packet.m_header); }

    // The response payload in the packetizer's buffer, or null. `wasAcknowledged`,
    // when given, tells whether the target took the command packet at all.
    const uint8_t *sendCommandGetResponse(Packetizer &packetizer, bool *wasAcknowledged = nullptr);

protected:
    uint32_t m_numArguments;
    PacketWithArgs m_packet;
};

class DataPacket
{
public:
    class DataProducer
    {
    public:
        virtual ~DataProducer() {}
        virtual bool hasMoreData() const = 0;
        virtual uint32_t getDataSize() const = 0;
        virtual uint32_t getData(uint8_t *data, uint32_t size) = 0;
        // True when the input ended before the size it announced.
        virtual bool endedEarly() const { return false; }
    };

    class FileDataProducer : public DataProducer
    {
    public:
        FileDataProducer() : m_filePointer(nullptr), m_fileSize(0), m_produced(0) {}
        ~FileDataProducer() override;
        FileDataProducer(const FileDataProducer &) = delete;
        FileDataProducer &operator=(const FileDataProducer &) = delete;

        // Opens the file; a size of 0 means the whole file. Refuses a size beyond
        // the file's length, so that no more is announced than the file holds.
        bool init(const std::string &filePath, uint32_t size);
        bool hasMoreData() const override;
        uint32_t getDataSize() const override { return m_fileSize; }
        uint32_t getData(uint8_t *data, uint32_t size) override;
        // True when a read of the file failed before its end.
        bool hasReadError() const;
        // True when the file reached its end before the announced size: it shrank
        // while it was being sent.
        bool endedEarly() const override;

    protected:
        FILE *m_filePointer;
        uint32_t m_fileSize;
        uint32_t m_produced;
    };

    class HexDataProducer : public DataProducer
    {
    public:
        HexDataProducer() : m_byteIndex(0), m_data() {}
        explicit HexDataProducer(const std::vector<uint8_t> &data) : m_byteIndex(0), m_data(data) {}

        uint32_t initFromString(const std::string &hexData);
        bool hasMoreData() const override { return m_byteIndex < m_data.size(); }
        uint32_t getDataSize() const override { return static_cast<uint32_t>(m_data.size()); }
        uint32_t getData(uint8_t *data, uint32_t size) override;

    protected:
        uint32_t m_byteIndex;
        std::vector<uint8_t> m_data;
    };

    class DataConsumer
    {
    public:
        virtual ~DataConsumer() {}
        virtual void processData(const uint8_t *data, uint32_t size) = 0;
        virtual void finalize() = 0;
    };

    class FileDataConsumer : public DataConsumer
    {
    public:
        FileDataConsumer() : m_filePointer(nullptr), m_filePath(), m_hasWriteError(false), m_stored(0), m_error(0) {}
        ~FileDataConsumer() override;
        FileDataConsumer(const FileDataConsumer &) = delete;
        FileDataConsumer &operator=(const FileDataConsumer &) = delete;

        // Creates or truncates the file; false when it cannot be opened at once,
        // as a FIFO without a reader cannot.
        bool init(const std::string &filePath);
        void processData(const uint8_t *data, uint32_t size) override;
        // Reports a failed write once, after the last bytes have gone to the file,
        // with the bytes the file holds.
        void finalize() override;
        bool hasWriteError() const { return m_hasWriteError; }
        // The bytes the file took: written through, never only buffered.
        uint32_t getStoredCount() const { return m_stored; }
        const std::string &getFilePath() const { return m_filePath; }

    protected:
        FILE *m_filePointer;
        std::string m_filePath;
        bool m_hasWriteError;
        uint32_t m_stored;
        // errno of the first failed write.
        int m_error;
    };

    // Prints the bytes as a hex dump of 16 per line straight to standard output.
    class StdOutDataConsumer : public DataConsumer
    {
    public:
        StdOutDataConsumer() : m_currentCount(1) {}
        void processData(const uint8_t *data, uint32_t size) override;
        void finalize() override;

    protected:
        uint32_t m_currentCount;
    };

    // Hands at most `limit` bytes on to another consumer and drops the rest with a
    // warning, so a target that sends more than the user asked for cannot make the
    // output longer than asked. Counts the bytes it handed on.
    class BoundedDataConsumer : public DataConsumer
    {
    public:
        BoundedDataConsumer(DataConsumer *consumer, uint32_t limit)
            : m_consumer(consumer), m_limit(limit), m_delivered(0), m_dropped(0)
        {
        }
        void processData(const uint8_t *data, uint32_t size) override;
        // Warns once about everything dropped, then finalizes the wrapped consumer.
        void finalize() override;
        uint32_t getDeliveredCount() const { return m_delivered; }

    protected:
        DataConsumer *m_consumer;
        uint32_t m_limit;
        uint32_t m_delivered;
        uint32_t m_dropped;
    };

    // The phase reports to `progress`, when given, the bytes acknowledged or received
    // so far of its total, and clears it before it logs anything and when it ends.
    explicit DataPacket(DataProducer *dataProducer, ProgressListener *progress = nullptr);
    explicit DataPacket(DataConsumer *dataConsumer, ProgressListener *progress = nullptr);

    // Outgoing phase: `bytesWritten` receives the bytes the target acknowledged.
    const uint8_t *sendTo(Packetizer &packetizer, uint32_t *bytesWritten);
    // Incoming phase: `byteCount` holds the bytes expected on entry and those not
    // received on return.
    const uint8_t *receiveFrom(Packetizer &packetizer, uint32_t *byteCount);

protected:
    DataProducer *m_producer;
    DataConsumer *m_consumer;
    uint8_t m_packet[Packetizer::kMaxPacketSize];

private:
    void reportProgress(uint64_t done, uint64_t total) const;
    void clearProgress() const;

    ProgressListener *m_progress; // null for none
};

// The receiving end of a read command: the output file when one is named, else
// the hex dump, and the count of bytes that really reached it.
class IncomingDataSink
{
public:
    // The data phase reports to `progress`, when given.
    explicit IncomingDataSink(ProgressListener *progress = nullptr)
        : m_consumer(), m_fileConsumer(nullptr), m_delivered(0), m_progress(progress)
    {
    }

    // Creates the output file at once, so it exists even when the target then
    // refuses the read; false (after the consumer's error line) when it cannot.
    bool init(const std::string &outputFile);
    // Runs the incoming phase of the `announced` bytes, handing at most `requested`
    // of them on; returns the final response.
    const uint8_t *receive(Packetizer &packetizer, uint32_t announced, uint32_t requested);

    // The whole read sequence: sends `request`, hands its response (null included)
    // to `accept`, and once that takes it runs the data phase of the announced bytes
    // and hands the final response to `finish`.
    template <typename ResponseT, typename Accept, typename Finish>
    void exchange(Packetizer &packetizer, CommandPacket &request, uint32_t requested, Accept accept, Finish finish)
    {
        const uint8_t *response = request.sendCommandGetResponse(packetizer);
        if (!response)
        {
            accept(static_cast<const ResponseT *>(nullptr));
            return;
        }
        // Copied out before the data phase reuses the packetizer's buffer.
        const ResponseT packet = readPacketAs<ResponseT>(response);
        if (accept(&packet))
        {
            finish(receive(packetizer, packet.dataByteCount, requested));
        }
    }

    // The bytes that reached the output: for a file, those it took.
    uint32_t getDeliveredCount() const { return m_delivered; }
    // True when bytes could not be written to the output file.
    bool hasWriteError() const;

private:
    std::unique_ptr<DataPacket::DataConsumer> m_consumer;
    // The same consumer when it is a file, else null.
    const DataPacket::FileDataConsumer *m_fileConsumer;
    uint32_t m_delivered;
    ProgressListener *m_progress;
};
} // namespace orvo

#endif
