#include "Gang.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "orvo/UniqueFd.h"
#include "FlashReport.h"
#include "Flasher.h"
#include "Interrupt.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{

// Ranks from best to worst; a status not listed ranks as kOtherRank.
struct StatusRank
{
    int status;
    int rank;
};

const StatusRank g_statusRanks[] = {
    {kFlashExit_Success, 0},      {kFlashExit_Refused, 1},    {kFlashExit_Error, 2},
    {kFlashExit_VerifyFailed, 3}, {kFlashExit_NoResponse, 4}, {kFlashExit_Terminated, 6},
    {kFlashExit_Interrupted, 7},
};
const int kOtherRank = 5;

// A line that never ends is passed on in pieces of this size rather than held.
const size_t kMaxPendingLine = 64 * 1024;
const size_t kReadChunk = 64 * 1024;

int rankOf(int status)
{
    for (const StatusRank &entry : g_statusRanks)
    {
        if (entry.status == status)
        {
            return entry.rank;
        }
    }
    return kOtherRank;
}


bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
    {
        return false;
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

// Writes all of `text`, in as few calls as it takes; a reader that went away loses it.
// False when not all of `text` could be written.
bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool parseObject(const std::string &text, Json::Value &value)
{
    return !text.empty() && Json::Reader().parse(text, value, false) && value.isObject();
}

std::string resultOfStatus(int status)
{
    if (rankOf(status) == kOtherRank)
    {
        return "crashed";
    }
    FlashReport report;
    report.exitStatus = status;
    return report.result();
}

const char *signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// A hang-up stops the targets as SIGTERM does, and is reported as SIGTERM.
int stopSignalOf(int signal)
{
    return signal == SIGHUP ? SIGTERM : signal;
}

// One target's process and what came from it so far.
struct TargetProcess
{
    explicit TargetProcess(const GangTarget &gangTarget)
        : target(gangTarget), outLines("[" + gangTarget.label + "] "), errLines("[" + gangTarget.label + "] ")
    {
        outcome.label = gangTarget.label;
    }

    bool isOpen() const { return out.valid() || err.valid() || report.valid(); }

    const GangTarget &target;
    pid_t pid = -1;
    bool reaped = false;
    UniqueFd out;
    UniqueFd err;
    UniqueFd report;
    LinePrefixer outLines;
    LinePrefixer errLines;
    // With -j: the target's document, kept whole.
    std::string outText;
    // The target's report, written on a pipe of its own whatever the output mode.
    std::string reportText;
    Clock::duration started{};
    GangOutcome outcome;
};

class GangRun
{
public:
    // Every target's run opens through `transports`; the seconds in its row go by their clock.
    GangRun(const FlashSettings &settings, TransportFactory &transports)
        : m_settings(settings), m_transports(transports), m_clock(transports.clock()), m_parent(::getpid())
    {
    }

    GangRun(const GangRun &) = delete;
    GangRun &operator=(const GangRun &) = delete;

    int run();

private:
    bool takeStopSignals();
    void spawn(TargetProcess &target);
    [[noreturn]] void runChild(const TargetProcess &target, UniqueFd &out, UniqueFd &err, UniqueFd &report);
    void relay();
    void passSignalOn();
    void readFrom(TargetProcess &target, UniqueFd &fd);
    void reap(TargetProcess &target);
    int exitStatus() const;
    std::string document(int status) const;
    void failToStart(TargetProcess &target, const char *what);
    // Writes to standard output, noting a write that failed.
    void writeOut(const std::string &text);

    const FlashSettings &m_settings;
    TransportFactory &m_transports;
    Clock &m_clock;
    const pid_t m_parent;
    std::vector<std::unique_ptr<TargetProcess>> m_targets;
    UniqueFd m_signals;
    // The mask before the run, for the children. The parent keeps SIGINT and SIGTERM
    // blocked until it ends, so that a late one cannot cut the summary short.
    sigset_t m_oldMask;
    int m_signal = 0;
    // Something meant for standard output could not be written.
    bool m_lostOutput = false;
};

// SIGINT, SIGTERM and SIGHUP are read from a descriptor in the relay loop instead of
// being handled, so that passing them on never races with starting a process.
bool GangRun::takeStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &stop, &m_oldMask) != 0)
    {
        return false;
    }
    m_signals.reset(::signalfd(-1, &stop, SFD_CLOEXEC));
    // Nor may a reader of our output that goes away end the run and orphan the targets.
    ignoreBrokenPipe();
    return m_signals.valid();
}

int GangRun::run()
{
    if (!takeStopSignals())
    {
        std::fprintf(stderr, "Error: cannot take SIGINT and SIGTERM for the targets: %s\n", std::strerror(errno));
        return kFlashExit_Error;
    }
    for (const GangTarget &target : m_settings.gang)
    {
        m_targets.emplace_back(new TargetProcess(target));
    }
    // Nothing buffered may be written again by every process.
    std::cout.flush();
    std::fflush(nullptr);
    for (std::unique_ptr<TargetProcess> &target : m_targets)
    {
        spawn(*target);
    }
    relay();
    int status = exitStatus();
    if (m_settings.json)
    {
        writeOut(document(status));
    }
    else if (!m_settings.quiet)
    {
        std::vector<GangOutcome> outcomes;
        for (const std::unique_ptr<TargetProcess> &target : m_targets)
        {
            outcomes.push_back(target->outcome);
        }
        writeOut(gangSummaryText(outcomes, status, m_signal));
    }
    if (m_lostOutput)
    {
        // The targets' work is done; only its account is lost, and that is no success.
        writeAll(STDERR_FILENO, std::string(kLostOutput) + "\n");
        status = worseStatus(status, kFlashExit_Error);
    }
    return status;
}

void GangRun::writeOut(const std::string &text)
{
    if (!writeAll(STDOUT_FILENO, text))
    {
        m_lostOutput = true;
    }
}

void GangRun::failToStart(TargetProcess &target, const char *what)
{
    const std::string message = format_string("Error: cannot start the run for this target: %s: %s", what,
                                              std::strerror(errno));
    writeAll(STDERR_FILENO, target.errLines.feed(message.data(), message.size()) + target.errLines.finish());
    target.outcome.exitStatus = kFlashExit_Error;
    target.outcome.result = resultOfStatus(kFlashExit_Error);
    target.reaped = true;
}

void GangRun::spawn(TargetProcess &target)
{
    UniqueFd outRead, outWrite, errRead, errWrite, reportRead, reportWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) || !makePipe(reportRead, reportWrite))
    {
        failToStart(target, "pipe");
        return;
    }
    target.started = m_clock.now();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        failToStart(target, "fork");
        return;
    }
    if (pid == 0)
    {
        outRead.reset();
        errRead.reset();
        reportRead.reset();
        runChild(target, outWrite, errWrite, reportWrite);
    }
    // Set on both sides, so that it holds before either goes on.
    ::setpgid(pid, pid);
    target.pid = pid;
    target.out = std::move(outRead);
    target.err = std::move(errRead);
    target.report = std::move(reportRead);
}

// The child: one ordinary run for its target, in its own process group so that a
// Ctrl-C on the terminal reaches it once, through the parent, and not twice.
void GangRun::runChild(const TargetProcess &target, UniqueFd &out, UniqueFd &err, UniqueFd &report)
{
    int status = kFlashExit_Error;
    ::setpgid(0, 0);
    // A parent that dies, even by SIGKILL, stops the target's run as SIGTERM would.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != m_parent)
    {
        ::_exit(status);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.get(), STDERR_FILENO) < 0)
    {
        ::_exit(status);
    }
    ::close(null);
    out.reset();
    err.reset();
    // The parent's ends of the other targets' pipes are no business of this process.
    m_signals.reset();
    for (std::unique_ptr<TargetProcess> &other : m_targets)
    {
        other->out.reset();
        other->err.reset();
        other->report.reset();
    }
    installInterruptHandlers();
    ::sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
    try
    {
        FlashSettings settings = m_settings;
        settings.port = target.target.port;
        settings.gang.clear();
        Flasher flasher(settings, m_transports);
        status = flasher.run();
        writeAll(report.get(), flasher.report().toJson());
    }
    catch (const std::exception &e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    std::cout.flush();
    std::fflush(nullptr);
    // The parent's exit-time work (its static objects, its buffers) is not the child's.
    ::_exit(status);
}

void GangRun::relay()
{
    for (;;)
    {
        std::vector<pollfd> waits = {{m_signals.get(), POLLIN, 0}};
        std::vector<std::pair<TargetProcess *, UniqueFd *>> sources;
        for (std::unique_ptr<TargetProcess> &target : m_targets)
        {
            for (UniqueFd *fd : {&target->out, &target->err, &target->report})
            {
                if (fd->valid())
                {
                    waits.push_back({fd->get(), POLLIN, 0});
                    sources.emplace_back(target.get(), fd);
                }
            }
        }
        if (sources.empty())
        {
            break;
        }
        if (::poll(waits.data(), waits.size(), -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            std::fprintf(stderr, "Error: cannot wait for the targets' output: %s\n", std::strerror(errno));
            for (std::pair<TargetProcess *, UniqueFd *> &source : sources)
            {
                source.second->reset();
            }
        }
        if (waits[0].revents & POLLIN)
        {
            passSignalOn();
        }
        for (size_t i = 0; i < sources.size(); ++i)
        {
            if (waits[i + 1].revents != 0)
            {
                readFrom(*sources[i].first, *sources[i].second);
            }
        }
        for (std::unique_ptr<TargetProcess> &target : m_targets)
        {
            if (!target->isOpen() && !target->reaped)
            {
                reap(*target);
            }
        }
    }
    // Processes whose output ended while the relay was failing.
    for (std::unique_ptr<TargetProcess> &target : m_targets)
    {
        if (!target->reaped)
        {
            reap(*target);
        }
    }
}

// Each SIGINT or SIGTERM goes on to every target still running, as often as it
// comes, so that a second one ends them at once as it ends a single run.
void GangRun::passSignalOn()
{
    signalfd_siginfo info;
    if (::read(m_signals.get(), &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)))
    {
        return;
    }
    const int signal = stopSignalOf(static_cast<int>(info.ssi_signo));
    if (m_signal == 0)
    {
        m_signal = signal;
    }
    for (std::unique_ptr<TargetProcess> &target : m_targets)
    {
        if (!target->reaped && target->pid > 0)
        {
            ::kill(target->pid, signal);
        }
    }
}

void GangRun::readFrom(TargetProcess &target, UniqueFd &fd)
{
    char buffer[kReadChunk];
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
    {
        return;
    }
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    if (&fd == &target.report)
    {
        target.reportText.append(buffer, count);
    }
    else if (&fd == &target.out && m_settings.json)
    {
        target.outText.append(buffer, count);
    }
    else
    {
        LinePrefixer &lines = (&fd == &target.out) ? target.outLines : target.errLines;
        const std::string text = count > 0 ? lines.feed(buffer, count) : lines.finish();
        if (&fd == &target.out)
        {
            writeOut(text);
        }
        else
        {
            writeAll(STDERR_FILENO, text);
        }
    }
    if (count == 0)
    {
        fd.reset();
    }
}

void GangRun::reap(TargetProcess &target)
{
    int raw = 0;
    pid_t done;
    while ((done = ::waitpid(target.pid, &raw, 0)) < 0 && errno == EINTR)
    {
    }
    target.reaped = true;
    GangOutcome &outcome = target.outcome;
    outcome.seconds = std::chrono::duration<double>(m_clock.now() - target.started).count();
    if (done != target.pid)
    {
        outcome.exitStatus = kFlashExit_Error;
    }
    else
    {
        outcome.exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    Json::Value report;
    if (parseObject(target.reportText, report) && report["exitStatus"].asInt() == outcome.exitStatus)
    {
        outcome.result = report["result"].asString();
        outcome.bytes = report["write"]["bytes"].asUInt64();
        outcome.recordSpool = report["recordSpool"].asString();
    }
    else
    {
        outcome.result = resultOfStatus(outcome.exitStatus);
    }
}

int GangRun::exitStatus() const
{
    if (m_signal != 0)
    {
        return 128 + m_signal;
    }
    int status = kFlashExit_Success;
    for (const std::unique_ptr<TargetProcess> &target : m_targets)
    {
        status = worseStatus(status, target->outcome.exitStatus);
    }
    return status;
}

std::string GangRun::document(int status) const
{
    Json::Value targets(Json::arrayValue);
    Json::Value rows(Json::arrayValue);
    unsigned succeeded = 0;
    for (const std::unique_ptr<TargetProcess> &target : m_targets)
    {
        const GangOutcome &outcome = target->outcome;
        Json::Value own;
        if (!parseObject(target->outText, own) && !parseObject(target->reportText, own))
        {
            own = Json::Value(Json::objectValue);
            own["result"] = outcome.result;
            own["exitStatus"] = outcome.exitStatus;
        }
        own["port"] = outcome.label;
        own["seconds"] = outcome.seconds;
        targets.append(own);

        Json::Value row(Json::objectValue);
        row["port"] = outcome.label;
        row["result"] = outcome.result;
        row["exitStatus"] = outcome.exitStatus;
        row["bytes"] = Json::UInt64(outcome.bytes);
        row["seconds"] = outcome.seconds;
        rows.append(row);
        succeeded += outcome.exitStatus == kFlashExit_Success ? 1 : 0;
    }
    Json::Value summary(Json::objectValue);
    summary["targets"] = rows;
    summary["succeeded"] = succeeded;
    summary["failed"] = static_cast<unsigned>(m_targets.size()) - succeeded;
    summary["result"] = resultOfStatus(status);
    summary["exitStatus"] = status;
    Json::Value document(Json::objectValue);
    document["targets"] = targets;
    document["summary"] = summary;
    Json::StyledWriter writer;
    return writer.write(document);
}
} // namespace

int worseStatus(int a, int b)
{
    return rankOf(b) > rankOf(a) ? b : a;
}

LinePrefixer::LinePrefixer(const std::string &prefix) : m_prefix(prefix), m_pending() {}

std::string LinePrefixer::feed(const char *bytes, size_t count)
{
    std::string lines;
    for (size_t i = 0; i < count; ++i)
    {
        m_pending += bytes[i];
        if (bytes[i] == '\n' || m_pending.size() >= kMaxPendingLine)
        {
            lines += m_prefix + m_pending;
            if (bytes[i] != '\n')
            {
                lines += '\n';
            }
            m_pending.clear();
        }
    }
    return lines;
}

std::string LinePrefixer::finish()
{
    if (m_pending.empty())
    {
        return std::string();
    }
    std::string line = m_prefix + m_pending + "\n";
    m_pending.clear();
    return line;
}

std::string gangSummaryText(const std::vector<GangOutcome> &outcomes, int exitStatus, int signal)
{
    size_t portWidth = 4, resultWidth = 6;
    unsigned succeeded = 0;
    for (const GangOutcome &outcome : outcomes)
    {
        portWidth = std::max(portWidth, outcome.label.size());
        resultWidth = std::max(resultWidth, outcome.result.size());
        succeeded += outcome.exitStatus == kFlashExit_Success ? 1 : 0;
    }
    const int pw = static_cast<int>(portWidth), rw = static_cast<int>(resultWidth);
    std::string text = format_string("Summary of %zu targets:\n", outcomes.size());
    text += format_string("  %-*s  %-*s  %10s  %8s\n", pw, "port", rw, "result", "bytes", "seconds");
    for (const GangOutcome &outcome : outcomes)
    {
        text += format_string("  %-*s  %-*s  %10llu  %8.2f\n", pw, outcome.label.c_str(), rw, outcome.result.c_str(),
                              static_cast<unsigned long long>(outcome.bytes), outcome.seconds);
    }
    std::map<std::string, unsigned> spooled;
    for (const GangOutcome &outcome : outcomes)
    {
        spooled[outcome.recordSpool] += outcome.recordSpool.empty() ? 0 : 1;
    }
    for (const auto &spool : spooled)
    {
        if (spool.second != 0)
        {
            text += format_string("%u board record%s kept in the spool '%s' until the board log's database answers "
                                  "again.\n",
                                  spool.second, spool.second == 1 ? "" : "s", spool.first.c_str());
        }
    }
    text += format_string("%u of %zu targets succeeded; ", succeeded, outcomes.size());
    if (signal != 0)
    {
        text += format_string("stopped by %s: ", signalName(signal));
    }
    return text + format_string("exit status %d.\n", exitStatus);
}

int runGang(const FlashSettings &settings, TransportFactory &transports)
{
    GangRun run(settings, transports);
    return run.run();
}
} // namespace navrixflash
