#include "WatchTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "orvo/Progress.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
const unsigned kDefaultColumns = 80;
const unsigned kDefaultRows = 24;

// A redraw sends only these, so any terminal that knows the basic VT100 set draws
// the table. The line below the table is blanked first: what the terminal echoes of
// keys typed (a ^C) lands there, and would shift the lines drawn after it.
const char kEraseBelow[] = "\r\x1b[2K";
// Moves to the line above and blanks it.
const char kUpAndEraseLine[] = "\x1b[A\x1b[2K";

enum Column
{
    kColumn_Port,
    kColumn_UsbSerial,
    kColumn_UniqueId,
    kColumn_Stage,
    kColumn_Percent,
    kColumn_Rate,
    kColumn_Time,
    kColumn_Result,
    kColumnCount
};

struct ColumnSpec
{
    const char *header;
    unsigned widest;     // longer texts are shortened to this
    bool alignRight;     // numbers line up on their last digit
    bool keepTail;       // names and ids differ at their end, so a cut keeps the end
    bool shownWhenEmpty; // else a column no board has a value for takes no room
};

const ColumnSpec g_columns[kColumnCount] = {
    {"port", 24, false, true, true},        {"usb serial", 16, false, true, false},
    {"unique id", 32, false, true, false},  {"stage", 10, false, false, true},
    {"%", 4, true, false, false},           {"rate", 12, true, false, false},
    {"time", 8, true, false, true},         {"result", 8, false, false, false},
};

// How a table too wide for the terminal narrows, one step at a time until it fits:
// first what is least needed to tell the boards apart and see how each is doing.
// A width of 0 drops the column.
struct Narrowing
{
    Column column;
    unsigned width;
};

const Narrowing g_narrowing[] = {
    {kColumn_UniqueId, 16}, {kColumn_Rate, 0}, {kColumn_UsbSerial, 0}, {kColumn_Time, 0},
    {kColumn_Port, 8},      {kColumn_UniqueId, 10}, {kColumn_UniqueId, 0},
};

typedef std::array<std::string, kColumnCount> Cells;
typedef std::array<unsigned, kColumnCount> Widths;

std::string percentText(int percent)
{
    if (percent < 0)
    {
        return std::string();
    }
    return format_string("%d%%", percent > 100 ? 100 : percent);
}

std::string rateText(double bytesPerSecond)
{
    // A rate beyond any link (or not a number) would not survive the conversion.
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond) || bytesPerSecond > 1e15)
    {
        return std::string();
    }
    return progressSize(static_cast<uint64_t>(bytesPerSecond)) + "/s";
}

std::string timeText(double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 1e9)
    {
        seconds = 0;
    }
    const unsigned long whole = static_cast<unsigned long>(seconds);
    if (whole < 3600)
    {
        return format_string("%lu:%02lu", whole / 60, whole % 60);
    }
    return format_string("%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
}

Cells cellsOf(const WatchRow &row)
{
    Cells cells;
    cells[kColumn_Port] = WatchTable::escaped(row.port);
    cells[kColumn_UsbSerial] = WatchTable::escaped(row.usbSerial);
    cells[kColumn_UniqueId] = WatchTable::escaped(row.uniqueId);
    cells[kColumn_Stage] = WatchTable::escaped(row.stage);
    cells[kColumn_Percent] = percentText(row.percent);
    cells[kColumn_Rate] = rateText(row.bytesPerSecond);
    cells[kColumn_Time] = timeText(row.seconds);
    cells[kColumn_Result] = WatchTable::escaped(row.result);
    return cells;
}

// `text` in at most `width` columns. A device path loses its "/dev/" first; then a
// column that keeps the tail shows ".." and the end, the others the start.
std::string shortened(const std::string &text, unsigned width, bool keepTail)
{
    if (text.size() <= width)
    {
        return text;
    }
    static const std::string kDevice = "/dev/";
    if (keepTail && text.compare(0, kDevice.size(), kDevice) == 0 && text.size() - kDevice.size() <= width)
    {
        return text.substr(kDevice.size());
    }
    if (!keepTail)
    {
        return text.substr(0, width);
    }
    if (width <= 2)
    {
        return text.substr(text.size() - width);
    }
    return ".." + text.substr(text.size() - (width - 2));
}

std::string cut(const std::string &line, unsigned columns)
{
    return line.size() <= columns ? line : line.substr(0, columns);
}

class Layout
{
public:
    Layout(const std::vector<Cells> &rows, unsigned columns)
    {
        for (size_t c = 0; c < kColumnCount; ++c)
        {
            size_t content = 0;
            for (const Cells &cells : rows)
            {
                content = std::max(content, cells[c].size());
            }
            const ColumnSpec &spec = g_columns[c];
            m_widths[c] = content == 0 && !spec.shownWhenEmpty
                              ? 0
                              : static_cast<unsigned>(std::min<size_t>(
                                    spec.widest, std::max(content, std::char_traits<char>::length(spec.header))));
        }
        for (const Narrowing &step : g_narrowing)
        {
            if (total() <= columns)
            {
                break;
            }
            m_widths[step.column] = std::min(m_widths[step.column], step.width);
        }
        m_columns = columns;
    }

    std::string line(const Cells &cells) const
    {
        std::string out;
        for (size_t c = 0; c < kColumnCount; ++c)
        {
            if (m_widths[c] == 0)
            {
                continue;
            }
            const std::string text = shortened(cells[c], m_widths[c], g_columns[c].keepTail);
            const std::string padding(m_widths[c] - text.size(), ' ');
            out += out.empty() ? "" : " ";
            out += g_columns[c].alignRight ? padding + text : text + padding;
        }
        while (!out.empty() && out.back() == ' ')
        {
            out.pop_back();
        }
        return cut(out, m_columns);
    }

    std::string header() const
    {
        Cells cells;
        for (size_t c = 0; c < kColumnCount; ++c)
        {
            cells[c] = g_columns[c].header;
        }
        return line(cells);
    }

private:
    // Each shown column and one space between two.
    unsigned total() const
    {
        unsigned sum = 0, shown = 0;
        for (unsigned width : m_widths)
        {
            sum += width;
            shown += width > 0 ? 1 : 0;
        }
        return shown == 0 ? 0 : sum + shown - 1;
    }

    Widths m_widths{};
    unsigned m_columns = 0;
};

// The boards left out of the table, counted by what they are doing, the most
// common first, ties in the order they first appear.
std::string foldLine(const std::vector<WatchRow> &folded, bool anyShown, unsigned columns)
{
    std::vector<std::pair<std::string, unsigned>> counts;
    for (const WatchRow &row : folded)
    {
        const std::string what =
            WatchTable::escaped(!row.result.empty() ? row.result : !row.stage.empty() ? row.stage : "starting");
        auto known = counts.begin();
        while (known != counts.end() && known->first != what)
        {
            ++known;
        }
        if (known == counts.end())
        {
            counts.emplace_back(what, 1);
        }
        else
        {
            ++known->second;
        }
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const std::pair<std::string, unsigned> &a, const std::pair<std::string, unsigned> &b) {
                         return a.second > b.second;
                     });
    std::string line = anyShown ? format_string("... and %zu more running:", folded.size())
                                : format_string("%zu running:", folded.size());
    // A count is shown whole or not at all: a cut one would read as a smaller number.
    static const std::string kMore = ", ...";
    for (size_t i = 0; i < counts.size(); ++i)
    {
        const std::string count = format_string("%s %u %s", i == 0 ? "" : ",", counts[i].second, counts[i].first.c_str());
        const size_t room = i + 1 == counts.size() ? columns : columns - std::min<size_t>(columns, kMore.size());
        if (line.size() + count.size() > room)
        {
            line += i == 0 ? "" : kMore;
            break;
        }
        line += count;
    }
    return cut(line, columns);
}

std::string totalsLine(const WatchTotals &totals)
{
    return format_string("%u running, %u passed, %u failed", totals.running, totals.passed, totals.failed);
}
} // namespace

WatchTable::WatchTable(unsigned columns, unsigned rows) : m_columns(kDefaultColumns), m_rows(kDefaultRows)
{
    resize(columns, rows);
}

void WatchTable::resize(unsigned columns, unsigned rows)
{
    m_columns = columns == 0 ? kDefaultColumns : columns;
    m_rows = rows == 0 ? kDefaultRows : rows;
}

std::string WatchTable::redraw(const std::vector<WatchRow> &finished, const std::vector<WatchRow> &running,
                               const WatchTotals &totals)
{
    std::string out = erase();
    for (const WatchRow &row : finished)
    {
        out += logLine(row) + "\n";
    }

    // One line stays free below the table, so the cursor never scrolls the header off.
    const size_t budget = m_rows > 1 ? m_rows - 1 : 1;
    std::vector<std::string> lines;
    if (!running.empty() && budget >= 3)
    {
        const bool fitsWhole = running.size() + 2 <= budget;
        const size_t shown = fitsWhole ? running.size() : budget - 3;
        std::vector<Cells> cells;
        for (size_t i = 0; i < shown; ++i)
        {
            cells.push_back(cellsOf(running[i]));
        }
        const Layout layout(cells, m_columns);
        lines.push_back(layout.header());
        for (const Cells &row : cells)
        {
            lines.push_back(layout.line(row));
        }
        if (!fitsWhole)
        {
            const std::vector<WatchRow> folded(running.begin() + static_cast<std::ptrdiff_t>(shown), running.end());
            lines.push_back(foldLine(folded, shown > 0, m_columns));
        }
    }
    else if (!running.empty() && budget == 2)
    {
        lines.push_back(foldLine(running, false, m_columns));
    }
    lines.push_back(cut(totalsLine(totals), m_columns));

    for (const std::string &line : lines)
    {
        out += line + "\n";
    }
    m_drawnLines = static_cast<unsigned>(lines.size());
    return out;
}

std::string WatchTable::clear()
{
    return erase();
}

std::string WatchTable::erase()
{
    std::string out = m_drawnLines > 0 ? kEraseBelow : "";
    for (unsigned i = 0; i < m_drawnLines; ++i)
    {
        out += kUpAndEraseLine;
    }
    m_drawnLines = 0;
    return out;
}

std::string WatchTable::rowLine(const WatchRow &row, unsigned columns)
{
    const std::vector<Cells> cells{cellsOf(row)};
    return Layout(cells, columns == 0 ? kDefaultColumns : columns).line(cells[0]);
}

std::string WatchTable::logLine(const WatchRow &row)
{
    std::string line = escaped(row.result.empty() ? "ended" : row.result) + " " + escaped(row.port);
    if (!row.usbSerial.empty())
    {
        line += " usb " + escaped(row.usbSerial);
    }
    if (!row.uniqueId.empty())
    {
        line += " id " + escaped(row.uniqueId);
    }
    line += " in " + timeText(row.seconds);
    if (row.result != "passed" && !row.stage.empty())
    {
        line += " at " + escaped(row.stage);
    }
    if (!row.detail.empty())
    {
        line += ": " + escaped(row.detail);
    }
    return line;
}

std::string WatchTable::escaped(const std::string &text)
{
    std::string out;
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\')
        {
            out += format_string("\\x%02x", byte);
        }
        else
        {
            out += c;
        }
    }
    return out;
}

// The interval is rounded up, so no window of one second ever holds more than
// `perSecond` redraws.
RedrawPacer::RedrawPacer(unsigned perSecond)
{
    const uint64_t rate = perSecond == 0 ? 1 : perSecond;
    m_intervalMs = (1000 + rate - 1) / rate;
}

bool RedrawPacer::due(uint64_t nowMs)
{
    if (m_started && nowMs < m_lastMs + m_intervalMs)
    {
        return false;
    }
    m_started = true;
    m_lastMs = nowMs;
    return true;
}
} // namespace navrixflash
