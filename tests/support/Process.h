// Runs the real binaries from tests: a command to completion with its whole
// output captured, or a long-running peer (the simulated target) in the background.
#ifndef NAVRIX_TESTS_PROCESS_H
#define NAVRIX_TESTS_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "TempDir.h"

namespace testsupport
{
struct ProcessResult
{
    int exitStatus = -1;   // the exit status, or 128 + signal number when killed
    bool timedOut = false; // the bound ran out and the process was killed
    std::string out;
    std::string err;
};

// Runs argv[0] with its arguments, waits at most `timeoutMs` and captures both streams.
ProcessResult runProcess(const std::vector<std::string> &argv, int timeoutMs = 60000, const std::string &cwd = "");

// A process left running while a test talks to it; killed when destroyed.
class BackgroundProcess
{
public:
    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    // Starts the process; its standard output is readable line by line, its
    // standard error goes to `stderrPath` (or is discarded when empty).
    bool start(const std::vector<std::string> &argv, const std::string &stderrPath = "");
    // The next line of standard output without its line end; false on time-out or end.
    bool readLine(std::string &line, int timeoutMs);
    // Sends SIGTERM, waits at most `timeoutMs`, then SIGKILL; returns the exit status.
    int stop(int timeoutMs = 10000);
    // Everything the process still writes to standard output, up to its end or the bound.
    std::string drain(int timeoutMs);
    // Waits at most `timeoutMs` for the process to end by itself; its exit status, or -1.
    int wait(int timeoutMs);
    // Sends a signal without waiting.
    void signal(int sig);
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
// Polls `path` every 20 ms until it holds `text`; false when `boundMs` ran out first.
bool waitForText(const std::string &path, const std::string &text, int boundMs);

// A standard output that takes nothing, as the shell redirections that set it up.
struct LostSink
{
    const char *label;
    std::string redirections;
};
// A full device, and a pipe whose only reader is closed before the program starts
// ("$0" is the FIFO's path).
const std::vector<LostSink> &lostSinks();

// argv run by a shell that first sets up its descriptors with `redirections`; "$0"
// is `shellArg`, for a path the redirections need.
std::vector<std::string> throughShell(const std::string &redirections, const std::vector<std::string> &argv,
                                      const std::string &shellArg = "sh");
} // namespace testsupport

#endif
