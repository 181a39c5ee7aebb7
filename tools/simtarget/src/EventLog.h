// One line per protocol event ("ping", "command tag=0x3 ...", "nak-sent", ...),
// written to a log file and/or standard error and flushed per line, so that a test
// can follow what the target saw and answered while it runs.
#ifndef SIMTARGET_EVENT_LOG_H
#define SIMTARGET_EVENT_LOG_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace simtarget
{
class EventLog
{
public:
    EventLog() = default;
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Creates or truncates `path`; throws std::runtime_error when it cannot.
    void openFile(const std::string &path);
    void addStream(FILE *stream) { m_streams.push_back(stream); }
    // Keeps every line in memory as well (for tests).
    void keepLines() { m_keepLines = true; }
    const std::vector<std::string> &lines() const { return m_lines; }

    void event(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct FileCloser
    {
        void operator()(FILE *file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> m_file;
    std::vector<FILE *> m_streams;
    bool m_keepLines = false;
    std::vector<std::string> m_lines;
};

// "0x1,0x2,0x3" for a list of words; empty for none.
std::string hexList(const uint32_t *words, size_t count);
} // namespace simtarget

#endif
