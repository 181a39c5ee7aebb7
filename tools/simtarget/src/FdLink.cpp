#include "FdLink.h"

#include "LineSpeed.h"
#include "RawTerminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>

namespace simtarget
{
namespace
{
constexpr int kStopCheckMs = 100;
constexpr int kWriteTimeoutMs = 2000;

// Takes the reason from errno, so it has to be called before another call can overwrite it.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// How far the driver's rate may be from the one asked for before the far end
// would read garbage.
constexpr uint64_t kSpeedTolerancePercent = 3;

// A real UART refuses rates its clock cannot make, by failing or by quietly
// taking another rate: either way the line could not carry a byte, so stop.
void setSpeed(int fd, uint32_t speed, const std::string &name)
{
    if (!setLineSpeed(fd, speed))
    {
        fail("cannot run " + name + " at " + std::to_string(speed) + " baud");
    }
    const uint32_t taken = lineSpeed(fd);
    const uint64_t difference = taken > speed ? taken - speed : speed - taken;
    if (difference * 100 > uint64_t{speed} * kSpeedTolerancePercent)
    {
        throw std::runtime_error("cannot run " + name + " at " + std::to_string(speed) + " baud: its driver set " +
                                 std::to_string(taken) + " baud");
    }
}

// The device is this simulator's line for as long as it runs: a host, or a second
// simulator, opening it too would mix its bytes into the transfers. flock keeps out
// every process that locks (navrix does); TIOCEXCL the others that are not root.
void claim(int fd, const std::string &name)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
        {
            throw std::runtime_error(name + " is in use by another process");
        }
        fail("cannot lock " + name);
    }
    ::ioctl(fd, TIOCEXCL);
}
} // namespace

FdLink::FdLink(orvo::UniqueFd fd, const std::atomic<bool> &stop) : m_fd(std::move(fd)), m_stop(stop)
{
}

// Returns 0 on a time-out or a stop, otherwise as soon as some bytes are there, which may be fewer
// than maxCount. A timeoutMs of 250 is waited out in slices of about 100, 100 and 50 ms.
size_t FdLink::read(uint8_t *buffer, size_t maxCount, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // The cast to milliseconds rounds towards zero, so a timeoutMs of 0 normally still gives
        // left == 0 and one poll without waiting.
        if (m_stop.load() || left < 0)
        {
            return 0;
        }
        struct pollfd wait = {m_fd.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, std::min(left, kStopCheckMs));
        if (ready <= 0)
        {
            continue; // time-out slice or a signal
        }
        ssize_t count = ::read(m_fd.get(), buffer, maxCount);
        if (count > 0)
        {
            return static_cast<size_t>(count);
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
        {
            continue;
        }
        // A hung-up device keeps polling ready; do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(left, 1), kStopCheckMs)));
    }
}

// Loops because the descriptor may take only part of the bytes. On false, a first part may already
// have been sent.
bool FdLink::write(const uint8_t *bytes, size_t count)
{
    while (count > 0)
    {
        ssize_t done = ::write(m_fd.get(), bytes, count);
        if (done > 0)
        {
            bytes += done;
            count -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
        {
            continue;
        }
        if (done < 0 && errno != EAGAIN)
        {
            return false;
        }
        // Nobody drains the line: give up instead of blocking the simulator for good.
        struct pollfd wait = {m_fd.get(), POLLOUT, 0};
        // The limit holds for each wait, not for the whole call: a slow line that keeps draining
        // may take longer in total.
        if (::poll(&wait, 1, kWriteTimeoutMs) <= 0)
        {
            return false;
        }
    }
    return true;
}

std::unique_ptr<PtyLink> PtyLink::create(const std::atomic<bool> &stop)
{
    orvo::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid())
    {
        fail("cannot create a pseudo-terminal");
    }
    char name[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof(name)) != 0)
    {
        fail("cannot unlock the pseudo-terminal");
    }
    if (::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0)
    {
        fail("cannot make the pseudo-terminal non-blocking");
    }
    orvo::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid())
    {
        fail(std::string("cannot open ") + name);
    }
    // Raw from the start: a host that does not configure the line must not get echoes.
    toolcommon::makeRawTerminal(slave.get(), name);
    return std::unique_ptr<PtyLink>(new PtyLink(std::move(master), std::move(slave), name, stop));
}

PtyLink::PtyLink(orvo::UniqueFd master, orvo::UniqueFd slave, std::string slavePath, const std::atomic<bool> &stop)
    : FdLink(std::move(master), stop), m_slave(std::move(slave)), m_slavePath(std::move(slavePath))
{
}

std::unique_ptr<FdLink> openDeviceLink(const std::string &path, uint32_t speed, const std::atomic<bool> &stop)
{
    orvo::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
    {
        fail("cannot open " + path);
    }
    if (::isatty(fd.get()))
    {
        claim(fd.get(), path);
        toolcommon::makeRawTerminal(fd.get(), path);
        if (speed != 0)
        {
            setSpeed(fd.get(), speed, path);
        }
    }
    return std::make_unique<FdLink>(std::move(fd), stop);
}
} // namespace simtarget
