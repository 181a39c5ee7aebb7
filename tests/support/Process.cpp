/*
 * Runs programs for the tests, either to completion with their output collected, or in the
 * background with their output read line by line. Each wait works against a deadline fixed at its
 * start, so repeated polls share one time budget. Background output gathers in m_pending, which
 * readLine and drain both consume, and the child's pid is forgotten once it has been reaped. The
 * file and shell helpers at the end work without any of this state.
 */
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as waiting without end.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
    {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status))
    {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The pointers borrow from `argv`, which must stay alive and unchanged while they are used. execv
// needs the closing null.
std::vector<char *> toArgv(const std::vector<std::string> &argv)
{
    std::vector<char *> result;
    for (const std::string &arg : argv)
    {
        result.push_back(const_cast<char *>(arg.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// Waits for the child with a bound; kills it when the bound runs out.
int waitWithBound(pid_t pid, Clock::time_point deadline, bool &timedOut)
{
    int status = 0;
    for (;;)
    {
        // Asked before the deadline is looked at, so a child that has already exited yields its
        // own status even when no time is left.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            return decodeStatus(status);
        }
        if (done < 0 && errno != EINTR)
        {
            return -1;
        }
        if (remainingMs(deadline) == 0)
        {
            timedOut = true;
            kill(pid, SIGKILL);
            // Blocks only until the kill takes effect, and reaps the child so that no zombie stays
            // behind.
            waitpid(pid, &status, 0);
            return decodeStatus(status);
        }
        // A process descriptor becomes readable when the child exits.
        int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidFd >= 0)
        {
            struct pollfd fd = {pidFd, POLLIN, 0};
            // The result is not needed: whether the child exited or time ran out, the next round's
            // waitpid and deadline check decide.
            poll(&fd, 1, remainingMs(deadline));
            close(pidFd);
        }
    }
}
} // namespace

// The program is started with execv, so argv[0] must be a path; PATH is not searched. Status 126
// means `cwd` could not be entered, 127 that the program could not be started, unless the program
// itself exits with these.
ProcessResult runProcess(const std::vector<std::string> &argv, int timeoutMs, const std::string &cwd)
{
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec, so that the program holds only the copies it gets as its standard
    // output and error: a daemon it leaves behind that closes those ends them.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    {
        result.err = "pipe failed";
        return result;
    }
    std::vector<char *> args = toArgv(argv);
    pid_t pid = fork();
    if (pid == 0)
    {
        int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execv while the
        // originals close.
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        {
            _exit(126);
        }
        execv(args[0], args.data());
        // _exit, not exit: the child must not run the test binary's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output and the
    // loop would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both pipes are read side by side, since a program blocked on one full pipe would never
    // finish the other.
    while (open > 0 && remainingMs(deadline) > 0)
    {
        if (poll(fds, 2, remainingMs(deadline)) < 0 && errno != EINTR)
        {
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0)
            {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
            else if (n == 0 || errno != EINTR)
            {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto &fd : fds)
    {
        if (fd.fd >= 0)
        {
            close(fd.fd);
        }
    }
    // Uses the deadline of the read loop, so `timeoutMs` covers output and exit together.
    result.exitStatus = waitWithBound(pid, deadline, result.timedOut);
    // Output still open when the bound ran out is a bound that ran out, whoever held it.
    result.timedOut = result.timedOut || open > 0;
    return result;
}

BackgroundProcess::~BackgroundProcess()
{
    if (m_pid > 0)
    {
        stop(5000);
    }
    if (m_stdout >= 0)
    {
        close(m_stdout);
    }
}

// True means that the child was forked, not that the program started: a failed execv shows later
// as the end of output and status 127.
bool BackgroundProcess::start(const std::vector<std::string> &argv, const std::string &stderrPath)
{
    int outPipe[2];
    if (pipe(outPipe) != 0)
    {
        return false;
    }
    std::vector<char *> args = toArgv(argv);
    pid_t pid = fork();
    if (pid == 0)
    {
        // A peer left running must not outlive a test binary that crashed or was killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Opened for writing too, as it also takes standard error when no path is given.
        int devNull = open("/dev/null", O_RDWR);
        int errFd = stderrPath.empty() ? devNull : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(outPipe[0]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    if (pid < 0)
    {
        close(outPipe[0]);
        return false;
    }
    m_pid = pid;
    m_stdout = outPipe[0];
    return true;
}

// One read may bring several lines or part of one. From "ab\ncd" this returns "ab" and keeps "cd"
// in m_pending, where it waits for its newline. After a time-out or the end of output, an
// unfinished line stays there for drain.
bool BackgroundProcess::readLine(std::string &line, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        size_t end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (m_stdout < 0)
        {
            return false;
        }
        struct pollfd fd = {m_stdout, POLLIN, 0};
        int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready <= 0)
        {
            if (ready < 0 && errno == EINTR)
            {
                continue;
            }
            return false;
        }
        char buffer[1024];
        ssize_t n = read(m_stdout, buffer, sizeof(buffer));
        if (n <= 0)
        {
            close(m_stdout);
            m_stdout = -1;
            continue;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

// Returns what readLine left over plus all that arrives until the output ends or time runs out. It
// does not wait for the child to exit.
std::string BackgroundProcess::drain(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_stdout >= 0 && remainingMs(deadline) > 0)
    {
        struct pollfd fd = {m_stdout, POLLIN, 0};
        if (poll(&fd, 1, remainingMs(deadline)) <= 0)
        {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(m_stdout, buffer, sizeof(buffer));
        if (n <= 0)
        {
            close(m_stdout);
            m_stdout = -1;
            break;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    std::string all;
    all.swap(m_pending);
    return all;
}

// Gives -1 without a child and also when the child had to be killed at the bound. Nothing reads
// the output meanwhile, so a program that fills the pipe needs drain first.
int BackgroundProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
    {
        return -1;
    }
    bool timedOut = false;
    int status = waitWithBound(m_pid, Clock::now() + std::chrono::milliseconds(timeoutMs), timedOut);
    // The system may reuse a reaped pid, so it is dropped before signal or stop could hit another
    // process.
    m_pid = -1;
    return timedOut ? -1 : status;
}

void BackgroundProcess::signal(int sig)
{
    if (m_pid > 0)
    {
        kill(m_pid, sig);
    }
}

// Unlike wait, reports the status of a killed child: 143 if SIGTERM (15) ended it, 137 if it took
// SIGKILL at the bound.
int BackgroundProcess::stop(int timeoutMs)
{
    if (m_pid <= 0)
    {
        return -1;
    }
    kill(m_pid, SIGTERM);
    bool timedOut = false;
    int status = waitWithBound(m_pid, Clock::now() + std::chrono::milliseconds(timeoutMs), timedOut);
    m_pid = -1;
    return status;
}

// Reads the file at least once, even with a bound of 0. A file that does not exist yet reads as
// empty, so a test may wait before its writer has created it.
bool waitForText(const std::string &path, const std::string &text, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (readFile(path).find(text) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
const std::vector<LostSink> &lostSinks()
{
    // Each entry pairs a name with shell text for throughShell. Writes to /dev/full fail with "no
    // space". The second makes a FIFO at $0 and opens it read-write on 3, so that opening 4 for
    // writing does not block; closing 3 then leaves standard output on a pipe without a reader.
    static const std::vector<LostSink> sinks = {
        {"/dev/full", ">/dev/full"},
        {"closed pipe", "rm -f \"$0\" && mkfifo \"$0\" && exec 3<>\"$0\" 4>\"$0\" 3<&- && exec >&4 4>&- &&"},
    };
    return sinks;
}

// `shellArg` becomes $0 and `argv` becomes "$@", so arguments with spaces or quotes arrive
// unchanged, while `redirections` is run as shell text. exec replaces the shell, so the pid and
// exit status are the program's own.
std::vector<std::string> throughShell(const std::string &redirections, const std::vector<std::string> &argv,
                                      const std::string &shellArg)
{
    std::vector<std::string> shell = {"/bin/sh", "-c", redirections + " exec \"$@\"", shellArg};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}
} // namespace testsupport
