// A logger for tests: it installs itself for its lifetime, keeps every message that
// passes its filter together with its level, and puts the previous logger back at the end.
#ifndef NAVRIX_TESTS_LOGCAPTURE_H
#define NAVRIX_TESTS_LOGCAPTURE_H

#include <cstdarg>
#include <string>
#include <vector>

#include "orvo/Logging.h"

namespace testsupport
{
class LogCapture : public Logger
{
public:
    struct Entry
    {
        log_level_t level;
        std::string text;
    };

    explicit LogCapture(log_level_t filterLevel = kDebug2);
    ~LogCapture() override;
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<Entry> &entries() const { return m_entries; }
    // Everything logged, concatenated.
    std::string text() const;
    // The messages logged at exactly `level`, in order.
    std::vector<std::string> lines(log_level_t level) const;
    // True when one message was exactly `message` (at `level`, when given).
    bool contains(const std::string &message) const;
    bool contains(log_level_t level, const std::string &message) const;
    void clear() { m_entries.clear(); }

    using Logger::log;
    void log(log_level_t level, const char *fmt, va_list args) override __attribute__((format(printf, 3, 0)));

protected:
    void _log(const char *msg) override;

private:
    Logger *m_previous;
    log_level_t m_messageLevel;
    std::vector<Entry> m_entries;
};
} // namespace testsupport

#endif
