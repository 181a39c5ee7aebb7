/*
 * Turns the first SIGINT or SIGTERM into a stored number, which throwIfInterrupted() later raises
 * as an exception from ordinary code, where throwing is allowed.
 */
#include "Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "FlashPlan.h"

namespace orvo
{
namespace
{
volatile sig_atomic_t g_signal = 0;

const char kSecondSignal[] = "\nnavrix-flash: stopped at once; the target may hold a partly programmed image\n";

extern "C" void onStopSignal(int signal)
{
    // Nothing clears g_signal, so a second signal of either kind ends here with its own number:
    // SIGTERM after SIGINT exits with 143.
    if (g_signal != 0)
    {
        // Only async-signal-safe calls here.
        ssize_t ignored = ::write(STDERR_FILENO, kSecondSignal, sizeof(kSecondSignal) - 1);
        (void)ignored;
        ::_exit(128 + signal);
    }
    g_signal = signal;
}
} // namespace

void installInterruptHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Lets many blocking system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void throwIfInterrupted()
{
    const int signal = g_signal;
    if (signal != 0)
    {
        throw FlashFailure(128 + signal,
                           signal == SIGINT ? "Error: interrupted by SIGINT; the target may hold a partly programmed image"
                                            : "Error: stopped by SIGTERM; the target may hold a partly programmed image");
    }
}
} // namespace orvo
