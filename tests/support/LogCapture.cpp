/*
 * Captures log output by taking the place of the global logger. The level and the text of a
 * message arrive in separate calls, so log stores the level in a member and _log joins it with the
 * formatted text. Nested captures must be destroyed in reverse order of construction, since each
 * puts back the logger it found.
 */
#include "LogCapture.h"

#include <algorithm>

namespace testsupport
{
LogCapture::LogCapture(log_level_t filterLevel) : m_previous(Log::getLogger()), m_messageLevel(kInfo), m_entries()
{
    setFilterLevel(filterLevel);
    // The initialiser list has already saved the previous logger; read after this call, it would
    // be this object.
    Log::setLogger(this);
}

LogCapture::~LogCapture()
{
    Log::setLogger(m_previous);
}

std::string LogCapture::text() const
{
    std::string all;
    for (const Entry &entry : m_entries)
    {
        all += entry.text;
    }
    return all;
}

std::vector<std::string> LogCapture::lines(log_level_t level) const
{
    std::vector<std::string> result;
    for (const Entry &entry : m_entries)
    {
        if (entry.level == level)
        {
            result.push_back(entry.text);
        }
    }
    return result;
}

bool LogCapture::contains(const std::string &message) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.text == message; });
}

bool LogCapture::contains(log_level_t level, const std::string &message) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry &e) { return e.level == level && e.text == message; });
}

void LogCapture::log(log_level_t level, const char *fmt, va_list args)
{
    // The base filters and formats, then hands the text to _log.
    m_messageLevel = level;
    Logger::log(level, fmt, args);
}

void LogCapture::_log(const char *msg)
{
    m_entries.push_back(Entry{ m_messageLevel, msg });
}
} // namespace testsupport
