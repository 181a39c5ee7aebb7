/*
 * Runs the flashing of one target in a forked child and collects what it says over pipes: its
 * output, its errors, a final JSON report and, if wanted, status lines. spawn() starts the child,
 * which ends inside runChild; the parent then reads whatever openEnds() lists through readFrom(),
 * and takes status from statusLines(). reap() comes last, once the pipes have ended, as it judges
 * the run by the exit status together with the report text gathered until then. The outcome is
 * kept in m_outcome, and worseStatus() combines the statuses of several runs.
 */
#include "TargetProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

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
// Fills the gap in the table: an unlisted status, such as that of a crash, is worse than no
// response but does not hide a terminated or interrupted run.
const int kOtherRank = 5;

// As much as a Linux pipe holds by default, so one read can empty it.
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

// Empty text is what a child leaves that died before its report. The object test matters because
// looking up members by name is only valid on an object.
bool parseObject(const std::string &text, Json::Value &value)
{
    return !text.empty() && Json::Reader().parse(text, value, false) && value.isObject();
}

// FastWriter ends its text with a newline, which is the separator statusLines() splits at.
std::string compactLine(const Json::Value &value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

// The child's side of the status pipe: one JSON line when a stage begins, when a
// data phase's percent changes (so at most 101 lines a phase, whatever its packet
// count) and when the unique id is known.
class StatusWriter : public StageListener
{
public:
    StatusWriter(int fd, Clock &clock) : m_fd(fd), m_clock(clock) {}

    void onStage(const std::string &stage) override
    {
        m_stage = stage;
        m_stageStart = m_clock.now();
        // Forgets the last phase's percent, so that the first progress of this one is sent even if
        // the number is the same.
        m_percent = -1;
        Json::Value line(Json::objectValue);
        line["stage"] = stage;
        send(line);
    }

    void onProgress(uint64_t done, uint64_t total) override
    {
        // Whole percents, rounded down: 1500 of 4000 gives 37. An empty phase counts as complete,
        // which also avoids dividing by zero.
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == m_percent)
        {
            return;
        }
        m_percent = percent;
        const double seconds = std::chrono::duration<double>(m_clock.now() - m_stageStart).count();
        Json::Value line(Json::objectValue);
        line["stage"] = m_stage;
        line["percent"] = percent;
        // The average since the stage began, not the current speed: 1500 bytes after 2 seconds
        // give 750. The first call may come with no time passed, hence the test.
        line["bytesPerSecond"] = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        send(line);
    }

    void onUniqueId(const std::string &uniqueId) override
    {
        Json::Value line(Json::objectValue);
        line["uniqueId"] = uniqueId;
        send(line);
    }

private:
    // A parent that stopped reading must not stop the run: the line is lost, no more.
    void send(const Json::Value &line) { utils::write_all(m_fd, compactLine(line)); }

    int m_fd;
    Clock &m_clock;
    std::string m_stage;
    Clock::duration m_stageStart{};
    int m_percent = -1;
};
} // namespace

// Compares ranks, not the numbers themselves. On a tie `a` stays, so of two crashes the one passed
// first is kept.
int worseStatus(int a, int b)
{
    return rankOf(b) > rankOf(a) ? b : a;
}

void raiseDescriptorLimit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        // A limit that cannot be raised leaves the run as it was: pipe() says when
        // the descriptors run out.
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Gives a result word when only the exit status is known, with FlashReport choosing it for the
// listed statuses.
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

TargetProcess::TargetProcess(const std::string &label, const toolcommon::PortOptions &port, bool wantsStatus)
    : m_port(port), m_wantsStatus(wantsStatus)
{
    m_outcome.label = label;
}

bool TargetProcess::isOpen() const
{
    for (const UniqueFd &end : m_ends)
    {
        if (end.valid())
        {
            return true;
        }
    }
    return false;
}

// Called right after the failed call, while errno is still its own. Setting m_reaped keeps
// signal() from acting on a child that never existed.
void TargetProcess::failToStart(const char *what)
{
    m_failureText = format_string("Error: cannot start the run for this target: %s: %s", what, std::strerror(errno));
    m_outcome.exitStatus = kFlashExit_Error;
    m_outcome.result = resultOfStatus(kFlashExit_Error);
    m_error = m_failureText;
    m_reaped = true;
}

bool TargetProcess::spawn(const FlashSettings &settings, TransportFactory &transports, const ChildSetup &setup)
{
    // The parent's copies of the write ends close when spawn returns. Were they kept, the reads
    // would not see an end after the child had exited.
    UniqueFd childEnds[kStreamCount];
    for (int stream = 0; stream < kStreamCount; ++stream)
    {
        if ((stream != kStatus || m_wantsStatus) && !makePipe(m_ends[stream], childEnds[stream]))
        {
            failToStart("pipe");
            return false;
        }
    }
    m_clock = &transports.clock();
    // Taken before the fork, so the time counted includes starting the child.
    m_started = m_clock->now();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        failToStart("fork");
        return false;
    }
    if (pid == 0)
    {
        closeEnds();
        runChild(settings, transports, setup, childEnds);
    }
    // Set on both sides, so that it holds before either goes on.
    ::setpgid(pid, pid);
    m_pid = pid;
    return true;
}

void TargetProcess::closeEnds()
{
    for (UniqueFd &end : m_ends)
    {
        end.reset();
    }
}

// The child: one ordinary run for its target, in its own process group so that a
// Ctrl-C on the terminal reaches it once, through the parent, and not twice.
void TargetProcess::runChild(const FlashSettings &parentSettings, TransportFactory &transports,
                             const ChildSetup &setup, UniqueFd (&ends)[kStreamCount])
{
    // The status of each early exit below, and of a run that ends in an exception.
    int status = kFlashExit_Error;
    ::setpgid(0, 0);
    // A parent that dies, even by SIGKILL, stops the target's run as SIGTERM would.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took hold, and then no signal would ever come. A
    // changed parent id shows that.
    if (::getppid() != setup.parent)
    {
        ::_exit(status);
    }
    // Standard input becomes /dev/null so that the child cannot take input meant for the parent.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(ends[kOut].get(), STDOUT_FILENO) < 0 ||
        ::dup2(ends[kErr].get(), STDERR_FILENO) < 0)
    {
        ::_exit(status);
    }
    ::close(null);
    ends[kOut].reset();
    ends[kErr].reset();
    // The parent's ends of the other targets' pipes are no business of this process.
    if (setup.closeParentEnds)
    {
        // A read end kept here would also stop a sibling's writes from failing once the parent is
        // gone.
        setup.closeParentEnds();
    }
    // The handlers go in before setup.mask takes effect, so a signal that it unblocks meets them
    // and not what the fork inherited.
    installInterruptHandlers();
    ::sigprocmask(SIG_SETMASK, &setup.mask, nullptr);
    try
    {
        FlashSettings settings = parentSettings;
        settings.port = m_port;
        // With no gang left in its settings, the copy describes a run for this one port.
        settings.gang.clear();
        Flasher flasher(settings, transports);
        StatusWriter writer(ends[kStatus].get(), transports.clock());
        // The status pipe exists only when the constructor was told wantsStatus; without it no
        // listener is set.
        if (ends[kStatus].valid())
        {
            flasher.setStageListener(&writer);
        }
        status = flasher.run();
        utils::write_all(ends[kReport].get(), flasher.report().toJson());
    }
    catch (const std::exception &e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    // _exit flushes nothing, so text still buffered would be lost without these two calls.
    std::cout.flush();
    std::fflush(nullptr);
    // The parent's exit-time work (its static objects, its buffers) is not the child's.
    ::_exit(status);
}

// The list goes stale once readFrom() closes an end, so it has to be asked for again after that.
std::vector<std::pair<int, TargetProcess::Stream>> TargetProcess::openEnds() const
{
    std::vector<std::pair<int, Stream>> open;
    for (int stream = 0; stream < kStreamCount; ++stream)
    {
        if (m_ends[stream].valid())
        {
            open.emplace_back(m_ends[stream].get(), static_cast<Stream>(stream));
        }
    }
    return open;
}

// An empty return alone does not mean the end: an interrupted read gives one too, and `ended`
// tells them apart. Report and status bytes are also stored for reap() and statusLines().
std::string TargetProcess::readFrom(Stream stream, bool &ended)
{
    ended = false;
    UniqueFd &fd = m_ends[stream];
    char buffer[kReadChunk];
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
    {
        return std::string();
    }
    const std::string bytes(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // End of file and a real read error are treated alike: the stream is closed and drops out of
    // openEnds().
    if (n <= 0)
    {
        ended = true;
        fd.reset();
    }
    if (stream == kReport)
    {
        m_reportText += bytes;
    }
    else if (stream == kStatus)
    {
        m_statusPending += bytes;
    }
    return bytes;
}

// Hands over complete lines once each. A read may stop mid-line, and that tail waits in
// m_statusPending for the bytes of the next one.
std::vector<std::string> TargetProcess::statusLines()
{
    std::vector<std::string> lines;
    size_t end;
    while ((end = m_statusPending.find('\n')) != std::string::npos)
    {
        lines.push_back(m_statusPending.substr(0, end));
        m_statusPending.erase(0, end + 1);
    }
    return lines;
}

void TargetProcess::signal(int signal) const
{
    // Once the child is reaped, its process id may belong to an unrelated process.
    if (!m_reaped && m_pid > 0)
    {
        ::kill(m_pid, signal);
    }
}

double TargetProcess::seconds() const
{
    return m_clock == nullptr ? 0 : std::chrono::duration<double>(m_clock->now() - m_started).count();
}

// Blocks until the child exits, so calling it with pipes unread could hang: a child stuck on a
// full pipe never exits.
void TargetProcess::reap()
{
    int raw = 0;
    pid_t done;
    while ((done = ::waitpid(m_pid, &raw, 0)) < 0 && errno == EINTR)
    {
    }
    m_reaped = true;
    GangOutcome &outcome = m_outcome;
    outcome.seconds = seconds();
    if (done != m_pid)
    {
        outcome.exitStatus = kFlashExit_Error;
    }
    else
    {
        // Uses the shell's convention for a death by signal: SIGKILL, 9, gives 137.
        outcome.exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    Json::Value report;
    // The report counts only if it agrees with how the process really ended. A child that reports
    // 0 and then dies of SIGSEGV has status 139, so its report is dropped and the result comes
    // from the status.
    if (parseObject(m_reportText, report) && report["exitStatus"].asInt() == outcome.exitStatus)
    {
        outcome.result = report["result"].asString();
        outcome.bytes = report["write"]["bytes"].asUInt64();
        outcome.recordSpool = report["recordSpool"].asString();
        m_error = report["error"].asString();
    }
    else
    {
        outcome.result = resultOfStatus(outcome.exitStatus);
    }
}
} // namespace navrixflash
