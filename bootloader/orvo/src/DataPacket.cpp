#include "orvo/DataPacket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cassert>
#include <cstring>

#include "orvo/Logging.h"
#include "orvo/Peripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
uint8_t hexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
    {
        return static_cast<uint8_t>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f')
    {
        return static_cast<uint8_t>(digit - 'a' + 10);
    }
    return static_cast<uint8_t>(digit - 'A' + 10);
}

// Opens an output file for writing raw bytes without waiting: a FIFO that nobody
// reads would block the open for ever. Once open, writes block as usual.
FILE *openOutputFile(const std::string &filePath)
{
    const int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE *file = (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) ? fdopen(fd, "wb") : nullptr;
    if (!file)
    {
        close(fd);
        return nullptr;
    }
    // Unbuffered, so that each write's count is what the file took: a full disk
    // shows at the packet it happens, not as bytes counted that never arrived.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// False for a file of the proc file system, which reports a length of 0 whatever
// it holds: its length is known only by reading it.
bool hasKnownLength(const std::string &filePath)
{
    const long kProcSuperMagic = 0x9fa0;
    struct statfs info;
    return statfs(filePath.c_str(), &info) != 0 || static_cast<long>(info.f_type) != kProcSuperMagic;
}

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
        return nullptr;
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

//
// FileDataProducer
//

DataPacket::FileDataProducer::~FileDataProducer()
{
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
}

bool DataPacket::FileDataProducer::init(const std::string &filePath, uint32_t size)
{
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
    m_filePointer = nullptr;
    // Only a regular file has a length to announce; a pipe or a directory would be
    // announced as 0 bytes and "written" successfully, and a FIFO could block the open.
    struct stat info;
    if (stat(filePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        Log::error("Error: cannot open input data file '%s'\n", filePath.c_str());
        return false;
    }
    if (size == 0 && static_cast<uint64_t>(info.st_size) > UINT32_MAX)
    {
        Log::error("Error: input data file '%s' is larger than 4 GiB\n", filePath.c_str());
        return false;
    }
    if (size > static_cast<uint64_t>(info.st_size) && hasKnownLength(filePath))
    {
        Log::error("Error: input data file '%s' holds %llu bytes, fewer than the %u to write\n", filePath.c_str(),
                   static_cast<unsigned long long>(info.st_size), size);
        return false;
    }
    m_filePointer = std::fopen(filePath.c_str(), "rb");
    if (!m_filePointer)
    {
        Log::error("Error: cannot open input data file '%s'\n", filePath.c_str());
        return false;
    }
    m_fileSize = (size != 0) ? size : static_cast<uint32_t>(info.st_size);
    m_produced = 0;
    Log::info("Preparing to send %d (0x%x) bytes to the target.\n", static_cast<int>(m_fileSize),
              static_cast<unsigned int>(m_fileSize));
    return true;
}

bool DataPacket::FileDataProducer::hasMoreData() const
{
    return m_fileSize != 0 && m_filePointer && !std::feof(m_filePointer);
}

bool DataPacket::FileDataProducer::hasReadError() const
{
    return m_filePointer && std::ferror(m_filePointer);
}

uint32_t DataPacket::FileDataProducer::getData(uint8_t *data, uint32_t size)
{
    assert(data);
    if (size == 0 || !hasMoreData())
    {
        return 0;
    }
    const uint32_t count = static_cast<uint32_t>(std::fread(data, 1, size, m_filePointer));
    m_produced += count;
    return count;
}

bool DataPacket::FileDataProducer::endedEarly() const
{
    return m_filePointer && std::feof(m_filePointer) && m_produced < m_fileSize;
}

//
// HexDataProducer
//

uint32_t DataPacket::HexDataProducer::initFromString(const std::string &hexData)
{
    const std::string digits = utils::string_hex(hexData);
    m_data.clear();
    m_byteIndex = 0;
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        uint8_t byte = hexDigitValue(digits[i]);
        if (i + 1 < digits.size())
        {
            byte = static_cast<uint8_t>((byte << 4) | hexDigitValue(digits[i + 1]));
        }
        m_data.push_back(byte);
    }
    return static_cast<uint32_t>(m_data.size());
}

uint32_t DataPacket::HexDataProducer::getData(uint8_t *data, uint32_t size)
{
    assert(data);
    if (!hasMoreData())
    {
        return 0;
    }
    const uint32_t count = std::min(size, static_cast<uint32_t>(m_data.size()) - m_byteIndex);
    std::memcpy(data, m_data.data() + m_byteIndex, count);
    m_byteIndex += count;
    return count;
}

//
// FileDataConsumer
//

DataPacket::FileDataConsumer::~FileDataConsumer()
{
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
}

bool DataPacket::FileDataConsumer::init(const std::string &filePath)
{
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
    m_filePointer = openOutputFile(filePath);
    if (!m_filePointer)
    {
        Log::error("Error: cannot open output data file '%s'\n", filePath.c_str());
        return false;
    }
    m_filePath = filePath;
    m_hasWriteError = false;
    m_stored = 0;
    m_error = 0;
    return true;
}

void DataPacket::FileDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    assert(data);
    // After a failed write nothing more is written: the file holds a prefix of the
    // data, and its length says how much.
    if (!m_filePointer || m_hasWriteError)
    {
        return;
    }
    errno = 0;
    const size_t written = std::fwrite(data, 1, size, m_filePointer);
    m_stored += static_cast<uint32_t>(written);
    if (written != size)
    {
        m_hasWriteError = true;
        m_error = errno;
    }
}

void DataPacket::FileDataConsumer::finalize()
{
    if (m_filePointer && !m_hasWriteError && std::fflush(m_filePointer) != 0)
    {
        m_hasWriteError = true;
        m_error = errno;
    }
    if (m_hasWriteError)
    {
        Log::error("Error: cannot write output data file '%s': %s; it holds %u bytes\n", m_filePath.c_str(),
                   m_error != 0 ? std::strerror(m_error) : "write failed", m_stored);
    }
}

//
// StdOutDataConsumer
//

void DataPacket::StdOutDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    assert(data);
    for (uint32_t i = 0; i < size; ++i)
    {
        std::printf("%02x", data[i]);
        std::fputs((m_currentCount % 16 == 0) ? "\n" : " ", stdout);
        ++m_currentCount;
    }
}

void DataPacket::StdOutDataConsumer::finalize()
{
    if ((m_currentCount - 1) % 16 != 0)
    {
        std::fputs("\n", stdout);
    }
}

//
// BoundedDataConsumer
//

void DataPacket::BoundedDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    const uint32_t accepted = std::min(size, m_limit - m_delivered);
    if (accepted != 0)
    {
        m_consumer->processData(data, accepted);
        m_delivered += accepted;
    }
    m_dropped += size - accepted;
}

void DataPacket::BoundedDataConsumer::finalize()
{
    if (m_dropped != 0)
    {
        Log::warning("Warning: target sent %d bytes more than the %d requested; dropped them\n",
                     static_cast<int>(m_dropped), static_cast<int>(m_limit));
    }
    m_consumer->finalize();
}
bool IncomingDataSink::init(const std::string &outputFile)
{
    if (outputFile.empty())
    {
        m_consumer.reset(new DataPacket::StdOutDataConsumer());
        return true;
    }
    std::unique_ptr<DataPacket::FileDataConsumer> fileConsumer(new DataPacket::FileDataConsumer());
    if (!fileConsumer->init(outputFile))
    {
        return false;
    }
    m_fileConsumer = fileConsumer.get();
    m_consumer = std::move(fileConsumer);
    return true;
}

const uint8_t *IncomingDataSink::receive(Packetizer &packetizer, uint32_t announced, uint32_t requested)
{
    // The whole announcement is read off the link, but never more than the user
    // asked for reaches the output.
    DataPacket::BoundedDataConsumer bounded(m_consumer.get(), requested);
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
