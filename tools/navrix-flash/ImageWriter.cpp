#include "ImageWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"
#include "FlashPlan.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
const size_t kRecordBytes = 16;

bool endsWith(const std::string &text, const char *suffix)
{
    const size_t length = std::strlen(suffix);
    if (text.size() < length)
    {
        return false;
    }
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[text.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i])
        {
            return false;
        }
    }
    return true;
}

// One record: the fields given, then the checksum that makes all bytes sum to 0.
std::string hexRecord(const std::vector<uint8_t> &fields)
{
    std::string line = ":";
    uint8_t sum = 0;
    for (uint8_t byte : fields)
    {
        line += format_string("%02X", byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    return line + format_string("%02X\n", static_cast<uint8_t>(-sum));
}

// One S-record of `type` with a 32-bit address; its checksum is the ones'
// complement of the sum of the count, address and data bytes.
std::string sRecord(char type, uint32_t address, const uint8_t *data, size_t count)
{
    std::vector<uint8_t> fields = {static_cast<uint8_t>(4 + count + 1), static_cast<uint8_t>(address >> 24),
                                   static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
    fields.insert(fields.end(), data, data + count);
    std::string line = std::string("S") + type;
    uint8_t sum = 0;
    for (uint8_t byte : fields)
    {
        line += format_string("%02X", byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    return line + format_string("%02X\n", static_cast<uint8_t>(~sum));
}
} // namespace

ImageFormat formatForFileName(const std::string &path)
{
    for (const char *suffix : {".hex", ".ihex"})
    {
        if (endsWith(path, suffix))
        {
            return ImageFormat::IntelHex;
        }
    }
    for (const char *suffix : {".srec", ".s19", ".s28", ".s37", ".mot"})
    {
        if (endsWith(path, suffix))
        {
            return ImageFormat::SRecord;
        }
    }
    return ImageFormat::Binary;
}

std::string intelHexText(uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::string text;
    // An upper half other than the one a reader starts with (0) needs its record.
    uint32_t upper = 0;
    size_t offset = 0;
    while (offset < bytes.size())
    {
        const uint64_t at = uint64_t(address) + offset;
        const uint32_t atUpper = static_cast<uint32_t>(at >> 16);
        if (atUpper != upper)
        {
            upper = atUpper;
            text += hexRecord({2, 0, 0, 4, static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        // A record stays within one 64 KiB page: its 16-bit address must not wrap.
        const size_t toPageEnd = 0x10000 - static_cast<size_t>(at & 0xFFFF);
        const size_t count = std::min({kRecordBytes, bytes.size() - offset, toPageEnd});
        std::vector<uint8_t> fields = {static_cast<uint8_t>(count), static_cast<uint8_t>(at >> 8),
                                       static_cast<uint8_t>(at), 0};
        fields.insert(fields.end(), bytes.begin() + static_cast<long>(offset),
                      bytes.begin() + static_cast<long>(offset + count));
        text += hexRecord(fields);
        offset += count;
    }
    return text + ":00000001FF\n";
}

std::string sRecordText(uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::string text;
    for (size_t offset = 0; offset < bytes.size(); offset += kRecordBytes)
    {
        const size_t count = std::min(kRecordBytes, bytes.size() - offset);
        text += sRecord('3', static_cast<uint32_t>(address + offset), bytes.data() + offset, count);
    }
    return text + sRecord('7', 0, nullptr, 0);
}

std::string imageFileText(ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes)
{
    switch (format)
    {
        case ImageFormat::IntelHex:
            return intelHexText(address, bytes);
        case ImageFormat::SRecord:
            return sRecordText(address, bytes);
        default:
            return std::string(bytes.begin(), bytes.end());
    }
}

void writeFileWhole(const std::string &path, const std::string &content)
{
    const std::string temporary = path + ".part";
    auto fail = [&](const char *what) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: cannot %s '%s': %s", what, path.c_str(), reason.c_str()));
    };
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid())
        {
            fail("create");
        }
        size_t done = 0;
        while (done < content.size())
        {
            const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                fail("write");
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd.get()) != 0)
        {
            fail("write");
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
    {
        fail("write");
    }
}
} // namespace navrixflash
