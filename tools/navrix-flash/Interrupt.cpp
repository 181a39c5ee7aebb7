#include "Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

using namespace orvo;

namespace navrixflash
{
namespace
{
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_reading = 0;

const char kSecondSignal[] = "\nnavrix-flash: stopped at once; the target may hold a partly programmed image\n";
const char kSecondSignalReading[] = "\nnavrix-flash: stopped at once; the read was cut short\n";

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
        ssize_t ignored = g_reading ? ::write(STDERR_FILENO, kSecondSignalReading, sizeof(kSecondSignalReading) - 1)
                                    : ::write(STDERR_FILENO, kSecondSignal, sizeof(kSecondSignal) - 1);
        (void)ignored;
        ::_exit(statusOf(signal));
    }
    g_signal = signal;
}

const char *stopPhrase(int signal)
{
    switch (signal)
    {
        case SIGINT:
            return "interrupted by SIGINT";
        case SIGHUP:
            return "stopped by SIGHUP";
        default:
            return "stopped by SIGTERM";
    }
}
} // namespace

void installInterruptHandlers(StopKind kind)
{
    g_reading = kind == StopKind::Reading ? 1 : 0;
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

bool interrupted()
{
    return g_signal != 0;
}

FlashFailure interruption(const std::string &leaves)
{
    const int signal = g_signal;
    return FlashFailure(statusOf(signal), std::string("Error: ") + stopPhrase(signal) + "; " + leaves);
}

void throwIfInterrupted()
{
    if (g_signal != 0)
    {
        throw interruption(g_reading ? "the read was cut short" : "the target may hold a partly programmed image");
    }
}
} // namespace navrixflash
