// Watch mode's live table on a terminal: one line per board being programmed, a
// header and a totals line, redrawn in place; boards that finish are printed once as
// log lines that scroll above it. Every line of the live part fits the terminal's
// width, since a wrapped line would throw off the count the next redraw erases.
#ifndef NAVRIX_FLASH_WATCHTABLE_H
#define NAVRIX_FLASH_WATCHTABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace navrixflash
{
struct WatchRow
{
    std::string port;          // "/dev/ttyUSB0"
    std::string usbSerial;     // empty when unknown or not USB
    std::string uniqueId;      // empty until the target's unique id is read
    std::string stage;         // "connect", "unlock", "erase", "write", "verify", "reset", ...
    int percent = -1;          // -1: the stage has no measure
    double bytesPerSecond = 0; // 0: no rate
    std::string result;        // empty while running; "passed", "failed", "refused", "pulled"
    double seconds = 0;        // since the board started
    std::string detail;        // a failure's message (one line)
};

struct WatchTotals
{
    unsigned passed = 0, failed = 0, running = 0;
};

class WatchTable
{
public:
    // A size of 0 (a terminal that does not say) counts as 80 columns, 24 rows.
    WatchTable(unsigned columns, unsigned rows);
    // The next redraw fits the new size; it still erases the lines drawn last.
    void resize(unsigned columns, unsigned rows);

    // The bytes to write to the terminal for one redraw: erase the live part drawn
    // last, print each of `finished` once as a log line that scrolls above, then
    // draw the live part (a header, one line per running board, a totals line),
    // at most rows-1 lines, folding boards that do not fit into one line.
    std::string redraw(const std::vector<WatchRow> &finished, const std::vector<WatchRow> &running,
                       const WatchTotals &totals);
    // Erases the live part, for the summary on exit.
    std::string clear();

    // One board's line, exactly `columns` wide or less, for the snapshot tests.
    static std::string rowLine(const WatchRow &row, unsigned columns);
    // A finished board's log line: its result, port, identity, time, and for a board
    // that did not pass the stage it ended in and its message. Not cut to the width:
    // it scrolls away above the table, where a wrap does no harm.
    static std::string logLine(const WatchRow &row);
    // Text from outside (a port name, a USB serial, a message) as it may reach the
    // terminal: every byte outside printable ASCII, and the backslash, as \xNN, so no
    // control character gets through and each byte takes one column.
    static std::string escaped(const std::string &text);

    // The number of lines of the live part drawn last, which the next redraw erases.
    unsigned drawnLines() const { return m_drawnLines; }

private:
    std::string erase();

    unsigned m_columns;
    unsigned m_rows;
    unsigned m_drawnLines = 0;
};

// At most 10 redraws a second: due() says whether a redraw may happen at `now`
// (monotonic milliseconds, from the caller's clock seam) and, when it may, counts it.
class RedrawPacer
{
public:
    explicit RedrawPacer(unsigned perSecond = 10);
    bool due(uint64_t nowMs);

private:
    uint64_t m_intervalMs;
    uint64_t m_lastMs = 0;
    bool m_started = false;
};
} // namespace navrixflash

#endif
