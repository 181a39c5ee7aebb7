/*
 * Writes each event as one line to every registered stream and, if asked, to a list in memory, and
 * formats numbers for such lines.
 */
#include "EventLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace simtarget
{
void EventLog::openFile(const std::string &path)
{
    m_file.reset(std::fopen(path.c_str(), "w"));
    if (!m_file)
    {
        throw std::runtime_error("cannot create log file '" + path + "': " + std::strerror(errno));
    }
    m_streams.push_back(m_file.get());
}

void EventLog::event(const char *format, ...)
{
    // Without a taker the formatting is skipped.
    if (m_streams.empty() && !m_keepLines)
    {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    for (FILE *stream : m_streams)
    {
        std::fprintf(stream, "%s\n", line);
        // Flushed per line so that the log is current even if the process dies.
        std::fflush(stream);
    }
    if (m_keepLines)
    {
        m_lines.emplace_back(line);
    }
}

std::string hexList(const uint32_t *words, size_t count)
{
    std::string text;
    char word[16];
    for (size_t i = 0; i < count; ++i)
    {
        // Words 1 and 255 give "0x1,0xff"; no words give an empty string.
        std::snprintf(word, sizeof(word), "%s0x%x", i ? "," : "", static_cast<unsigned>(words[i]));
        text += word;
    }
    return text;
}
} // namespace simtarget
