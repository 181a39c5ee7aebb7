/*
 * Draws a progress line that overwrites itself while a transfer runs. begin() names a phase and
 * restarts its clock, onProgress() decides from the elapsed time whether a redraw is due, and
 * format() builds the text that draw() writes. Rates and remaining times are derived from the byte
 * counts and the injected clock.
 */
#include "orvo/Progress.h"

#include <unistd.h>

#include <cerrno>

#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Back to the start of the line and erase it.
const char kClearLine[] = "\r\x1b[K";

// Repeats the write until all the text is out, since write() may accept just a part of it.
void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return; // A display that cannot be written is no reason to stop the work.
        }
        done += static_cast<size_t>(count);
    }
}

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60".
std::string minutesAndSeconds(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    return format_string("%ld:%02ld", whole / 60, whole % 60);
}
} // namespace

std::string progressSize(uint64_t bytes)
{
    if (bytes < 1024)
    {
        return format_string("%llu B", static_cast<unsigned long long>(bytes));
    }
    if (bytes < 1024 * 1024)
    {
        return format_string("%.1f KiB", static_cast<double>(bytes) / 1024);
    }
    return format_string("%.2f MiB", static_cast<double>(bytes) / (1024 * 1024));
}

ProgressLine::ProgressLine(int fd, Clock &clock) : ProgressLine(fd, ::isatty(fd) == 1, clock) {}

ProgressLine::ProgressLine(int fd, bool isTerminal, Clock &clock)
    : m_fd(fd), m_isTerminal(isTerminal), m_enabled(true), m_clock(clock), m_phase(), m_start(clock.now()),
      m_lastDraw(0), m_showAfter(0), m_hasDrawn(false), m_isShown(false)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::begin(const std::string &phase, uint64_t total)
{
    m_phase = phase;
    m_start = m_clock.now();
    onProgress(0, total);
}

void ProgressLine::onProgress(uint64_t done, uint64_t total)
{
    if (!draws())
    {
        return;
    }
    const Clock::duration now = m_clock.now();
    if (now - m_start < m_showAfter)
    {
        return;
    }
    // m_hasDrawn lets the first line through, as m_lastDraw holds no real time until then.
    if (m_hasDrawn && now - m_lastDraw < std::chrono::milliseconds(kMinRedrawMs))
    {
        return;
    }
    m_lastDraw = now;
    m_hasDrawn = true;
    draw(format(done, total));
}

std::string ProgressLine::format(uint64_t done, uint64_t total) const
{
    // An empty transfer counts as complete, which also avoids a division by zero.
    const double percent = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    std::string text = format_string("%-6s %9s of %9s %3d%%", m_phase.c_str(), progressSize(done).c_str(),
                                     progressSize(total).c_str(), static_cast<int>(percent));
    const double seconds = std::chrono::duration<double>(m_clock.now() - m_start).count();
    if (done == 0 || seconds <= 0)
    {
        return text + "    --- B/s   -:-- left";
    }
    const double rate = static_cast<double>(done) / seconds;
    // For 10240 of 40960 bytes after 2 s, the rate is 5120 bytes per second and 30720 / 5120
    // leaves 6 s, shown as "0:06". A `done` beyond `total` gives 0 instead of an unsigned wrap.
    const double left = static_cast<double>(total > done ? total - done : 0) / rate;
    return text + format_string("  %9s/s  %s left", progressSize(static_cast<uint64_t>(rate)).c_str(),
                                minutesAndSeconds(left).c_str());
}

// Writes the erase sequence only while a line is showing, so a repeated call, such as the
// destructor's, prints nothing more.
void ProgressLine::clear()
{
    if (m_isShown)
    {
        writeAll(m_fd, kClearLine);
        m_isShown = false;
    }
}

void ProgressLine::draw(const std::string &text)
{
    writeAll(m_fd, kClearLine + text);
    m_isShown = true;
}
} // namespace orvo
