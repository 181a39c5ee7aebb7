// The sources and sinks of a data phase's bytes: files, hex text, bytes held in
// memory, the hex dump on standard output, and a bound on what reaches another sink. They know nothing of
// packets; DataPacket moves their bytes.
#ifndef ORVO_DATASTREAMS_H
#define ORVO_DATASTREAMS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvo
{
// DataPacket derives from this, so the classes read DataPacket::FileDataProducer
// and so on wherever a data phase is in view.
struct DataStreams
{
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

    // Hands out bytes held elsewhere, as they are, without a copy; they must
    // outlive the producer.
    class BufferDataProducer : public DataProducer
    {
    public:
        BufferDataProducer(const uint8_t *data, uint32_t size) : m_data(data), m_size(size), m_index(0) {}

        bool hasMoreData() const override { return m_index < m_size; }
        uint32_t getDataSize() const override { return m_size; }
        uint32_t getData(uint8_t *data, uint32_t size) override;

    protected:
        const uint8_t *m_data;
        uint32_t m_size;
        uint32_t m_index;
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
        // The bytes the file took: what is held back is written out first, so the
        // count is never of bytes only buffered.
        uint32_t getStoredCount();
        const std::string &getFilePath() const { return m_filePath; }

    protected:
        FILE *m_filePointer;
        std::string m_filePath;
        bool m_hasWriteError;
        uint32_t m_stored;
        // errno of the first failed write.
        int m_error;

    private:
        // Writes out the bytes held back; after a failure it writes nothing more.
        void writePending();

        // Packets held back to go to the file in blocks: one system call per
        // packet would cost a fast transport as much as reading it.
        std::vector<uint8_t> m_pending;
    };

    // Keeps the bytes it is handed, in order.
    class BufferDataConsumer : public DataConsumer
    {
    public:
        // Room for `expected` bytes is made at once.
        explicit BufferDataConsumer(uint32_t expected = 0) : m_data() { m_data.reserve(expected); }
        void processData(const uint8_t *data, uint32_t size) override;
        void finalize() override {}
        const std::vector<uint8_t> &getData() const { return m_data; }

    protected:
        std::vector<uint8_t> m_data;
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
};
} // namespace orvo

#endif
