#include "Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "FlashPlan.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
volatile sig_atomic_t g_signal = 0;

const char kSecondSignal[] = "\nnavrix-flash: stopped at once; the target may hold a partly programmed image\n";

// A hang-up (a dropped ssh session) is a request to stop like SIGTERM, and ends
// with SIGTERM's status, so scripts and the gang's ranking know it.
int statusOf(int signal)
{
    return signal == SIGINT ? kFlashExit_Interrupted : kFlashExit_Terminated;
}

extern "C" void onStopSignal(int signal)
{
    if (g_signal != 0)
    {
        // Only async-signal-safe calls here.
        ssize_t ignored = ::write(STDERR_FILENO, kSecondSignal, sizeof(kSecondSignal) - 1);
        (void)ignored;
        ::_exit(statusOf(signal));
    }
    g_signal = signal;
}

const char *stopMessage(int signal)
{
    switch (signal)
    {
        case SIGINT:
            return "Error: interrupted by SIGINT; the target may hold a partly programmed image";
        case SIGHUP:
            return "Error: stopped by SIGHUP; the target may hold a partly programmed image";
        default:
            return "Error: stopped by SIGTERM; the target may hold a partly programmed image";
    }
}
} // namespace

void installInterruptHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    ignoreBrokenPipe();
}

const char kLostOutput[] = "Error: cannot write standard output; the report is lost";

void ignoreBrokenPipe()
{
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void throwIfInterrupted()
{
    const int signal = g_signal;
    if (signal != 0)
    {
        throw FlashFailure(statusOf(signal), stopMessage(signal));
    }
}
} // namespace navrixflash
