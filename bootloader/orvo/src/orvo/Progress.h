// Progress of a data phase: the hook a phase calls as bytes move, and the one-line
// display behind it (phase, bytes done of total, percent, rate, time left) that is
// redrawn on a terminal at most ten times a second and shows nothing elsewhere.
#ifndef ORVO_PROGRESS_H
#define ORVO_PROGRESS_H

#include <cstdint>
#include <string>

#include "orvo/Clock.h"

namespace orvo
{
// What a data phase reports to; it knows nothing about where the report goes.
class ProgressListener
{
public:
    virtual ~ProgressListener() {}
    virtual void onProgress(uint64_t done, uint64_t total) = 0;
    // Takes whatever is shown off the screen, as before a line is printed; a later
    // report may show it again.
    virtual void clear() {}
};

class ProgressLine : public ProgressListener
{
public:
    static constexpr int kMinRedrawMs = 100;

    // Draws on `fd` when it is a terminal.
    ProgressLine(int fd, Clock &clock);
    // Draws on `fd` when `isTerminal` says so, whatever it is.
    ProgressLine(int fd, bool isTerminal, Clock &clock);
    ~ProgressLine() override;

    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // False turns every drawing off, as for a quiet run.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Draws nothing until `delay` has passed since begin(), so a short phase leaves no trace.
    void setShowAfter(Clock::duration delay) { m_showAfter = delay; }
    bool isTerminal() const { return m_isTerminal; }
    bool draws() const { return m_enabled && m_isTerminal; }

    // Starts a phase named `phase` over `total` bytes; the rate counts from here.
    void begin(const std::string &phase, uint64_t total);
    void onProgress(uint64_t done, uint64_t total) override;
    // Removes the line, so that what follows starts on a clean line.
    void clear() override;

    // The text of the line for `done` bytes at the current time.
    std::string format(uint64_t done, uint64_t total) const;

private:
    void draw(const std::string &text);

    int m_fd;
    bool m_isTerminal;
    bool m_enabled;
    Clock &m_clock;
    std::string m_phase;
    Clock::duration m_start;
    Clock::duration m_lastDraw;
    Clock::duration m_showAfter;
    bool m_hasDrawn;
    bool m_isShown;
};

// "12.5 KiB" style sizes for the line; bytes below 1 KiB as a plain count.
std::string progressSize(uint64_t bytes);
} // namespace orvo

#endif
