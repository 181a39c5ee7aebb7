// Sending one command packet and reading its answer, and streaming a data phase
// between the target and a producer or consumer of bytes.
#ifndef ORVO_DATAPACKET_H
#define ORVO_DATAPACKET_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvo/DataStreams.h"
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

// The producers and consumers a phase moves bytes from and to are DataStreams'
// (DataPacket::FileDataProducer and so on).
class DataPacket : public DataStreams
{
public:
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
    // The outgoing phase itself; sendTo abandons it when it throws.
    const uint8_t *sendData(Packetizer &packetizer, uint32_t *bytesWritten);
    void reportProgress(uint64_t done, uint64_t total) const;
    void clearProgress() const;

    ProgressListener *m_progress; // null for none
};

// The receiving end of a read command: the output file when one is named, else
// the hex dump, or a consumer the caller brings; and the count of bytes that
// really reached it.
class IncomingDataSink
{
public:
    // The data phase reports to `progress`, when given.
    explicit IncomingDataSink(ProgressListener *progress = nullptr)
        : m_owned(), m_consumer(nullptr), m_fileConsumer(nullptr), m_delivered(0), m_progress(progress)
    {
    }

    // Creates the output file at once, so it exists even when the target then
    // refuses the read; false (after the consumer's error line) when it cannot.
    bool init(const std::string &outputFile);
    // Hands the bytes to `consumer`, which the caller keeps.
    void init(DataPacket::DataConsumer &consumer) { m_consumer = &consumer; }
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
    // The file or the hex dump, when the sink made the consumer itself.
    std::unique_ptr<DataPacket::DataConsumer> m_owned;
    DataPacket::DataConsumer *m_consumer;
    // The same consumer when it is a file, else null.
    DataPacket::FileDataConsumer *m_fileConsumer;
    uint32_t m_delivered;
    ProgressListener *m_progress;
};
} // namespace orvo

#endif
