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
// The table on a watch's terminal: keeps the boards that finished until the next
// redraw prints them, counts them, paces the redraws and follows the terminal's size.
class WatchScreen
{
public:
    // `fd` is the terminal, asked for its size before each redraw.
    explicit WatchScreen(int fd);

    // A line that is no board's (a node that cannot be opened yet): the bytes that
    // erase the table and print it, escaped; the next update draws the table again.
    std::string note(const std::string &line);
    // A board that ended: printed once above the table by the next redraw.
    void finished(const WatchRow &row);
    // The bytes to write at `nowMs` for the boards `running`: a redraw when the pacer
    // allows one and it shows something new, else nothing.
    std::string update(const std::vector<WatchRow> &running, uint64_t nowMs);
    // The boards that finished and are not shown yet, or a table erased for a note:
    // the caller comes back for an update soon.
    bool waiting() const { return !m_finished.empty() || m_table.drawnLines() == 0; }
    // Erases the table and prints the finished boards not shown yet, for the summary.
    std::string clear();

    // How often a caller with boards running should come back for an update.
    static const unsigned kRedrawMs = 100;

private:
    void followSize();

    int m_fd;
    WatchTable m_table;
    RedrawPacer m_pacer;
    std::vector<WatchRow> m_finished;
    WatchTotals m_totals;
    std::string m_last;
};
} // namespace navrixflash

#endif
