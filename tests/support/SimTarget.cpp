#include "SimTarget.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace testsupport
{
SimTarget::SimTarget(const std::string &simtargetBin, const std::string &stateDir)
    : m_bin(simtargetBin), m_stateDir(stateDir), m_logPath(stateDir + ".events.log")
{
}

bool SimTarget::start(const std::vector<std::string> &extraArgs)
{
    std::vector<std::string> args = {m_bin, "--pty", "--state", m_stateDir, "--log", m_logPath};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!m_process.start(args, m_stateDir + ".stderr.log"))
    {
        return false;
    }
    return m_process.readLine(m_port, 30000) && !m_port.empty();
}

void SimTarget::stop()
{
    m_process.stop();
}

void SimTarget::kill()
{
    m_process.signal(SIGKILL);
    m_process.wait(30000);
}

std::string SimTarget::events() const
{
    return readFile(m_logPath);
}

bool SimTarget::waitForEvent(const std::string &event, int boundMs) const
{
    return waitForText(m_logPath, event, boundMs);
}

ProcessResult runNavrix(const std::string &port, const std::vector<std::string> &options,
                        const std::vector<std::string> &command, int timeoutMs, const std::string &cwd)
{
    // The port argument joins path and speed, so "/dev/pts/4" is passed as "/dev/pts/4,115200".
    std::vector<std::string> args = {NAVRIX_TEST_BIN, "-p", port + ",115200"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return runProcess(args, timeoutMs, cwd);
}
} // namespace testsupport
