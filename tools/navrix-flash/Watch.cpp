/*
 * Watches for boards being plugged in and runs a child process for each, until a stop signal ends
 * the watch. A single poll() loop reads the stop signals, the device events and the running
 * children's pipes, so the state here needs no lock. Device events go through the filters into
 * BoardTracker, which decides when a node is due; a due node is opened as a probe, then given to a
 * TargetProcess. When a child's pipes have all closed, its outcome goes into WatchSummary, and the
 * tracker forgets the node, parks it or queues it again. Events leave as JSON lines, text lines or
 * a live table, and the summary gives the exit status.
 */
#include "Watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "BoardMatch.h"
#include "Interrupt.h"
#include "TargetProcess.h"
#include "WatchTable.h"
#include "orvo/UniqueFd.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// While boards run on a terminal, the table is redrawn this often at most.
const unsigned kRedrawsPerSecond = 10;

// Any signal but SIGINT reads as SIGTERM; takeSignal() turns SIGHUP into SIGTERM before it is
// stored, so the summary names the signal the children were sent.
const char *signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Any failure of stat() counts as absent, not just a missing node.
bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Joins a message's lines with spaces and drops the spaces left at the end: "a\nb\n" becomes "a
// b".
std::string oneLineOf(const std::string &text)
{
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ')
    {
        line.pop_back();
    }
    return line;
}

// FastWriter writes the value on one line and ends it with a line feed, so callers write the text
// as it is and each event stays one line.
std::string compact(const Json::Value &value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

// The words of an event's line, without its line end.
std::string eventWords(const Json::Value &event)
{
    // A member that is missing reads as null here, and null as an empty string, so the "watching"
    // event needs no port. An unknown kind falls through to the empty text at the end, which
    // eventText() passes on without a line end.
    const std::string kind = event["event"].asString();
    const std::string port = event["port"].asString();
    if (kind == "watching")
    {
        // Each filter brings its own ", " because the fixed words about the default boards always
        // follow: filters A and B give "(A, B, USB HID boards ...", none gives "(USB HID boards
        // ...".
        std::string filters;
        for (const Json::Value &filter : event["filters"])
        {
            filters += filter.asString() + ", ";
        }
        return "Watching for boards (" + filters +
               "USB HID boards with the bootloader's default ids); SIGINT or SIGTERM ends the watch.";
    }
    if (kind == "appeared")
    {
        std::string line = port + ": appeared";
        // takeEvents() sets this member for USB boards alone; other ports get the bare line.
        if (event.isMember("usb"))
        {
            line += " (USB " + event["usb"].asString();
            if (!event["usbSerial"].asString().empty())
            {
                line += ", serial number " + event["usbSerial"].asString();
            }
            line += ")";
        }
        return line;
    }
    if (kind == "unopenable")
    {
        return port + ": cannot open it yet: " + event["error"].asString() + "; trying again";
    }
    if (kind == "started" || kind == "stage")
    {
        return port + ": " + (kind == "started" ? std::string("started") : event["stage"].asString());
    }
    if (kind == "identified")
    {
        return port + ": unique id " + event["uniqueId"].asString();
    }
    if (kind == "finished")
    {
        std::string line = format_string("%s: %s in %.2f s (exit status %d)", port.c_str(),
                                         event["result"].asString().c_str(), event["seconds"].asDouble(),
                                         event["exitStatus"].asInt());
        if (!event["detail"].asString().empty())
        {
            line += ": " + event["detail"].asString();
        }
        return line;
    }
    if (kind == "vanished")
    {
        return port + ": went away";
    }
    return std::string();
}

// The event line for standard output that is no JSON, from the event's object. Port
// names, USB strings and messages come from outside: escaped, no control character
// reaches a terminal or ends a line early, where a reader would take the rest for
// an event of its own.
std::string eventText(const Json::Value &event)
{
    // The line end is added after the escaping, so it stays a real one while any inside the words
    // does not.
    const std::string words = eventWords(event);
    return words.empty() ? words : WatchTable::escaped(words) + "\n";
}

// One board whose child runs, and what it said of itself so far.
struct RunningBoard
{
    // The node's path doubles as the process's label, which takeStatus() and rowOf() use as the
    // port; `true` asks the child for the status pipe that fills the fields below.
    RunningBoard(const std::string &node, const toolcommon::PortOptions &port) : process(node, port, true) {}

    TargetProcess process;
    std::string stage;
    // -1 while the current stage has given no percentage.
    int percent = -1;
    double bytesPerSecond = 0;
    std::string uniqueId;
    // The last line of its standard error, for a failure whose report never came.
    std::string lastError;
    // Standard error read after the last line end, kept until the rest of its line arrives.
    std::string errPending;
};

// One whole watch, from the first device scan to the summary. run() is called once: it opens the
// table, blocks the signals, opens the event sources and then loops, and each of these steps
// relies on the one before.
class WatchRun
{
public:
    WatchRun(const FlashSettings &settings, TransportFactory &transports);

    WatchRun(const WatchRun &) = delete;
    WatchRun &operator=(const WatchRun &) = delete;

    int run();

private:
    bool takeStopSignals();
    std::unique_ptr<CombinedEvents> makeSources() const;
    uint64_t nowMs() const;
    void loop();
    int waitMs() const;
    void takeSignal();
    void takeEvents();
    void startDue();
    void start(const std::string &node);
    void readFrom(RunningBoard &board, TargetProcess::Stream stream);
    void takeStatus(RunningBoard &board);
    void finish(const std::string &node);
    void emit(Json::Value event);
    Json::Value event(const char *kind, const std::string &port) const;
    void writeOut(const std::string &text);
    // On a terminal: the live table instead of event lines.
    void openTable();
    void resizeTable();
    // At most kRedrawsPerSecond times a second, unless `now` (the last one).
    void redrawTable(bool now = false);
    WatchRow rowOf(const RunningBoard &board) const;

    // Held by reference, like the transports and their clock, so the caller's objects must outlive
    // the run.
    const FlashSettings &m_settings;
    TransportFactory &m_transports;
    Clock &m_clock;
    // Taken before any child is forked, so a child can compare it with its own parent and notice
    // that the watch is gone.
    const pid_t m_parent;
    // Declared before m_match, which is built from it: members are initialised in the order of
    // their declaration.
    std::vector<BoardFilter> m_filters;
    BoardMatch m_match;
    std::unique_ptr<CombinedEvents> m_events;
    BoardTracker m_tracker;
    // Keyed by node. The pointers keep each RunningBoard at a fixed address, so those that loop()
    // collects for one round stay good until finish() erases the entry.
    std::map<std::string, std::unique_ptr<RunningBoard>> m_running;
    WatchSummary m_summary;
    UniqueFd m_signals;
    // The signal mask from before the stop signals were blocked; each child gets it back through
    // ChildSetup.
    sigset_t m_oldMask;
    // Set by the first failed write to standard output and never cleared; run() then reports it
    // and no longer ends with success.
    bool m_lostOutput = false;
    std::unique_ptr<WatchTable> m_table;
    RedrawPacer m_pacer{kRedrawsPerSecond};
    // Finished since the last redraw, for the log above the table.
    std::vector<WatchRow> m_finishedRows;
    // Set by whatever changes the table's content, so that an idle watch does not redraw.
    bool m_tableChanged = false;
};

std::vector<BoardFilter> parsedFilters(const std::vector<std::string> &texts)
{
    std::vector<BoardFilter> filters;
    for (const std::string &text : texts)
    {
        BoardFilter filter;
        // The options were read with the same parser; a refusal here cannot happen.
        parseBoardFilter(text, filter);
        filters.push_back(filter);
    }
    return filters;
}

WatchRun::WatchRun(const FlashSettings &settings, TransportFactory &transports)
    : m_settings(settings), m_transports(transports), m_clock(transports.clock()), m_parent(::getpid()),
      m_filters(parsedFilters(settings.matches)), m_match(m_filters)
{
}

uint64_t WatchRun::nowMs() const
{
    // Every time given to the tracker, the event sources and the pacer comes from this one clock,
    // so their deadlines can be compared.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now()).count());
}

// The kernel's events where they are to be had; a poll of the tree where not, and
// always for a moved tree, whose devices the kernel's events do not describe.
std::unique_ptr<CombinedEvents> WatchRun::makeSources() const
{
    std::vector<std::unique_ptr<BoardEvents>> sources;
    const std::string root = serial_sysfs_root();
    UniqueFd socket = root == "/sys" ? openUeventSocket() : UniqueFd();
    if (socket.valid())
    {
        sources.emplace_back(new UeventSource(std::move(socket), root));
    }
    else
    {
        sources.emplace_back(new SysfsPollSource(root));
    }
    const std::vector<std::string> patterns = m_match.patterns();
    // Comes beside the first source, not in its place, and is left out when no filter yields a
    // pattern.
    if (!patterns.empty())
    {
        sources.emplace_back(new PatternPollSource(patterns, root));
    }
    return std::unique_ptr<CombinedEvents>(new CombinedEvents(std::move(sources)));
}

// Needs openTable() to have run, since the size signal is taken for a table alone. The signals are
// blocked before the descriptor is made: unblocked, they would have their default effect and end
// the watch instead of waiting to be read.
bool WatchRun::takeStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    if (m_table)
    {
        // A terminal's new size comes as a signal; it is read beside the stop signals.
        sigaddset(&stop, SIGWINCH);
    }
    if (::sigprocmask(SIG_BLOCK, &stop, &m_oldMask) != 0)
    {
        return false;
    }
    m_signals.reset(::signalfd(-1, &stop, SFD_CLOEXEC));
    ignoreBrokenPipe();
    return m_signals.valid();
}

int WatchRun::run()
{
    openTable();
    if (!takeStopSignals())
    {
        std::fprintf(stderr, "Error: cannot take SIGINT and SIGTERM for the boards: %s\n", std::strerror(errno));
        return kFlashExit_Error;
    }
    m_events = makeSources();
    Json::Value watching(Json::objectValue);
    watching["event"] = "watching";
    watching["filters"] = Json::Value(Json::arrayValue);
    for (const BoardFilter &filter : m_filters)
    {
        watching["filters"].append(filter.text);
    }
    emit(watching);
    loop();
    const int status = m_summary.exitStatus();
    if (m_table)
    {
        // A forced redraw, past the pacer, moves the last finished boards into the log; the live
        // part is then cleared so that the summary follows the log directly.
        redrawTable(true);
        writeOut(m_table->clear());
    }
    // Quiet mode drops the text summary but not the JSON one.
    if (m_settings.json)
    {
        writeOut(m_summary.json());
    }
    else if (!m_settings.quiet)
    {
        writeOut(m_summary.text());
    }
    // Said on standard error, as standard output is what failed. worseStatus() keeps a graver
    // status of the boards and otherwise turns success into an error.
    if (m_lostOutput)
    {
        utils::write_all(STDERR_FILENO, std::string(kLostOutput) + "\n");
        return worseStatus(status, kFlashExit_Error);
    }
    return status;
}

// The nearest of three deadlines, in milliseconds for poll(), where a negative value means no
// limit: what the event sources ask for, the next redraw, and the next board due.
int WatchRun::waitMs() const
{
    int wait = m_events->waitMs();
    if (m_table && (m_tableChanged || !m_running.empty()))
    {
        // The running boards' seconds move on; the pacer decides when they are shown.
        const int redraw = static_cast<int>(1000 / kRedrawsPerSecond);
        // At 10 redraws a second the step is 100 ms: no limit becomes 100, a wait of 30 stays 30.
        wait = wait < 0 ? redraw : std::min(wait, redraw);
    }
    const uint64_t due = m_tracker.nextDueMs();
    // Once a stop signal came, startDue() starts nothing, so waiting boards stay due. Counting
    // them would make the wait 0 and spin the loop until the last running board ends.
    if (m_summary.signal == 0 && due != UINT64_MAX)
    {
        const uint64_t now = nowMs();
        // A deadline already past gives 0, as the unsigned difference would wrap round; a far one
        // is capped to fit poll()'s int. Due at 5000 and now 4800 gives 200.
        const int untilDue = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));
        wait = wait < 0 ? untilDue : std::min(wait, untilDue);
    }
    return wait;
}

void WatchRun::loop()
{
    // The boards present when the watch starts appear now.
    takeEvents();
    startDue();
    // A stop signal does not end the loop by itself: it goes on until each running child has been
    // read to its end and finished.
    while (m_summary.signal == 0 || !m_running.empty())
    {
        // Built anew each round in a fixed order: the signal descriptor at index 0, then the event
        // sources, then the boards' pipes from boardsFrom on. sources[i] belongs to
        // waits[boardsFrom + i], so the two must grow together.
        std::vector<pollfd> waits = {{m_signals.get(), POLLIN, 0}};
        for (int fd : m_events->fds())
        {
            waits.push_back({fd, POLLIN, 0});
        }
        const size_t boardsFrom = waits.size();
        std::vector<std::pair<RunningBoard *, TargetProcess::Stream>> sources;
        for (auto &entry : m_running)
        {
            for (const std::pair<int, TargetProcess::Stream> &end : entry.second->process.openEnds())
            {
                waits.push_back({end.first, POLLIN, 0});
                sources.emplace_back(entry.second.get(), end.second);
            }
        }
        // An interrupted wait is no error; the round goes on, which also serves the boards that
        // are due.
        if (::poll(waits.data(), waits.size(), waitMs()) < 0 && errno != EINTR)
        {
            std::fprintf(stderr, "Error: cannot wait for boards: %s\n", std::strerror(errno));
            return;
        }
        if (waits[0].revents & POLLIN)
        {
            takeSignal();
        }
        for (size_t i = 0; i < sources.size(); ++i)
        {
            // Any flag counts, not just POLLIN: a pipe whose writer closed it may report a hang-up
            // alone, and it must be read once more to be seen as ended and closed.
            if (waits[boardsFrom + i].revents != 0)
            {
                readFrom(*sources[i].first, sources[i].second);
            }
        }
        // Names are gathered first because finish() erases from m_running. The events are taken
        // between this and finish(), so a removal that arrives in the same round marks the board
        // as pulled before its result is judged.
        std::vector<std::string> ended;
        for (auto &entry : m_running)
        {
            if (!entry.second->process.isOpen())
            {
                ended.push_back(entry.first);
            }
        }
        takeEvents();
        for (const std::string &node : ended)
        {
            finish(node);
        }
        startDue();
        redrawTable();
    }
}

// The first SIGINT or SIGTERM ends the watch: no board starts any more, and the
// running ones stop as a gang's targets do; each one after goes on to them too.
void WatchRun::takeSignal()
{
    // Reads one signal a round; others still queued keep the descriptor readable and come with the
    // next rounds.
    signalfd_siginfo info;
    if (::read(m_signals.get(), &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)))
    {
        return;
    }
    if (info.ssi_signo == SIGWINCH)
    {
        resizeTable();
        return;
    }
    // The loss of the terminal stops the boards as SIGTERM does, and the summary names it so.
    const int signal = info.ssi_signo == SIGHUP ? SIGTERM : static_cast<int>(info.ssi_signo);
    if (m_summary.signal == 0)
    {
        m_summary.signal = signal;
    }
    for (auto &entry : m_running)
    {
        entry.second->process.signal(signal);
    }
}

void WatchRun::takeEvents()
{
    for (const DeviceEvent &change : m_events->take(nowMs()))
    {
        const BoardNode &board = change.board;
        uint32_t speed = 0;
        // Removals must match too, so nodes the filters leave out never reach the tracker. The
        // speed found here is dropped; start() asks for it again.
        if (change.kind == DeviceEvent::Changed || !m_match.matches(board, speed))
        {
            continue;
        }
        if (change.kind == DeviceEvent::Removed)
        {
            if (m_tracker.known(board.node))
            {
                // Made while the tracker still knows the board, which a finished one's
                // removal makes it forget.
                Json::Value vanished = event("vanished", board.node);
                m_tracker.vanished(board.node);
                emit(vanished);
            }
            continue;
        }
        // False for a node the tracker already holds, so a board that two sources report is
        // announced and started once.
        if (m_tracker.appeared(board, nowMs()))
        {
            Json::Value appeared = event("appeared", board.node);
            if (board.usb)
            {
                appeared["usb"] = board.vendorProduct;
                appeared["usbSerial"] = board.serialNumber;
            }
            emit(appeared);
        }
    }
}

void WatchRun::startDue()
{
    if (m_summary.signal != 0)
    {
        return;
    }
    // due() returns a list of its own, so start() may change the tracker while this goes through
    // it.
    for (const std::string &node : m_tracker.due(nowMs()))
    {
        start(node);
    }
}

// A node is opened by its board's child only once it opens here: one that exists
// but cannot be opened yet (its permissions still being set, a driver still
// binding) is reported and tried again, and ends nothing.
void WatchRun::start(const std::string &node)
{
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the watch's controlling terminal.
    const UniqueFd probe(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!probe.valid())
    {
        Json::Value failed = event("unopenable", node);
        failed["error"] = std::strerror(errno);
        emit(failed);
        m_tracker.openFailed(node, nowMs());
        return;
    }
    const BoardNode &board = m_tracker.board(node);
    uint32_t speed = 0;
    m_match.matches(board, speed);
    toolcommon::PortOptions port = m_settings.port;
    // The filter's speed is added in the form of the -p option, such as "/dev/ttyUSB0,115200";
    // speed 0 means that the filter sets none, and the node stands alone.
    const std::string choice = speed == 0 ? node : format_string("%s,%u", node.c_str(), speed);
    const std::string portError = port.replacePort(choice.c_str());
    std::unique_ptr<RunningBoard> running(new RunningBoard(node, port));
    // A copy, changed so that the child does one ordinary, silent run: without `watch` off it
    // would be told to watch in its turn. A wait the user chose is kept; 0 becomes the watch's own
    // limit.
    FlashSettings settings = m_settings;
    settings.quiet = true;
    settings.json = false;
    settings.watch = false;
    settings.waitSeconds = settings.waitSeconds != 0 ? settings.waitSeconds : kWatchAnswerSeconds;
    ChildSetup setup;
    setup.parent = m_parent;
    setup.mask = m_oldMask;
    // Runs in the child. The new board is not in m_running until after spawn(), so this closes the
    // other boards' pipes and leaves the child's own alone.
    setup.closeParentEnds = [this] {
        m_signals.reset();
        m_events.reset();
        for (auto &entry : m_running)
        {
            entry.second->process.closeEnds();
        }
    };
    // Nothing buffered may be written again by the child.
    std::cout.flush();
    std::fflush(nullptr);
    // Marked as running before the start is tried, so that a failed start also ends through
    // finish() and is not taken as due again.
    m_tracker.started(node);
    emit(event("started", node));
    // A bad port choice skips spawn(). Either failure leaves its message in lastError, which
    // finish() uses when the process has no error of its own.
    if (!portError.empty() || !running->process.spawn(settings, m_transports, setup))
    {
        running->lastError = portError.empty() ? running->process.failureText() : oneLineOf(portError);
    }
    m_running[node] = std::move(running);
}

// `ended` is not used here, as loop() asks isOpen() for all the pipes at once. Standard output is
// read and dropped: left unread, a full pipe would block the child.
void WatchRun::readFrom(RunningBoard &board, TargetProcess::Stream stream)
{
    bool ended = false;
    const std::string bytes = board.process.readFrom(stream, ended);
    if (stream == TargetProcess::kStatus)
    {
        takeStatus(board);
    }
    else if (stream == TargetProcess::kErr)
    {
        // Pieces may split a line anywhere, so complete lines alone are taken, and empty ones do
        // not replace the last error. "a\n\nb" leaves "a" as the error and "b" pending.
        board.errPending += bytes;
        size_t end;
        while ((end = board.errPending.find('\n')) != std::string::npos)
        {
            if (end > 0)
            {
                board.lastError = board.errPending.substr(0, end);
            }
            board.errPending.erase(0, end + 1);
        }
    }
}

// The child's lines in its machine form: {"stage":...,"percent":...,"bytesPerSecond":...}
// or {"uniqueId":...}; a line that is none is passed over.
void WatchRun::takeStatus(RunningBoard &board)
{
    const std::string &port = board.process.label();
    for (const std::string &line : board.process.statusLines())
    {
        Json::Value status;
        if (!Json::Reader().parse(line, status, false) || !status.isObject())
        {
            continue;
        }
        // A line with a unique id is used for that alone; the stage and percentage stay as they
        // were.
        if (status.isMember("uniqueId"))
        {
            board.uniqueId = status["uniqueId"].asString();
            Json::Value identified = event("identified", port);
            identified["uniqueId"] = board.uniqueId;
            emit(identified);
            continue;
        }
        const std::string stage = status["stage"].asString();
        // Taken from every stage line, so a line without a percentage or rate resets them to -1
        // and 0, and no value of an earlier stage stays in the table.
        board.percent = status.isMember("percent") ? status["percent"].asInt() : -1;
        board.bytesPerSecond = status["bytesPerSecond"].asDouble();
        // Lines that repeat the stage with a new percentage raise no event; their progress shows
        // in the table alone.
        if (stage != board.stage)
        {
            board.stage = stage;
            Json::Value staged = event("stage", port);
            staged["stage"] = stage;
            emit(staged);
        }
    }
}

// Called once all the child's pipes have closed. Records the outcome, reports it, and only then
// lets go of the board and tells the tracker.
void WatchRun::finish(const std::string &node)
{
    RunningBoard &board = *m_running[node];
    TargetProcess &process = board.process;
    if (!process.reaped())
    {
        process.reap();
    }
    const GangOutcome &outcome = process.outcome();
    // A board whose child lost its line before its node's removal was seen is pulled all the same.
    const bool pulled = m_tracker.pulled(node) || !exists(node);
    WatchOutcome done;
    done.port = node;
    done.exitStatus = outcome.exitStatus;
    done.result = watchResult(outcome.exitStatus, pulled);
    done.seconds = outcome.seconds;
    done.recordSpool = outcome.recordSpool;
    m_summary.boards.push_back(done);

    Json::Value finished = event("finished", node);
    finished["result"] = done.result;
    finished["exitStatus"] = done.exitStatus;
    finished["seconds"] = done.seconds;
    finished["stage"] = board.stage;
    finished["uniqueId"] = board.uniqueId;
    if (!done.recordSpool.empty())
    {
        finished["recordSpool"] = done.recordSpool;
    }
    // The report's error comes first; the last line of standard error stands in when there is
    // none.
    const std::string error = process.error().empty() ? board.lastError : process.error();
    // A pulled board's detail leads with what its content may be, such as "pulled during write;
    // content unknown: " and then the error.
    finished["detail"] = done.result == "pulled" ? pulledDetail(board.stage) + ": " + error : oneLineOf(error);
    emit(finished);
    if (m_table)
    {
        WatchRow row = rowOf(board);
        row.result = done.result;
        row.seconds = done.seconds;
        row.detail = finished["detail"].asString();
        m_finishedRows.push_back(row);
        m_tableChanged = true;
    }
    // Destroys the board, so `board`, `process` and `outcome` must not be used after this. The
    // tracker comes last because event(), pulled() and rowOf() above still ask it about the node.
    m_running.erase(node);
    m_tracker.finished(node, nowMs());
}

// The serial number is added while the tracker knows the node, so an event must be made before the
// call that may make the tracker forget it.
Json::Value WatchRun::event(const char *kind, const std::string &port) const
{
    Json::Value value(Json::objectValue);
    value["event"] = kind;
    value["port"] = port;
    if (m_tracker.known(port))
    {
        value["usbSerial"] = m_tracker.board(port).serialNumber;
    }
    return value;
}

// One of three ways out: with a table most events just mark it changed, JSON mode writes each
// event, and text mode writes them all unless quiet, which leaves the "finished" lines.
void WatchRun::emit(Json::Value event)
{
    const std::string kind = event["event"].asString();
    if (m_table)
    {
        m_tableChanged = true;
        // The table shows where each board stands; a node that does not open has no
        // row yet, so it is said above the table.
        if (kind == "unopenable" || kind == "watching")
        {
            // Clearing first puts the line where the table stood; the next redraw draws the table
            // again below it.
            writeOut(m_table->clear() + eventText(event));
        }
        return;
    }
    if (m_settings.json)
    {
        writeOut(compact(event));
    }
    else if (!m_settings.quiet || kind == "finished")
    {
        writeOut(eventText(event));
    }
}

// A table needs a terminal and neither JSON nor quiet mode; without one m_table stays null, which
// the other methods take as the sign to write lines.
void WatchRun::openTable()
{
    if (m_settings.json || m_settings.quiet || ::isatty(STDOUT_FILENO) != 1)
    {
        return;
    }
    m_table.reset(new WatchTable(0, 0));
    resizeTable();
}

void WatchRun::resizeTable()
{
    // Zeroed first; when the size cannot be read, the table keeps the one it had.
    winsize size;
    std::memset(&size, 0, sizeof(size));
    if (m_table && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
    {
        m_table->resize(size.ws_col, size.ws_row);
        m_tableChanged = true;
    }
}

WatchRow WatchRun::rowOf(const RunningBoard &board) const
{
    WatchRow row;
    row.port = board.process.label();
    row.usbSerial = m_tracker.known(row.port) ? m_tracker.board(row.port).serialNumber : std::string();
    row.uniqueId = board.uniqueId;
    row.stage = board.stage;
    row.percent = board.percent;
    row.bytesPerSecond = board.bytesPerSecond;
    // The time so far; finish() replaces it with the outcome's final time.
    row.seconds = board.process.seconds();
    return row;
}

void WatchRun::redrawTable(bool now)
{
    // Without `now`, it draws when something changed or a board is running, whose seconds move on,
    // and the pacer agrees. A skipped change stays marked for a later round.
    if (!m_table || (!now && ((!m_tableChanged && m_running.empty()) || !m_pacer.due(nowMs()))))
    {
        return;
    }
    std::vector<WatchRow> running;
    for (const auto &entry : m_running)
    {
        running.push_back(rowOf(*entry.second));
    }
    WatchTotals totals;
    for (const WatchOutcome &board : m_summary.boards)
    {
        (board.result == "passed" ? totals.passed : totals.failed) += 1;
    }
    totals.running = static_cast<unsigned>(m_running.size());
    // Finished rows are handed over once and then cleared; kept, they would enter the log again
    // with each redraw.
    writeOut(m_table->redraw(m_finishedRows, running, totals));
    m_finishedRows.clear();
    m_tableChanged = false;
}

// A failed write does not stop the watch: the boards still run to their end, and the loss is told
// by run().
void WatchRun::writeOut(const std::string &text)
{
    if (!utils::write_all(STDOUT_FILENO, text))
    {
        m_lostOutput = true;
    }
}
} // namespace

// True when the node counts as a new arrival: it was unknown, or it was pulled during its run and
// is back. A repeated report of a present board changes nothing and gives false.
bool BoardTracker::appeared(const BoardNode &board, uint64_t nowMs)
{
    const auto found = m_boards.find(board.node);
    if (found == m_boards.end())
    {
        Entry entry;
        entry.board = board;
        entry.dueMs = nowMs;
        m_boards[board.node] = entry;
        return true;
    }
    Entry &entry = found->second;
    if (entry.state == State::Running && entry.pulled && !entry.cameBack)
    {
        // Plugged in again before its last run noticed it was gone.
        entry.cameBack = true;
        entry.board = board;
        return true;
    }
    return false;
}

// True when a running board was pulled; its entry stays until finished(). Otherwise the entry is
// dropped, which is what lets a finished board run again when it is plugged in anew. A second
// removal also cancels an earlier return.
bool BoardTracker::vanished(const std::string &node)
{
    const auto found = m_boards.find(node);
    if (found == m_boards.end())
    {
        return false;
    }
    Entry &entry = found->second;
    if (entry.state == State::Running)
    {
        entry.pulled = true;
        entry.cameBack = false;
        return true;
    }
    m_boards.erase(found);
    return false;
}

// Changes nothing, so the caller must follow with started() or openFailed() for each node, or it
// is returned again at once.
std::vector<std::string> BoardTracker::due(uint64_t nowMs) const
{
    std::vector<std::string> nodes;
    for (const auto &entry : m_boards)
    {
        if (entry.second.state == State::Waiting && entry.second.dueMs <= nowMs)
        {
            nodes.push_back(entry.first);
        }
    }
    return nodes;
}

// UINT64_MAX when no board waits, which waitMs() takes as no deadline.
uint64_t BoardTracker::nextDueMs() const
{
    uint64_t next = UINT64_MAX;
    for (const auto &entry : m_boards)
    {
        if (entry.second.state == State::Waiting)
        {
            next = std::min(next, entry.second.dueMs);
        }
    }
    return next;
}

// The node must be known, as at() throws for one that is not; the same holds for openFailed(),
// state(), board() and openFailures().
void BoardTracker::started(const std::string &node)
{
    Entry &entry = m_boards.at(node);
    entry.state = State::Running;
    entry.pulled = false;
    entry.cameBack = false;
}

// Leaves the state alone and just moves the deadline, so the node comes due again after kReopenMs
// for as long as it stays.
void BoardTracker::openFailed(const std::string &node, uint64_t nowMs)
{
    Entry &entry = m_boards.at(node);
    ++entry.openFailures;
    entry.dueMs = nowMs + kReopenMs;
}

// A board pulled and not back is forgotten. One that came back waits again, due at once. One that
// stayed in place is kept as done, so it is not flashed a second time until its removal drops the
// entry.
void BoardTracker::finished(const std::string &node, uint64_t nowMs)
{
    const auto found = m_boards.find(node);
    if (found == m_boards.end())
    {
        return;
    }
    Entry &entry = found->second;
    if (entry.pulled && !entry.cameBack)
    {
        m_boards.erase(found);
        return;
    }
    entry.state = entry.cameBack ? State::Waiting : State::Done;
    entry.dueMs = nowMs;
    entry.pulled = false;
    entry.cameBack = false;
    entry.openFailures = 0;
}

BoardTracker::State BoardTracker::state(const std::string &node) const
{
    return m_boards.at(node).state;
}

// Stays true after the board came back, until finished(), so the run that lost it is still judged
// as pulled. An unknown node gives false.
bool BoardTracker::pulled(const std::string &node) const
{
    const auto found = m_boards.find(node);
    return found != m_boards.end() && found->second.pulled;
}

// The reference points into the tracker's entry and must not be used once that entry is erased.
const BoardNode &BoardTracker::board(const std::string &node) const
{
    return m_boards.at(node).board;
}

unsigned BoardTracker::openFailures(const std::string &node) const
{
    return m_boards.at(node).openFailures;
}

// Success comes first: a board taken out right after a good run has passed. Being pulled then
// outranks the status, so a refused run on a pulled board reads "pulled".
std::string watchResult(int exitStatus, bool pulled)
{
    if (exitStatus == kFlashExit_Success)
    {
        return "passed";
    }
    if (pulled)
    {
        return "pulled";
    }
    return exitStatus == kFlashExit_Refused ? "refused" : "failed";
}

// Sorts the stage by what it means for the board's content. Any stage not named here counts as
// before the erase, so a new stage that alters the board must join the first list. An empty stage
// reads as "connect".
std::string pulledDetail(const std::string &stage)
{
    if (stage == "erase" || stage == "write" || stage == "verify")
    {
        return "pulled during " + stage + "; content unknown";
    }
    if (stage == "reset" || stage == "execute")
    {
        return "pulled during " + stage + ", after the image was verified";
    }
    return "pulled during " + (stage.empty() ? std::string("connect") : stage) + ", before anything was erased";
}

// The worst status of the boards that finished; none gives success. The stop signal itself does
// not count, so stopping an idle watch ends with the status of its earlier boards.
int WatchSummary::exitStatus() const
{
    int status = kFlashExit_Success;
    for (const WatchOutcome &board : boards)
    {
        status = worseStatus(status, board.exitStatus);
    }
    return status;
}

namespace
{
struct Tally
{
    unsigned passed = 0;
    // Counts by result word, such as "pulled" or "refused"; the counts add up to the failed
    // boards.
    std::map<std::string, unsigned> failedBy;
    double mean = 0;
    double worst = 0;
    // Records kept in each spool until the board log's database answers again.
    std::map<std::string, unsigned> spooled;
};

Tally tallyOf(const std::vector<WatchOutcome> &boards)
{
    Tally tally;
    double total = 0;
    for (const WatchOutcome &board : boards)
    {
        if (board.result == "passed")
        {
            ++tally.passed;
        }
        else
        {
            ++tally.failedBy[board.result];
        }
        if (!board.recordSpool.empty())
        {
            ++tally.spooled[board.recordSpool];
        }
        total += board.seconds;
        tally.worst = std::max(tally.worst, board.seconds);
    }
    // Guards the division when no board finished. Runs of 10 s and 14 s give a mean of 12 and a
    // worst of 14; failed boards count too.
    tally.mean = boards.empty() ? 0 : total / static_cast<double>(boards.size());
    return tally;
}
} // namespace

// Three boards with one pulled give "Watch summary: 3 boards, 2 passed, 1 failed (1 pulled)." The
// time line is left out when there were no boards, the stop line when there was no signal.
std::string WatchSummary::text() const
{
    const Tally tally = tallyOf(boards);
    const unsigned failed = static_cast<unsigned>(boards.size()) - tally.passed;
    std::string text = format_string("Watch summary: %zu board%s, %u passed, %u failed", boards.size(),
                                     boards.size() == 1 ? "" : "s", tally.passed, failed);
    std::string by;
    for (const auto &entry : tally.failedBy)
    {
        by += (by.empty() ? "" : ", ") + format_string("%u %s", entry.second, entry.first.c_str());
    }
    text += by.empty() ? ".\n" : " (" + by + ").\n";
    if (!boards.empty())
    {
        text += format_string("Time per board: mean %.2f s, worst %.2f s.\n", tally.mean, tally.worst);
    }
    for (const auto &spool : tally.spooled)
    {
        text += format_string("%u board record%s kept in the spool '%s' until the board log's database answers "
                              "again.\n",
                              spool.second, spool.second == 1 ? "" : "s", WatchTable::escaped(spool.first).c_str());
    }
    if (signal != 0)
    {
        text += format_string("Stopped by %s; ", signalName(signal));
    }
    return text + format_string("exit status %d.\n", exitStatus());
}

// The same tally as text(), as one line. Spooled records are one sum over all the spools, and
// `signal` is null when none stopped the watch.
std::string WatchSummary::json() const
{
    const Tally tally = tallyOf(boards);
    Json::Value summary(Json::objectValue);
    summary["event"] = "summary";
    summary["boards"] = static_cast<unsigned>(boards.size());
    summary["passed"] = tally.passed;
    summary["failed"] = static_cast<unsigned>(boards.size()) - tally.passed;
    Json::Value by(Json::objectValue);
    for (const auto &entry : tally.failedBy)
    {
        by[entry.first] = entry.second;
    }
    summary["failedBy"] = by;
    summary["meanSeconds"] = tally.mean;
    summary["worstSeconds"] = tally.worst;
    unsigned spooled = 0;
    for (const auto &spool : tally.spooled)
    {
        spooled += spool.second;
    }
    summary["spooledRecords"] = spooled;
    summary["signal"] = signal == 0 ? Json::Value() : Json::Value(signalName(signal));
    summary["exitStatus"] = exitStatus();
    return compact(summary);
}

int runWatch(const FlashSettings &settings, TransportFactory &transports)
{
    // Comes before the run opens its event sources and the first board's pipes.
    raiseDescriptorLimit();
    WatchRun run(settings, transports);
    return run.run();
}
} // namespace navrixflash
