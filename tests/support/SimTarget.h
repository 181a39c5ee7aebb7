// The simulated target run as a background process for end-to-end tests: started
// on a fresh pseudo-terminal with a state directory and an event log.
#ifndef NAVRIX_TESTS_SIMTARGET_H
#define NAVRIX_TESTS_SIMTARGET_H

#include <string>
#include <vector>

#include "Process.h"

namespace testsupport
{
class SimTarget
{
public:
    // `stateDir` holds the target's memory and settings; runs of simtarget on the
    // same directory see the same flash.
    SimTarget(const std::string &simtargetBin, const std::string &stateDir);

    // Starts simtarget with `extraArgs` (faults, properties); false when it did not
    // report its port within the bound.
    bool start(const std::vector<std::string> &extraArgs = {});
    void stop();
    // Ends simtarget with SIGKILL, as a target that loses power or an unplugged
    // adapter would: its side of the line goes away without a goodbye.
    void kill();

    // The path to pass to navrix -p.
    const std::string &port() const { return m_port; }
    // The event log written so far.
    std::string events() const;
    // Reads the event log until `event` shows up in it or the bound runs out.
    bool waitForEvent(const std::string &event, int boundMs = 30000) const;
    const std::string &logPath() const { return m_logPath; }

private:
    std::string m_bin;
    std::string m_stateDir;
    std::string m_logPath;
    std::string m_port;
    BackgroundProcess m_process;
};

// Runs navrix against a serial port with the given arguments before "--" and the command words after it.
ProcessResult runNavrix(const std::string &port, const std::vector<std::string> &options,
                        const std::vector<std::string> &command, int timeoutMs = 120000,
                        const std::string &cwd = "");
} // namespace testsupport

#endif
