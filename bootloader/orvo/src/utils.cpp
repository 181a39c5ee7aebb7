/*
 * Turns text into fields and numbers, formats text, and writes it to a descriptor. The number
 * readers are built on the strto* family and differ in what they refuse: the strict ones compare
 * the end pointer with the end of the text, the lenient ones take whatever numeric start there is.
 * Byte counts become text through format_string, which allocates its result with vasprintf. No
 * state is kept between calls.
 */
#include "orvo/utils.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include <unistd.h>

namespace utils
{
std::vector<std::string> &split(const std::string &s, char delim, std::vector<std::string> &elems)
{
    std::stringstream stream(s);
    std::string item;
    while (std::getline(stream, item, delim))
    {
        // Appends, so fields already in `elems` stay in front of the new ones.
        elems.push_back(item);
    }
    return elems;
}

std::vector<std::string> string_split(const std::string &s, char delim)
{
    std::vector<std::string> elems;
    split(s, delim, elems);
    return elems;
}

std::string string_hex(const std::string &s)
{
    std::string result;
    for (char c : s)
    {
        // The cast matters because isxdigit is undefined for negative char values. "0x1G" gives
        // "01".
        if (isxdigit(static_cast<unsigned char>(c)))
        {
            result.push_back(c);
        }
    }
    return result;
}

bool starts_with(const std::string &text, const char *prefix)
{
    // compare cuts the count to the length of the text, so a text shorter than the prefix compares
    // unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool stringtoui(const std::string &s, uint32_t &number)
{
    if (s.empty() || s[0] == '-')
    {
        return false;
    }
    // The numeric start is stored even when trailing characters make the result false.
    char *end = nullptr;
    number = static_cast<uint32_t>(strtoull(s.c_str(), &end, 0));
    return end != s.c_str() && *end == '\0';
}

int positive_decimal(const std::string &s, long max)
{
    // strtol reports overflow through errno but never clears it, so a stale error would reject a
    // good number.
    errno = 0;
    const long value = strtol(s.c_str(), nullptr, 10);
    return (errno == 0 && value > 0 && value <= max) ? static_cast<int>(value) : 0;
}

bool stringtoi(const std::string &s, int32_t &number)
{
    if (s.empty())
    {
        return false;
    }
    char *end = nullptr;
    // Going through 64 bits lets "0xFFFFFFFF" be read whole and stored as -1.
    number = static_cast<int32_t>(static_cast<uint32_t>(strtoll(s.c_str(), &end, 0)));
    return end != s.c_str() && *end == '\0';
}

uint32_t lenient_stoui(const std::string &s)
{
    return static_cast<uint32_t>(strtoull(s.c_str(), nullptr, 0));
}

uint32_t hex_slice(const std::string &s, size_t pos, size_t length)
{
    if (pos >= s.size())
    {
        return 0;
    }
    // Eight hex digits fill 32 bits exactly; a 0x prefix uses up two of the eight characters.
    std::string slice = s.substr(pos, length < 8 ? length : 8);
    return static_cast<uint32_t>(strtoul(slice.c_str(), nullptr, 16));
}

std::string scale_bytes(uint64_t sizeInBytes)
{
    double size = static_cast<double>(sizeInBytes);
    if (size / 1073741824.0 >= 1.0)
    {
        // The mask holds the remainder below one unit, so decimals appear only for uneven counts.
        return format_string((sizeInBytes & 0x3FFFFFFF) ? "%.3f GB" : "%.f GB", size / 1073741824.0);
    }
    if (size / 1048576.0 >= 1.0)
    {
        return format_string((sizeInBytes & 0xFFFFF) ? "%.3f MB" : "%.f MB", size / 1048576.0);
    }
    if (size / 1024.0 >= 1.0)
    {
        return format_string((sizeInBytes & 0x3FF) ? "%.3f KB" : "%.f KB", size / 1024.0);
    }
    return format_string("%d bytes", static_cast<int>(sizeInBytes));
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            // A write returning 0 sets no errno.
            errno = n == 0 ? ENOSPC : errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace utils

std::string format_string(const char *fmt, ...)
{
    char *buffer = nullptr;
    va_list args;
    va_start(args, fmt);
    int length = vasprintf(&buffer, fmt, args);
    va_end(args);
    if (length < 0 || buffer == nullptr)
    {
        return std::string();
    }
    free_ptr owner(buffer);
    return std::string(buffer, static_cast<size_t>(length));
}
