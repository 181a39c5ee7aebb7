// Watch mode's live table: what it draws at 1, 8 and 128 boards on a wide and a
// narrow terminal, that no line of it wraps and it never outgrows the screen, how it
// narrows, that nothing from outside reaches the terminal as a control character,
// the bytes of a redraw in place, and the pacing of redraws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WatchTable.h"

using namespace navrixflash;

namespace
{
const char kUpAndErase[] = "\x1b[A\x1b[2K";

// What erases a table of `lines` lines from the line below it.
std::string erasing(unsigned lines)
{
    std::string out = "\r\x1b[2K";
    for (unsigned i = 0; i < lines; ++i)
    {
        out += kUpAndErase;
    }
    return out;
}

const char *const g_stages[] = {"write", "verify", "erase", "connect"};

// Board `i` of a gang on ttyUSB ports; a board still connecting has no percent and no rate.
WatchRow board(unsigned i)
{
    WatchRow row;
    row.port = "/dev/ttyUSB" + std::to_string(i);
    row.usbSerial = "FT" + std::to_string(4000 + i);
    char id[17];
    std::snprintf(id, sizeof(id), "%016X", 0x3E8A0000u + i * 0x101u);
    row.uniqueId = id;
    row.stage = g_stages[i % 4];
    const bool connecting = i % 4 == 3;
    row.percent = connecting ? -1 : static_cast<int>(i * 7 % 101);
    row.bytesPerSecond = connecting ? 0 : 11500 + i * 10;
    row.seconds = i * 1.5;
    return row;
}

std::vector<WatchRow> gang(unsigned count)
{
    std::vector<WatchRow> rows;
    for (unsigned i = 0; i < count; ++i)
    {
        rows.push_back(board(i));
    }
    return rows;
}

WatchTotals totalsOf(unsigned running)
{
    WatchTotals totals;
    totals.running = running;
    totals.passed = 3;
    totals.failed = 1;
    return totals;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(text.size(), start) << "the text does not end with a line end";
    return lines;
}

struct Snapshot
{
    unsigned boards, columns, rows;
    const char *expected;
};

const Snapshot g_snapshots[] = {
    {1, 80, 24,
     "port         usb serial unique id        stage  %       rate time\n"
     "/dev/ttyUSB0 FT4000     000000003E8A0000 write 0% 11.2 KiB/s 0:00\n"
     "1 running, 3 passed, 1 failed\n"},
    {8, 80, 24,
     "port         usb serial unique id        stage     %       rate time\n"
     "/dev/ttyUSB0 FT4000     000000003E8A0000 write    0% 11.2 KiB/s 0:00\n"
     "/dev/ttyUSB1 FT4001     000000003E8A0101 verify   7% 11.2 KiB/s 0:01\n"
     "/dev/ttyUSB2 FT4002     000000003E8A0202 erase   14% 11.2 KiB/s 0:03\n"
     "/dev/ttyUSB3 FT4003     000000003E8A0303 connect                0:04\n"
     "/dev/ttyUSB4 FT4004     000000003E8A0404 write   28% 11.3 KiB/s 0:06\n"
     "/dev/ttyUSB5 FT4005     000000003E8A0505 verify  35% 11.3 KiB/s 0:07\n"
     "/dev/ttyUSB6 FT4006     000000003E8A0606 erase   42% 11.3 KiB/s 0:09\n"
     "/dev/ttyUSB7 FT4007     000000003E8A0707 connect                0:10\n"
     "8 running, 3 passed, 1 failed\n"},
    // 11 lines fit: the header, 8 boards, the fold and the totals.
    {128, 80, 12,
     "port         usb serial unique id        stage     %       rate time\n"
     "/dev/ttyUSB0 FT4000     000000003E8A0000 write    0% 11.2 KiB/s 0:00\n"
     "/dev/ttyUSB1 FT4001     000000003E8A0101 verify   7% 11.2 KiB/s 0:01\n"
     "/dev/ttyUSB2 FT4002     000000003E8A0202 erase   14% 11.2 KiB/s 0:03\n"
     "/dev/ttyUSB3 FT4003     000000003E8A0303 connect                0:04\n"
     "/dev/ttyUSB4 FT4004     000000003E8A0404 write   28% 11.3 KiB/s 0:06\n"
     "/dev/ttyUSB5 FT4005     000000003E8A0505 verify  35% 11.3 KiB/s 0:07\n"
     "/dev/ttyUSB6 FT4006     000000003E8A0606 erase   42% 11.3 KiB/s 0:09\n"
     "/dev/ttyUSB7 FT4007     000000003E8A0707 connect                0:10\n"
     "... and 120 more running: 30 write, 30 verify, 30 erase, 30 connect\n"
     "128 running, 3 passed, 1 failed\n"},
    {1, 40, 24,
     "port         unique id        stage  %\n"
     "/dev/ttyUSB0 000000003E8A0000 write 0%\n"
     "1 running, 3 passed, 1 failed\n"},
    {8, 40, 24,
     "port     unique id        stage     %\n"
     "ttyUSB0  000000003E8A0000 write    0%\n"
     "ttyUSB1  000000003E8A0101 verify   7%\n"
     "ttyUSB2  000000003E8A0202 erase   14%\n"
     "ttyUSB3  000000003E8A0303 connect\n"
     "ttyUSB4  000000003E8A0404 write   28%\n"
     "ttyUSB5  000000003E8A0505 verify  35%\n"
     "ttyUSB6  000000003E8A0606 erase   42%\n"
     "ttyUSB7  000000003E8A0707 connect\n"
     "8 running, 3 passed, 1 failed\n"},
    // The stage counts that do not fit are left out whole, never cut.
    {128, 40, 12,
     "port     unique id        stage     %\n"
     "ttyUSB0  000000003E8A0000 write    0%\n"
     "ttyUSB1  000000003E8A0101 verify   7%\n"
     "ttyUSB2  000000003E8A0202 erase   14%\n"
     "ttyUSB3  000000003E8A0303 connect\n"
     "ttyUSB4  000000003E8A0404 write   28%\n"
     "ttyUSB5  000000003E8A0505 verify  35%\n"
     "ttyUSB6  000000003E8A0606 erase   42%\n"
     "ttyUSB7  000000003E8A0707 connect\n"
     "... and 120 more running: 30 write, ...\n"
     "128 running, 3 passed, 1 failed\n"},
};

TEST(WatchTable, DrawsTheSnapshotOfEachGangOnEachTerminal)
{
    for (const Snapshot &snapshot : g_snapshots)
    {
        WatchTable table(snapshot.columns, snapshot.rows);
        EXPECT_EQ(snapshot.expected, table.redraw({}, gang(snapshot.boards), totalsOf(snapshot.boards)))
            << snapshot.boards << " boards on " << snapshot.columns << "x" << snapshot.rows;
    }
}

// The fold counts what the boards left out are doing, the most common first.
TEST(WatchTable, FoldsTheBoardsThatDoNotFitByStage)
{
    std::vector<WatchRow> running;
    const struct
    {
        const char *stage;
        unsigned count;
    } groups[] = {{"erase", 31}, {"verify", 37}, {"write", 60}};
    for (const auto &group : groups)
    {
        for (unsigned i = 0; i < group.count; ++i)
        {
            WatchRow row = board(static_cast<unsigned>(running.size()));
            row.stage = group.stage;
            running.push_back(row);
        }
    }
    WatchTable table(80, 35);
    const std::vector<std::string> lines = linesOf(table.redraw({}, running, totalsOf(128)));
    ASSERT_EQ(34u, lines.size());
    EXPECT_EQ("... and 97 more running: 60 write, 37 verify", lines[32]);
    EXPECT_EQ("/dev/ttyUSB30", lines[31].substr(0, 13));
}

// Whatever the names, the size and the number of boards: no live line is wider than
// the terminal (a wrapped one would leave a stale line at the next redraw), the live
// part keeps one line free below it, and the totals line comes last.
TEST(WatchTable, NoLineOutgrowsTheTerminalAndTheTableLeavesALineFree)
{
    std::vector<WatchRow> hostile = gang(128);
    for (WatchRow &row : hostile)
    {
        row.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + row.usbSerial + "-if00-port0";
        row.usbSerial += "\x1b[31m\xc3\xa9";
        row.uniqueId += row.uniqueId;
        row.stage = "verify\r\n";
        row.result = row.percent > 50 ? "failed" : "";
        row.seconds = 7300;
        row.bytesPerSecond = 1e300;
    }
    for (unsigned columns : {1u, 2u, 7u, 20u, 39u, 40u, 41u, 66u, 80u, 132u, 300u})
    {
        for (unsigned rows : {1u, 2u, 3u, 4u, 12u, 24u, 200u})
        {
            for (unsigned boards : {0u, 1u, 8u, 128u})
            {
                WatchTable table(columns, rows);
                const std::vector<WatchRow> running(hostile.begin(), hostile.begin() + boards);
                const std::vector<std::string> lines = linesOf(table.redraw({}, running, totalsOf(boards)));
                const std::string where =
                    std::to_string(boards) + " boards on " + std::to_string(columns) + "x" + std::to_string(rows);
                ASSERT_FALSE(lines.empty()) << where;
                EXPECT_LE(lines.size(), rows > 1 ? rows - 1 : 1) << where;
                EXPECT_EQ(lines.size(), table.drawnLines()) << where;
                for (const std::string &line : lines)
                {
                    EXPECT_LE(line.size(), columns) << where << ": " << line;
                }
                EXPECT_EQ((std::to_string(boards) + " running, 3 passed, 1 failed").substr(0, columns), lines.back())
                    << where;
            }
        }
    }
}

// Each narrower terminal takes the next step of a fixed order; the names and ids
// keep their ends, which tell one board from the next.
TEST(WatchTable, NarrowsInItsFixedOrder)
{
    WatchRow row;
    row.port = "/dev/ttyUSB0";
    row.usbSerial = "A10K3XYZ";
    row.uniqueId = "0123456789ABCDEF0123456789ABCDEF";
    row.stage = "write";
    row.percent = 42;
    row.bytesPerSecond = 11776;
    row.seconds = 75;
    const struct
    {
        unsigned columns;
        const char *line;
    } steps[] = {
        {82, "/dev/ttyUSB0 A10K3XYZ   0123456789ABCDEF0123456789ABCDEF write 42% 11.5 KiB/s 1:15"},
        {81, "/dev/ttyUSB0 A10K3XYZ   ..23456789ABCDEF write 42% 11.5 KiB/s 1:15"},
        {66, "/dev/ttyUSB0 A10K3XYZ   ..23456789ABCDEF write 42% 11.5 KiB/s 1:15"},
        {65, "/dev/ttyUSB0 A10K3XYZ   ..23456789ABCDEF write 42% 1:15"},
        {54, "/dev/ttyUSB0 ..23456789ABCDEF write 42% 1:15"},
        {43, "/dev/ttyUSB0 ..23456789ABCDEF write 42%"},
        {38, "ttyUSB0  ..23456789ABCDEF write 42%"},
        {34, "ttyUSB0  ..89ABCDEF write 42%"},
        {28, "ttyUSB0  write 42%"},
        {17, "ttyUSB0  write 42"},
        {1, "t"},
    };
    for (const auto &step : steps)
    {
        EXPECT_EQ(step.line, WatchTable::rowLine(row, step.columns)) << step.columns << " columns";
    }
}

TEST(WatchTable, EscapesEveryByteATerminalWouldActOn)
{
    const struct
    {
        std::string text, shown;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\r\nb\tc\bd", "a\\x0d\\x0ab\\x09c\\x08d"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        // C1 controls, UTF-8 and broken UTF-8 alike: each byte stands for itself.
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"\xff\xfe", "\\xff\\xfe"},
        // So that an escape in the output always stands for a byte of the input.
        {"back\\x1b", "back\\x5cx1b"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.shown, WatchTable::escaped(c.text)) << c.shown;
    }
}

// Every text a board brings, in the live table and in its log line: the only
// control bytes that reach the terminal are the table's own line ends and erases.
TEST(WatchTable, NoControlCharacterFromABoardReachesTheTerminal)
{
    const std::string evil = "\x1b[2J\x1b[H\r\x08\x9b\xc2\x9b\x07\x7f";
    WatchRow row = board(0);
    row.port += evil;
    row.usbSerial += evil;
    row.uniqueId += evil;
    row.stage += evil;
    row.result = "failed" + evil;
    row.detail = "verify failed\n" + evil;
    for (unsigned columns : {40u, 80u, 400u})
    {
        WatchTable table(columns, 24);
        table.redraw({}, {row}, totalsOf(1));
        std::string out = table.redraw({row}, {row, row}, totalsOf(2));
        ASSERT_EQ(0u, out.find(erasing(3)));
        out.erase(0, erasing(3).size());
        for (const char c : out)
        {
            const unsigned char byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << columns << " columns: byte " << int(byte);
        }
    }
}

// A redraw erases as many lines as the one before it drew, no more (that would eat
// the log above) and no fewer (that would leave a stale line), then prints the
// finished boards once and the live part.
TEST(WatchTable, RedrawErasesExactlyTheLinesDrawnLast)
{
    WatchTable table(80, 24);
    const std::string first = table.redraw({}, gang(3), totalsOf(3));
    EXPECT_EQ(std::string::npos, first.find('\x1b')) << "nothing drawn yet, nothing to erase";
    EXPECT_EQ(5u, table.drawnLines());

    WatchRow done = board(1);
    done.result = "passed";
    const std::string second = table.redraw({done}, {board(0), board(2)}, totalsOf(2));
    const std::string erase = erasing(5);
    ASSERT_EQ(erase, second.substr(0, erase.size()));
    const std::vector<std::string> lines = linesOf(second.substr(erase.size()));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(WatchTable::logLine(done), lines[0]);
    EXPECT_EQ(0u, lines[1].find("port "));
    EXPECT_EQ("2 running, 3 passed, 1 failed", lines[4]);
    EXPECT_EQ(std::string::npos, second.find('\x1b', erase.size())) << "an escape beyond the erase";
    EXPECT_EQ(4u, table.drawnLines()) << "the log line scrolls away and is not erased";

    // Growing the table again: the erase follows the last one drawn, and the
    // finished board is not printed a second time.
    const std::string third = table.redraw({}, gang(6), totalsOf(6));
    EXPECT_EQ(erasing(4), third.substr(0, erasing(4).size()));
    EXPECT_EQ(std::string::npos, third.find("passed /dev/"));
    EXPECT_EQ(8u, table.drawnLines());

    // A smaller terminal: the next redraw still erases what the larger one drew.
    table.resize(40, 5);
    const std::string fourth = table.redraw({}, gang(6), totalsOf(6));
    EXPECT_EQ(erasing(8), fourth.substr(0, erasing(8).size()));
    EXPECT_EQ(4u, table.drawnLines());
    for (const std::string &line : linesOf(fourth.substr(erasing(8).size())))
    {
        EXPECT_LE(line.size(), 40u) << line;
    }

    EXPECT_EQ(erasing(4), table.clear());
    EXPECT_EQ("", table.clear()) << "a second clear has nothing left to erase";
    EXPECT_EQ(std::string::npos, table.redraw({}, {}, totalsOf(0)).find('\x1b'));
}

TEST(WatchTable, LogLineSaysHowAndWhereABoardEnded)
{
    WatchRow passed = board(2);
    passed.result = "passed";
    passed.stage = "reset";
    passed.seconds = 64.9;
    WatchRow failed = board(5);
    failed.result = "failed";
    failed.detail = "verify failed at 0x00008000";
    WatchRow pulled = board(6);
    pulled.usbSerial.clear();
    pulled.uniqueId.clear();
    pulled.stage = "write";
    pulled.result = "pulled";
    pulled.detail = "content unknown";
    const struct
    {
        WatchRow row;
        const char *line;
    } cases[] = {
        {passed, "passed /dev/ttyUSB2 usb FT4002 id 000000003E8A0202 in 1:04"},
        {failed, "failed /dev/ttyUSB5 usb FT4005 id 000000003E8A0505 in 0:07 at verify: verify failed at 0x00008000"},
        {pulled, "pulled /dev/ttyUSB6 in 0:09 at write: content unknown"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.line, WatchTable::logLine(c.row));
    }
}

// Every window of one second holds at most the given number of redraws, and a
// caller that asks all the time gets close to that many: the pacer limits, it does
// not starve the table.
TEST(RedrawPacer, AllowsAtMostTheRateInEverySecondAndNoFewer)
{
    for (unsigned perSecond : {10u, 7u, 3u, 1u})
    {
        RedrawPacer pacer(perSecond);
        std::vector<uint64_t> drawn;
        for (uint64_t now = 5000; now < 15000; ++now)
        {
            if (pacer.due(now))
            {
                drawn.push_back(now);
            }
        }
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(5000u, drawn.front()) << "the first redraw waits for nothing";
        for (size_t i = perSecond; i < drawn.size(); ++i)
        {
            EXPECT_GE(drawn[i] - drawn[i - perSecond], 1000u) << perSecond << " a second, at " << drawn[i];
        }
        EXPECT_GE(drawn.size(), 10 * perSecond - 1) << perSecond << " a second";
    }
}

TEST(RedrawPacer, AskingAgainWhenRefusedDoesNotPushTheNextRedrawBack)
{
    RedrawPacer pacer;
    EXPECT_TRUE(pacer.due(1000));
    EXPECT_FALSE(pacer.due(1050));
    EXPECT_FALSE(pacer.due(1099));
    EXPECT_TRUE(pacer.due(1100));
    EXPECT_FALSE(pacer.due(1100)) << "one redraw per moment";
    EXPECT_TRUE(pacer.due(5000)) << "after a quiet spell, at once";
}
} // namespace
