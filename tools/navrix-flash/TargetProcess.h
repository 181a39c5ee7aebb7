// One target's run in a process of its own, as a gang and a watch start them: the
// child runs one ordinary navrix-flash run on its port and hands back its standard
// output, its standard error, its report, and (when asked) where it stands, each on
// a pipe of its own; the parent reads them, passes stop signals on and reaps it.
#ifndef NAVRIX_FLASH_TARGETPROCESS_H
#define NAVRIX_FLASH_TARGETPROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FlashOptions.h"
#include "orvo/Clock.h"
#include "orvo/TransportFactory.h"
#include "orvo/UniqueFd.h"

namespace navrixflash
{
// The worse of two targets' exit statuses, for a production line: any failure beats
// success, a board left with wrong or unknown content beats one left alone, and an
// interrupted run beats everything. From best to worst: 0, 2, 1, 3, 20, any other
// status (a target's process that crashed), 143, 130.
int worseStatus(int a, int b);

// Raises the soft limit on open descriptors to the hard one: each target holds three
// pipes in the parent, so the usual soft limit of 1024 would end a gang or a watch of
// a few hundred boards at pipe(). Safe because nothing here waits on an fd_set.
void raiseDescriptorLimit();

// The report's result word for an exit status; "crashed" for one no run ends with.
std::string resultOfStatus(int status);

// How one target's run ended: a row of a summary.
struct GangOutcome
{
    std::string label;
    int exitStatus = kFlashExit_Error;
    std::string result;
    // The image's own bytes written, as the target's own lines count them: no padding.
    uint64_t bytes = 0;
    double seconds = 0;
    // The spool that keeps the target's board record while the log's database is
    // out of reach; empty when the log took it.
    std::string recordSpool;
};

// What the parent must know to start a child: itself (the child stops at once when
// it is already gone), the signal mask to give the child back, and what to close in
// the child that is the parent's alone (the other targets' pipes, its signal reader).
struct ChildSetup
{
    pid_t parent = 0;
    sigset_t mask;
    std::function<void()> closeParentEnds;
};

class TargetProcess
{
public:
    enum Stream
    {
        kOut,
        kErr,
        kReport,
        kStatus,
        kStreamCount
    };

    // `port` is the target's -p choice; with `wantsStatus` the child writes one JSON
    // line per stage, percent and unique id on a pipe of its own (statusLines()).
    TargetProcess(const std::string &label, const toolcommon::PortOptions &port, bool wantsStatus = false);

    TargetProcess(const TargetProcess &) = delete;
    TargetProcess &operator=(const TargetProcess &) = delete;

    // Starts the child on `settings` with this target's port, timed by `clock`.
    // False when it could not start: the outcome then says so, and failureText()
    // holds the error line to show.
    bool spawn(const FlashSettings &settings, orvo::TransportFactory &transports, const ChildSetup &setup);

    // The pipes still open, for poll(); each with the stream it carries.
    std::vector<std::pair<int, Stream>> openEnds() const;
    // Reads what one readable pipe holds: the bytes, or an empty text once it ended,
    // when the pipe is closed. Report bytes are kept here; the others are the caller's.
    std::string readFrom(Stream stream, bool &ended);
    // Takes the complete status lines that came so far.
    std::vector<std::string> statusLines();

    bool isOpen() const;
    bool reaped() const { return m_reaped; }
    pid_t pid() const { return m_pid; }
    // Sends `signal` to the child while it runs.
    void signal(int signal) const;
    // Closes the parent's ends, in another target's child.
    void closeEnds();
    // Waits for the child and fills the outcome from its status and report.
    void reap();

    const std::string &label() const { return m_outcome.label; }
    const toolcommon::PortOptions &port() const { return m_port; }
    const GangOutcome &outcome() const { return m_outcome; }
    const std::string &reportText() const { return m_reportText; }
    const std::string &failureText() const { return m_failureText; }
    // The report's error, one line, once reaped; empty after a success.
    const std::string &error() const { return m_error; }
    // Seconds since the child started, by the transports' clock.
    double seconds() const;

private:
    void failToStart(const char *what);
    [[noreturn]] void runChild(const FlashSettings &settings, orvo::TransportFactory &transports,
                               const ChildSetup &setup, orvo::UniqueFd (&ends)[kStreamCount]);

    toolcommon::PortOptions m_port;
    bool m_wantsStatus;
    pid_t m_pid = -1;
    bool m_reaped = false;
    orvo::UniqueFd m_ends[kStreamCount];
    std::string m_reportText;
    std::string m_statusPending;
    std::string m_failureText;
    std::string m_error;
    orvo::Clock *m_clock = nullptr;
    orvo::Clock::duration m_started{};
    GangOutcome m_outcome;
};
} // namespace navrixflash

#endif
