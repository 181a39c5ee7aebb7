#include "orvo/Logging.h"

#include <cstdio>
#include <cstdlib>

Logger *Log::s_logger = nullptr;

void Logger::log(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log(m_outputLevel, fmt, args);
    va_end(args);
}

void Logger::log(const std::string &msg)
{
    log(m_outputLevel, msg);
}

void Logger::log(log_level_t level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log(level, fmt, args);
    va_end(args);
}

void Logger::log(log_level_t level, const std::string &msg)
{
    // The text is passed as an argument, never read as a format.
    log(level, "%s", msg.c_str());
}

void Logger::log(const char *fmt, va_list args)
{
    log(m_outputLevel, fmt, args);
}

void Logger::log(log_level_t level, const char *fmt, va_list args)
{
    // The test comes before formatting, so a filtered message costs no allocation.
    if (level > m_filterLevel)
    {
        return;
    }
    char *buffer = nullptr;
    if (vasprintf(&buffer, fmt, args) < 0 || buffer == nullptr)
    {
        return;
    }
    // The buffer from vasprintf is freed right after this call, so _log must not keep the pointer.
    _log(buffer);
    free(buffer);
}

void StdoutLogger::_log(const char *msg)
{
    printf("%s", msg);
}

FileLogger::FileLogger(const char *logFileName) : m_stream(logFileName, std::ios::out | std::ios::trunc)
{
}

FileLogger::~FileLogger()
{
    m_stream.close();
}

void FileLogger::_log(const char *msg)
{
    m_stream << msg;
    // Flushed per message, so that the text has left the stream's buffer even if the program stops
    // abruptly.
    m_stream.flush();
}

// A macro, because va_start has to run in the function that has the variable arguments. Its return
// leaves that function, which must return void and name its last parameter fmt.
#define ORVO_LOG_AT(level)                     \
    do                                         \
    {                                          \
        if (!s_logger)                         \
        {                                      \
            return;                            \
        }                                      \
        va_list args;                          \
        va_start(args, fmt);                   \
        s_logger->log((level), fmt, args);     \
        va_end(args);                          \
    } while (0)

void Log::log(const char *fmt, ...)
{
    if (!s_logger)
    {
        return;
    }
    va_list args;
    va_start(args, fmt);
    s_logger->log(fmt, args);
    va_end(args);
}

void Log::log(const std::string &msg)
{
    if (s_logger)
    {
        s_logger->log(msg);
    }
}

void Log::log(Logger::log_level_t level, const char *fmt, ...)
{
    ORVO_LOG_AT(level);
}

void Log::log(Logger::log_level_t level, const std::string &msg)
{
    if (s_logger)
    {
        s_logger->log(level, msg);
    }
}

void Log::urgent(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kUrgent);
}

void Log::json(const char *fmt, ...)
{
    if (!isJsonEnabled())
    {
        return;
    }
    ORVO_LOG_AT(Logger::kJson);
}

void Log::error(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kError);
}

void Log::warning(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kWarning);
}

void Log::info(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kInfo);
}

void Log::info2(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kInfo2);
}

void Log::debug(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kDebug);
}

void Log::debug2(const char *fmt, ...)
{
    ORVO_LOG_AT(Logger::kDebug2);
}
