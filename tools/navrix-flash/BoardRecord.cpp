#include "BoardRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orvo/utils.h"


namespace navrixflash
{
namespace
{
Json::Value textOrNull(const std::string &text)
{
    return text.empty() ? Json::Value(Json::nullValue) : Json::Value(text);
}

const char *serialStateWord(SerialNumberState state)
{
    return state == SerialNumberState::Programmed ? "programmed" : "spent";
}

Json::Value stagesValue(const std::vector<StageRecord> &stages)
{
    Json::Value list(Json::arrayValue);
    for (const StageRecord &stage : stages)
    {
        Json::Value value(Json::objectValue);
        value["stage"] = stage.name;
        value["done"] = stage.done;
        value["seconds"] = stage.seconds;
        value["bytes"] = Json::UInt64(stage.bytes);
        list.append(value);
    }
    return list;
}

// The board log's lock among the processes appending to it, held while it lives. A
// file system that has no locks still gets the record, unlocked: a record lost
// would be worse than the empty line a race could leave.
class AppendLock
{
public:
    explicit AppendLock(int fd) : m_fd(fd)
    {
        int result;
        while ((result = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        m_locked = result == 0;
    }
    ~AppendLock()
    {
        if (m_locked)
        {
            ::flock(m_fd, LOCK_UN);
        }
    }
    AppendLock(const AppendLock &) = delete;
    AppendLock &operator=(const AppendLock &) = delete;

private:
    int m_fd;
    bool m_locked = false;
};

// Printable ASCII but the quote and the backslash: what a record writes unescaped.
bool writtenAsItself(const std::string &text)
{
    for (char c : text)
    {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
        {
            return false;
        }
    }
    return true;
}

ssize_t systemWrite(int fd, const void *bytes, size_t count)
{
    ssize_t n;
    while ((n = ::write(fd, bytes, count)) < 0 && errno == EINTR)
    {
    }
    return n;
}
} // namespace

std::string BoardRecord::toJsonLine() const
{
    Json::Value value(Json::objectValue);
    value["time"] = time;
    value["host"] = host;
    value["port"] = textOrNull(port);
    if (usbVendorProduct.empty())
    {
        value["usb"] = Json::Value(Json::nullValue);
    }
    else
    {
        value["usb"]["vendorProduct"] = usbVendorProduct;
        value["usb"]["serialNumber"] = textOrNull(usbSerialNumber);
    }
    value["uniqueId"] = textOrNull(uniqueId);
    value["version"] = textOrNull(version);
    if (imageFile.empty())
    {
        value["image"] = Json::Value(Json::nullValue);
    }
    else
    {
        value["image"]["file"] = imageFile;
        value["image"]["size"] = Json::UInt64(imageSize);
        value["image"]["sha256"] = imageSha256;
    }
    value["serialNumber"] = hasSerialNumber ? Json::Value(serialNumber) : Json::Value(Json::nullValue);
    value["serialNumberState"] =
        hasSerialNumber ? Json::Value(serialStateWord(serialNumberState)) : Json::Value(Json::nullValue);
    value["stages"] = stagesValue(stages);
    value["result"] = result;
    value["detail"] = detail;
    value["error"] = textOrNull(error);
    value["exitStatus"] = hasExitStatus ? Json::Value(exitStatus) : Json::Value(Json::nullValue);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Non-ASCII text escaped: a line stays one line of plain bytes.
    builder["emitUTF8"] = false;
    return Json::writeString(builder, value) + "\n";
}

std::string isoTimeNow()
{
    timeval now;
    ::gettimeofday(&now, nullptr);
    tm local;
    ::localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
    char zone[16];
    std::strftime(zone, sizeof(zone), "%z", &local);
    // strftime gives +hhmm; the extended form of the date wants +hh:mm with it.
    const std::string offset = std::string(zone).substr(0, 3) + ":" + std::string(zone).substr(3, 2);
    return format_string("%s.%03ld%s", stamp, static_cast<long>(now.tv_usec / 1000), offset.c_str());
}

std::string hostName()
{
    char name[256] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0)
    {
        return std::string();
    }
    return name;
}

std::string uniqueIdText(const std::vector<uint32_t> &words)
{
    std::string text;
    for (uint32_t word : words)
    {
        text += (text.empty() ? "" : "-") + format_string("%08X", word);
    }
    return text;
}

FileBoardLog::FileBoardLog(const std::string &path, Writer writer)
    : m_path(path), m_writer(writer ? std::move(writer) : Writer(systemWrite)),
      m_fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644))
{
    if (m_fd < 0)
    {
        throw std::runtime_error(
            format_string("Error: cannot open the board log '%s': %s", path.c_str(), std::strerror(errno)));
    }
}

FileBoardLog::~FileBoardLog()
{
    ::close(m_fd);
}

bool FileBoardLog::endsInLineEnd() const
{
    struct stat status;
    char last = '\n';
    if (::fstat(m_fd, &status) == 0 && status.st_size > 0)
    {
        if (::pread(m_fd, &last, 1, status.st_size - 1) != 1)
        {
            last = '\n';
        }
    }
    return last == '\n';
}

void FileBoardLog::append(const BoardRecord &record)
{
    const std::string text = record.toJsonLine();
    std::string line;
    ssize_t written;
    {
        // A write grows the file a page at a time, so another process's record can
        // be half in it while this one looks at the last byte: taken for a torn
        // line, it would leave an empty line after it. The look and the write go
        // under the lock every appender takes; the sync need not.
        const AppendLock lock(m_fd);
        line = (endsInLineEnd() ? "" : "\n") + text;
        written = m_writer(m_fd, line.data(), line.size());
    }
    if (written != static_cast<ssize_t>(line.size()))
    {
        const int error = written < 0 ? errno : ENOSPC;
        throw std::runtime_error(format_string("Error: the board's record could not be written to the board log "
                                               "'%s': %s",
                                               m_path.c_str(), std::strerror(error)));
    }
    if (::fdatasync(m_fd) != 0)
    {
        throw std::runtime_error(format_string("Error: the board's record could not be synced to the board log "
                                               "'%s': %s",
                                               m_path.c_str(), std::strerror(errno)));
    }
}

bool FileBoardLog::findPassed(const std::string &uniqueId, std::string &time)
{
    std::ifstream file(m_path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // A log grows by a line per board all day, and every board of a gang reads it
    // before it starts: only the lines that hold the id as a record writes it are
    // parsed. An id of other characters is escaped in the record; every line is
    // parsed for it then.
    const std::string quoted = writtenAsItself(uniqueId) ? "\"" + uniqueId + "\"" : std::string();
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool found = false;
    size_t begin = 0;
    while (begin < text.size())
    {
        if (!quoted.empty())
        {
            const size_t hit = text.find(quoted, begin);
            if (hit == std::string::npos)
            {
                break;
            }
            const size_t lineEnd = text.rfind('\n', hit);
            begin = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        }
        // Only whole lines: a last line without its end is a record being written or torn.
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos)
        {
            break;
        }
        Json::Value record;
        if (end != begin && reader->parse(text.data() + begin, text.data() + end, &record, nullptr) &&
            record.isObject() && record["uniqueId"].isString() && record["uniqueId"].asString() == uniqueId &&
            record["result"].isString() && record["result"].asString() == "passed")
        {
            found = true;
            time = record["time"].isString() ? record["time"].asString() : std::string();
        }
        begin = end + 1;
    }
    return found;
}

} // namespace navrixflash
