#include "orvo/DataPacket.h"

#include <algorithm>
#include <cassert>

#include "orvo/Logging.h"
#include "orvo/Peripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// The final response that closes a data phase; null when none arrived.
const uint8_t *readFinalResponse(Packetizer &packetizer)
{
    uint8_t *response = nullptr;
    uint32_t length = 0;
    if (packetizer.readPacket(&response, &length, kPacketType_Command) != kStatus_Success)
    {
        return nullptr;
    }
    return response;
}
} // namespace

//
// CommandPacket
//

CommandPacket::CommandPacket(uint8_t tag, uint8_t flags) : m_numArguments(0), m_packet()
{
    m_packet.init(tag, flags, 0);
}

CommandPacket::CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1) : m_numArguments(1), m_packet()
{
    // The count is kept in m_numArguments and passed to init as well; both must match the number
    // of arguments stored, so change them together.
    m_packet.init(tag, flags, 1);
    m_packet.m_arguments[0] = arg1;
}

CommandPacket::CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2)
    : m_numArguments(2), m_packet()
{
    m_packet.init(tag, flags, 2);
    m_packet.m_arguments[0] = arg1;
    m_packet.m_arguments[1] = arg2;
}

CommandPacket::CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2, uint32_t arg3)
    : m_numArguments(3), m_packet()
{
    m_packet.init(tag, flags, 3);
    m_packet.m_arguments[0] = arg1;
    m_packet.m_arguments[1] = arg2;
    m_packet.m_arguments[2] = arg3;
}

CommandPacket::CommandPacket(uint8_t tag, uint8_t flags, uint32_t arg1, uint32_t arg2, uint32_t arg3,
                             uint32_t arg4)
    : m_numArguments(4), m_packet()
{
    m_packet.init(tag, flags, 4);
    m_packet.m_arguments[0] = arg1;
    m_packet.m_arguments[1] = arg2;
    m_packet.m_arguments[2] = arg3;
    m_packet.m_arguments[3] = arg4;
}

// Null means either that the request could not be written or that no command packet came back;
// wasAcknowledged, if given, tells the two apart. The returned bytes lie in the packetizer's
// buffer and are not the caller's to free.
const uint8_t *CommandPacket::sendCommandGetResponse(Packetizer &packetizer, bool *wasAcknowledged)
{
    status_t status = packetizer.writePacket(getData(), getSize(), kPacketType_Command);
    if (wasAcknowledged)
    {
        *wasAcknowledged = (status == kStatus_Success);
    }
    if (status != kStatus_Success)
    {
        Log::error("sendCommandGetResponse.writePacket error %d.\n", status);
        return nullptr;
    }

    uint8_t *response = nullptr;
    uint32_t length = 0;
    status = packetizer.readPacket(&response, &length, kPacketType_Command);
    if (status != kStatus_Success)
    {
        Log::error("sendCommandGetResponse.readPacket error %d.\n", status);
        return nullptr;
    }
    return response;
}

//
// DataPacket
//

DataPacket::DataPacket(DataProducer *dataProducer, ProgressListener *progress)
    : m_producer(dataProducer), m_consumer(nullptr), m_packet(), m_progress(progress)
{
    assert(dataProducer);
}

DataPacket::DataPacket(DataConsumer *dataConsumer, ProgressListener *progress)
    : m_producer(nullptr), m_consumer(dataConsumer), m_packet(), m_progress(progress)
{
    assert(dataConsumer);
}

void DataPacket::reportProgress(uint64_t done, uint64_t total) const
{
    if (m_progress)
    {
        m_progress->onProgress(done, total);
    }
}

void DataPacket::clearProgress() const
{
    if (m_progress)
    {
        m_progress->clear();
    }
}

const uint8_t *DataPacket::sendTo(Packetizer &packetizer, uint32_t *bytesWritten)
{
    assert(m_producer && bytesWritten);
    *bytesWritten = 0;
    try
    {
        return sendData(packetizer, bytesWritten);
    }
    catch (const LinkLostError &)
    {
        throw;
    }
    catch (...)
    {
        // The run stops in mid phase (a signal): a target that can be told so is
        // not left waiting for the rest.
        packetizer.abandonDataPhase();
        throw;
    }
}

const uint8_t *DataPacket::sendData(Packetizer &packetizer, uint32_t *bytesWritten)
{
    const uint32_t total = m_producer->getDataSize();
    reportProgress(0, total);
    while (m_producer->hasMoreData() && *bytesWritten < m_producer->getDataSize())
    {
        const uint32_t chunkSize =
            std::min(static_cast<uint32_t>(sizeof(m_packet)), m_producer->getDataSize() - *bytesWritten);
        const uint32_t count = m_producer->getData(m_packet, chunkSize);
        if (count == 0)
        {
            // Nothing came although the producer still claims data: a read error.
            // Trying again would only repeat it.
            if (m_producer->hasMoreData())
            {
                clearProgress();
                Log::error("Error: cannot read input data file\n");
                packetizer.abandonDataPhase();
            }
            break;
        }

        const status_t status = packetizer.writePacket(m_packet, count, kPacketType_Data);
        if (status != kStatus_Success)
        {
            clearProgress();
            Log::error("Data phase write aborted by status 0x%x %s\n", static_cast<unsigned int>(status),
                       statusMessage(status).c_str());
            break;
        }
        *bytesWritten += count;
        reportProgress(*bytesWritten, total);
    }
    clearProgress();
    if (m_producer->endedEarly())
    {
        // The target still waits for the bytes announced and will not answer until
        // the packet time-out; the cause is known now.
        Log::error("Error: input ended early, after %u bytes\n", *bytesWritten);
        if (!packetizer.abandonDataPhase())
        {
            return nullptr;
        }
    }

    // The final response carries the target's verdict, also after an abort.
    return readFinalResponse(packetizer);
}

const uint8_t *DataPacket::receiveFrom(Packetizer &packetizer, uint32_t *byteCount)
{
    assert(m_consumer && byteCount);
    const uint32_t total = *byteCount;
    reportProgress(0, total);
    while (*byteCount != 0)
    {
        uint8_t *data = nullptr;
        uint32_t length = 0;
        if (packetizer.readPacket(&data, &length, kPacketType_Data) != kStatus_Success)
        {
            clearProgress();
            Log::info("Read data packet error. Sending ACK.\n");
            m_consumer->finalize();
            packetizer.sync();
            return nullptr;
        }
        if (length == 0)
        {
            clearProgress();
            Log::info("Data phase aborted by sender\n");
            break;
        }

        const uint32_t accepted = std::min(length, *byteCount);
        if (accepted < length)
        {
            clearProgress();
            Log::warning("Warning: target sent %d bytes more than announced; dropped them\n",
                         static_cast<int>(length - accepted));
        }
        m_consumer->processData(data, accepted);
        *byteCount -= accepted;
        reportProgress(total - *byteCount, total);
    }
    // The consumer may still have something to say.
    clearProgress();

    m_consumer->finalize();
    return readFinalResponse(packetizer);
}

bool IncomingDataSink::init(const std::string &outputFile)
{
    if (outputFile.empty())
    {
        m_owned.reset(new DataPacket::StdOutDataConsumer());
        m_consumer = m_owned.get();
        return true;
    }
    std::unique_ptr<DataPacket::FileDataConsumer> fileConsumer(new DataPacket::FileDataConsumer());
    if (!fileConsumer->init(outputFile))
    {
        return false;
    }
    m_fileConsumer = fileConsumer.get();
    m_owned = std::move(fileConsumer);
    m_consumer = m_owned.get();
    return true;
}

const uint8_t *IncomingDataSink::receive(Packetizer &packetizer, uint32_t announced, uint32_t requested)
{
    // The whole announcement is read off the link, but never more than the user
    // asked for reaches the output.
    assert(m_consumer);
    DataPacket::BoundedDataConsumer bounded(m_consumer, requested);
    DataPacket dataPacket(&bounded, m_progress);
    uint32_t remaining = announced;
    const uint8_t *finalResponse = nullptr;
    try
    {
        finalResponse = dataPacket.receiveFrom(packetizer, &remaining);
    }
    catch (const LinkLostError &e)
    {
        // The target went away mid-read: the file keeps what came, and the message
        // says how much that is.
        if (!m_fileConsumer)
        {
            throw;
        }
        std::string message = e.what();
        while (!message.empty() && message.back() == '\n')
        {
            message.pop_back();
        }
        throw LinkLostError(format_string("%s\nThe output file '%s' holds the first %u bytes read.\n", message.c_str(),
                                          m_fileConsumer->getFilePath().c_str(), m_fileConsumer->getStoredCount()));
    }
    // A file counts only the bytes it took.
    m_delivered = m_fileConsumer ? m_fileConsumer->getStoredCount() : bounded.getDeliveredCount();
    return finalResponse;
}

bool IncomingDataSink::hasWriteError() const
{
    return m_fileConsumer && m_fileConsumer->hasWriteError();
}
} // namespace orvo
