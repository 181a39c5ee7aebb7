// What the fuzz targets of the host core share: a logger that formats every message
// and drops it, the splitting of an input into words, and the input as a file.
#ifndef NAVRIX_FUZZ_FUZZSUPPORT_H
#define NAVRIX_FUZZ_FUZZSUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Logging.h"

namespace fuzzing
{
// Formatting still runs, so a bad format argument shows up; only the text is lost.
class DiscardLogger : public Logger
{
protected:
    void _log(const char *msg) override { (void)msg; }
};

// Installs one discarding logger for the whole process at `level`, and returns it.
inline DiscardLogger &discardLog(Logger::log_level_t level)
{
    static DiscardLogger logger;
    logger.setFilterLevel(level);
    Log::setLogger(&logger);
    return logger;
}

// The input cut at every byte for which `isSeparator` holds; empty words are kept,
// as an argument vector can hold empty words.
template <typename Predicate>
std::vector<std::string> splitWords(const uint8_t *data, size_t size, Predicate isSeparator)
{
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (isSeparator(data[i]))
        {
            words.emplace_back();
        }
        else
        {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    return words;
}

// The input as an unnamed file in memory (its name is /proc/self/fd/N), so a reader
// that opens a path reads it; -1 when none can be made. The caller closes it.
inline int fileHolding(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("navrix-fuzz", MFD_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    size_t written = 0;
    while (written < size)
    {
        const ssize_t count = write(fd, data + written, size - written);
        if (count <= 0)
        {
            close(fd);
            return -1;
        }
        written += static_cast<size_t>(count);
    }
    return fd;
}
} // namespace fuzzing

#endif
