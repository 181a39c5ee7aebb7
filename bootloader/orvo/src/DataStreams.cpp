#include "orvo/DataStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "orvo/Logging.h"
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

const size_t kFileReadAhead = 64 * 1024;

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
    // Unbuffered by stdio, so that each write's count is what the file took: the
    // consumer holds blocks back itself and counts a full disk exactly, never
    // bytes counted that never arrived.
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
} // namespace

//
// FileDataProducer
//

DataStreams::FileDataProducer::~FileDataProducer()
{
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
}

bool DataStreams::FileDataProducer::init(const std::string &filePath, uint32_t size)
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
    // A data phase takes 32 bytes a packet; read ahead in large blocks, so that a
    // megabyte costs a few system reads, not one per page.
    std::setvbuf(m_filePointer, nullptr, _IOFBF, kFileReadAhead);
    m_fileSize = (size != 0) ? size : static_cast<uint32_t>(info.st_size);
    m_produced = 0;
    Log::info("Preparing to send %d (0x%x) bytes to the target.\n", static_cast<int>(m_fileSize),
              static_cast<unsigned int>(m_fileSize));
    return true;
}

bool DataStreams::FileDataProducer::hasMoreData() const
{
    return m_fileSize != 0 && m_filePointer && !std::feof(m_filePointer);
}

bool DataStreams::FileDataProducer::hasReadError() const
{
    return m_filePointer && std::ferror(m_filePointer);
}

uint32_t DataStreams::FileDataProducer::getData(uint8_t *data, uint32_t size)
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

bool DataStreams::FileDataProducer::endedEarly() const
{
    return m_filePointer && std::feof(m_filePointer) && m_produced < m_fileSize;
}

//
// HexDataProducer
//

uint32_t DataStreams::HexDataProducer::initFromString(const std::string &hexData)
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

uint32_t DataStreams::HexDataProducer::getData(uint8_t *data, uint32_t size)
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
// BufferDataProducer
//

uint32_t DataStreams::BufferDataProducer::getData(uint8_t *data, uint32_t size)
{
    assert(data);
    const uint32_t count = std::min(size, m_size - m_index);
    if (count != 0)
    {
        std::memcpy(data, m_data + m_index, count);
    }
    m_index += count;
    return count;
}

//
// FileDataConsumer
//

namespace
{
// A file system's usual block: one write per block, whatever the packet size.
const size_t kBlockSize = 4096;
} // namespace

DataStreams::FileDataConsumer::~FileDataConsumer()
{
    writePending();
    if (m_filePointer)
    {
        std::fclose(m_filePointer);
    }
}

bool DataStreams::FileDataConsumer::init(const std::string &filePath)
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
    m_pending.clear();
    m_pending.reserve(kBlockSize);
    return true;
}

void DataStreams::FileDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    assert(data);
    // After a failed write nothing more is written: the file holds a prefix of the
    // data, and its length says how much.
    if (!m_filePointer || m_hasWriteError)
    {
        return;
    }
    m_pending.insert(m_pending.end(), data, data + size);
    if (m_pending.size() >= kBlockSize)
    {
        writePending();
    }
}

void DataStreams::FileDataConsumer::writePending()
{
    if (m_pending.empty() || !m_filePointer || m_hasWriteError)
    {
        m_pending.clear();
        return;
    }
    errno = 0;
    const size_t written = std::fwrite(m_pending.data(), 1, m_pending.size(), m_filePointer);
    m_stored += static_cast<uint32_t>(written);
    if (written != m_pending.size())
    {
        m_hasWriteError = true;
        m_error = errno;
    }
    m_pending.clear();
}

uint32_t DataStreams::FileDataConsumer::getStoredCount()
{
    writePending();
    return m_stored;
}

void DataStreams::FileDataConsumer::finalize()
{
    writePending();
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
// BufferDataConsumer
//

void DataStreams::BufferDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    assert(data);
    m_data.insert(m_data.end(), data, data + size);
}

//
// StdOutDataConsumer
//

void DataStreams::StdOutDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    assert(data);
    for (uint32_t i = 0; i < size; ++i)
    {
        std::printf("%02x", data[i]);
        std::fputs((m_currentCount % 16 == 0) ? "\n" : " ", stdout);
        ++m_currentCount;
    }
}

void DataStreams::StdOutDataConsumer::finalize()
{
    if ((m_currentCount - 1) % 16 != 0)
    {
        std::fputs("\n", stdout);
    }
}

//
// BoundedDataConsumer
//

void DataStreams::BoundedDataConsumer::processData(const uint8_t *data, uint32_t size)
{
    const uint32_t accepted = std::min(size, m_limit - m_delivered);
    if (accepted != 0)
    {
        m_consumer->processData(data, accepted);
        m_delivered += accepted;
    }
    m_dropped += size - accepted;
}

void DataStreams::BoundedDataConsumer::finalize()
{
    if (m_dropped != 0)
    {
        Log::warning("Warning: target sent %d bytes more than the %d requested; dropped them\n",
                     static_cast<int>(m_dropped), static_cast<int>(m_limit));
    }
    m_consumer->finalize();
}
} // namespace orvo
