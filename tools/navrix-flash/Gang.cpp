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
// A line that never ends is passed on in pieces of this size rather than held.
const size_t kMaxPendingLine = 64 * 1024;

// The isObject() test protects callers that look members up by name, since text such as `[1]`
// parses well but is no object. After a false return `value` may still hold such a result and must
// be replaced before use.
bool parseObject(const std::string &text, Json::Value &value)
{
    return !text.empty() && Json::Reader().parse(text, value, false) && value.isObject();
}

// Two names are enough because the signal descriptor's mask holds just SIGINT and SIGTERM.
const char *signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// A hang-up stops the targets as SIGTERM does, and is reported as SIGTERM.
int stopSignalOf(int signal)
{
    return signal == SIGHUP ? SIGTERM : signal;
}

// One target's process and what the gang does with its lines.
struct GangMember
{
    explicit GangMember(const GangTarget &target)
        : process(target.label, target.port), outLines("[" + target.label + "] "), errLines("[" + target.label + "] ")
    {
    }

    TargetProcess process;
    LinePrefixer outLines;
    LinePrefixer errLines;
    // With -j: the target's document, kept whole.
    std::string outText;
};

class GangRun
{
public:
    // Every target's run opens through `transports`; the seconds in its row go by their clock.
    GangRun(const FlashSettings &settings, TransportFactory &transports)
        : m_settings(settings), m_transports(transports), m_parent(::getpid())
    {
    }

    GangRun(const GangRun &) = delete;
    GangRun &operator=(const GangRun &) = delete;

    int run();

private:
    bool takeStopSignals();
    void spawn(GangMember &member);
    void relay();
    void passSignalOn();
    void readFrom(GangMember &member, TargetProcess::Stream stream);
    int exitStatus() const;
    std::string document(int status) const;
    // Writes to standard output, noting a write that failed.
    void writeOut(const std::string &text);

    const FlashSettings &m_settings;
    TransportFactory &m_transports;
    const pid_t m_parent;
    std::vector<std::unique_ptr<GangMember>> m_members;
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
        m_members.emplace_back(new GangMember(target));
    }
    // Nothing buffered may be written again by every process.
    std::cout.flush();
    std::fflush(nullptr);
    for (std::unique_ptr<GangMember> &member : m_members)
    {
        spawn(*member);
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
        for (const std::unique_ptr<GangMember> &member : m_members)
        {
            outcomes.push_back(member->process.outcome());
        }
        writeOut(gangSummaryText(outcomes, status, m_signal));
    }
    if (m_lostOutput)
    {
        // The targets' work is done; only its account is lost, and that is no success.
        utils::write_all(STDERR_FILENO, std::string(kLostOutput) + "\n");
        status = worseStatus(status, kFlashExit_Error);
    }
    return status;
}

void GangRun::writeOut(const std::string &text)
{
    if (!utils::write_all(STDOUT_FILENO, text))
    {
        m_lostOutput = true;
    }
}

void GangRun::spawn(GangMember &member)
{
    ChildSetup setup;
    setup.parent = m_parent;
    setup.mask = m_oldMask;
    setup.closeParentEnds = [this] {
        m_signals.reset();
        for (std::unique_ptr<GangMember> &other : m_members)
        {
            other->process.closeEnds();
        }
    };
    if (!member.process.spawn(m_settings, m_transports, setup))
    {
        const std::string &message = member.process.failureText();
        utils::write_all(STDERR_FILENO, member.errLines.feed(message.data(), message.size()) + member.errLines.finish());
    }
}

void GangRun::relay()
{
    for (;;)
    {
        std::vector<pollfd> waits = {{m_signals.get(), POLLIN, 0}};
        std::vector<std::pair<GangMember *, TargetProcess::Stream>> sources;
        for (std::unique_ptr<GangMember> &member : m_members)
        {
            for (const std::pair<int, TargetProcess::Stream> &end : member->process.openEnds())
            {
                waits.push_back({end.first, POLLIN, 0});
                sources.emplace_back(member.get(), end.second);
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
            for (std::unique_ptr<GangMember> &member : m_members)
            {
                member->process.closeEnds();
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
                readFrom(*sources[i].first, sources[i].second);
            }
        }
        for (std::unique_ptr<GangMember> &member : m_members)
        {
            if (!member->process.isOpen() && !member->process.reaped())
            {
                member->process.reap();
            }
        }
    }
    // Processes whose output ended while the relay was failing.
    for (std::unique_ptr<GangMember> &member : m_members)
    {
        if (!member->process.reaped())
        {
            member->process.reap();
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
    for (std::unique_ptr<GangMember> &member : m_members)
    {
        member->process.signal(signal);
    }
}

void GangRun::readFrom(GangMember &member, TargetProcess::Stream stream)
{
    bool ended = false;
    const std::string bytes = member.process.readFrom(stream, ended);
    if (stream == TargetProcess::kReport || (bytes.empty() && !ended))
    {
        return;
    }
    if (stream == TargetProcess::kOut && m_settings.json)
    {
        member.outText += bytes;
        return;
    }
    LinePrefixer &lines = stream == TargetProcess::kOut ? member.outLines : member.errLines;
    const std::string text = ended ? lines.finish() : lines.feed(bytes.data(), bytes.size());
    if (stream == TargetProcess::kOut)
    {
        writeOut(text);
    }
    else
    {
        utils::write_all(STDERR_FILENO, text);
    }
}

int GangRun::exitStatus() const
{
    if (m_signal != 0)
    {
        return 128 + m_signal;
    }
    int status = kFlashExit_Success;
    for (const std::unique_ptr<GangMember> &member : m_members)
    {
        status = worseStatus(status, member->process.outcome().exitStatus);
    }
    return status;
}

std::string GangRun::document(int status) const
{
    Json::Value targets(Json::arrayValue);
    Json::Value rows(Json::arrayValue);
    unsigned succeeded = 0;
    for (const std::unique_ptr<GangMember> &member : m_members)
    {
        const GangOutcome &outcome = member->process.outcome();
        Json::Value own;
        if (!parseObject(member->outText, own) && !parseObject(member->process.reportText(), own))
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
    summary["failed"] = static_cast<unsigned>(m_members.size()) - succeeded;
    summary["result"] = resultOfStatus(status);
    summary["exitStatus"] = status;
    Json::Value document(Json::objectValue);
    document["targets"] = targets;
    document["summary"] = summary;
    Json::StyledWriter writer;
    return writer.write(document);
}
} // namespace

LinePrefixer::LinePrefixer(const std::string &prefix) : m_prefix(prefix), m_pending() {}

// With prefix "[p] ", feeding "ab\ncd" returns "[p] ab\n" and keeps "cd"; feeding "e\n" next
// returns "[p] cde\n". Chunk borders therefore never show in the output.
std::string LinePrefixer::feed(const char *bytes, size_t count)
{
    std::string lines;
    for (size_t i = 0; i < count; ++i)
    {
        m_pending += bytes[i];
        if (bytes[i] == '\n' || m_pending.size() >= kMaxPendingLine)
        {
            lines += m_prefix + m_pending;
            // Only a piece cut for its length needs a line end added. A line of 70000 bytes comes
            // out as one of 65536 and one of 4464, each with the prefix.
            if (bytes[i] != '\n')
            {
                lines += '\n';
            }
            m_pending.clear();
        }
    }
    return lines;
}

// Clears what it returns, so a second call gives an empty string.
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
    raiseDescriptorLimit();
    GangRun run(settings, transports);
    return run.run();
}
} // namespace navrixflash
