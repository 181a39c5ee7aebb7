// One leveled logger through which every piece of text the tool produces passes.
// The logger adds nothing to a message: callers end their formats with "\n".
#ifndef ORVO_LOGGING_H
#define ORVO_LOGGING_H

#include <cstdarg>
#include <fstream>
#include <string>

class Logger
{
public:
    enum log_level_t
    {
        kUrgent = 0,
        kJson = 1,
        kError = 2,
        kWarning = 3,
        kInfo = 4,
        kInfo2 = 5,
        kDebug = 6,
        kDebug2 = 7
    };

    Logger() : m_filterLevel(kInfo), m_outputLevel(kInfo) {}
    virtual ~Logger() {}

    void setFilterLevel(log_level_t level) { m_filterLevel = level; }
    log_level_t getFilterLevel() const { return m_filterLevel; }

    virtual void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void log(const std::string &msg);
    virtual void log(log_level_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    virtual void log(log_level_t level, const std::string &msg);
    virtual void log(const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
    // The one place where messages are filtered and formatted.
    virtual void log(log_level_t level, const char *fmt, va_list args) __attribute__((format(printf, 3, 0)));

protected:
    virtual void _log(const char *msg) = 0;

    log_level_t m_filterLevel;
    log_level_t m_outputLevel;
};

class StdoutLogger : public Logger
{
public:
    StdoutLogger() {}
    ~StdoutLogger() override {}

protected:
    void _log(const char *msg) override;
};

class FileLogger : public Logger
{
public:
    explicit FileLogger(const char *logFileName);
    ~FileLogger() override;

protected:
    void _log(const char *msg) override;

    std::ofstream m_stream;
};

// Static facade over the installed logger; it does not own the logger.
class Log
{
public:
    static Logger *getLogger() { return s_logger; }
    static void setLogger(Logger *logger) { s_logger = logger; }

    static void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void log(const std::string &msg);
    static void log(Logger::log_level_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    static void log(Logger::log_level_t level, const std::string &msg);

    static void urgent(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    // Emits only when the filter level is exactly kJson.
    static void json(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void info2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static void debug2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

    // True when Log::json prints: the caller may skip building a document otherwise.
    static bool isJsonEnabled() { return s_logger && s_logger->getFilterLevel() == Logger::kJson; }

    // True when the transports should trace every byte they move.
    static bool isByteTraceEnabled()
    {
        return s_logger && s_logger->getFilterLevel() == Logger::kDebug2;
    }

private:
    static Logger *s_logger;
};

#endif
