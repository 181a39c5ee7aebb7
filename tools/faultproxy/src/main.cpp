// faultproxy: a seeded byte-level relay between a host and a target's serial
// line that drops, flips, duplicates, delays and inserts bytes, logs every change
// it made and classes the run as recoverable or not.
#include "ChangeLog.h"
#include "FaultPlan.h"
#include "Lane.h"
#include "Lines.h"
#include "ProxyOptions.h"
#include "Relay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

using namespace faultproxy;

namespace
{
// A signal handler gets no context argument, so the descriptor has to be reachable from a global.
int g_stopWriteFd = -1;

extern "C" void onStopSignal(int)
{
    // The signal may land between a failed call and the code that reads its errno, so the handler
    // puts the value back.
    const int savedErrno = errno;
    const char byte = 1;
    // Only wakes the relay's poll; a full pipe already has it woken.
    [[maybe_unused]] ssize_t ignored = ::write(g_stopWriteFd, &byte, 1);
    errno = savedErrno;
}

// A pipe that becomes readable on SIGTERM or SIGINT.
class StopPipe
{
public:
    StopPipe()
    {
        int fds[2];
        // Non-blocking, so that the handler cannot hang on a full pipe.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
        }
        m_read.reset(fds[0]);
        m_write.reset(fds[1]);
        // Set before the handlers are installed, so that the first signal already finds a valid
        // descriptor.
        g_stopWriteFd = m_write.get();
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        // A write to a reader that has gone then fails with EPIPE instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~StopPipe()
    {
        // The handlers go first. The pipe's ends are members and are released only after this
        // body, so the handler does not write to a closed descriptor.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        g_stopWriteFd = -1;
    }
    StopPipe(const StopPipe &) = delete;
    StopPipe &operator=(const StopPipe &) = delete;

    int readFd() const { return m_read.get(); }

private:
    orvo::UniqueFd m_read;
    orvo::UniqueFd m_write;
};

int serve(const ProxyOptions &options)
{
    StopPipe stop;
    std::ofstream file;
    if (!options.logFile.empty())
    {
        file.open(options.logFile, std::ios::out | std::ios::trunc);
        if (!file)
        {
            throw std::runtime_error("cannot create '" + options.logFile + "': " + std::strerror(errno));
        }
    }
    ChangeLog log(options.logFile.empty() ? std::cerr : file);
    orvo::UniqueFd target = openTargetLine(options.targetPath);
    HostPty host = createHostPty();

    FaultPlan plan(options.faults);
    Lane toTarget(Direction::ToTarget, plan, log);
    Lane toHost(Direction::ToHost, plan, log);
    std::printf("%s\n", host.slavePath.c_str());
    std::fflush(stdout);

    Relay relay(host.master.get(), target.get(), stop.readFd(), toTarget, toHost);
    relay.run();
    toTarget.finish();
    toHost.finish();
    log.finish(toTarget.counts(), toHost.counts());
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    ProxyOptions options;
    try
    {
        options = parseProxyOptions(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const std::invalid_argument &error)
    {
        std::fprintf(stderr, "faultproxy: %s\nTry 'faultproxy --help'.\n", error.what());
        // A bad command line exits with 2, a failure while setting up or running with 1.
        return 2;
    }
    if (options.help)
    {
        std::fputs(proxyHelpText(), stdout);
        return 0;
    }
    try
    {
        return serve(options);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "faultproxy: error: %s\n", error.what());
        return 1;
    }
}
