/*
 * Runs a single-threaded poll loop that ties two descriptors to two lanes. Each round writes the
 * bytes that are due, tests whether the relay is done, works out how long it may sleep, then polls
 * and reads. What the host sends goes into the to-target lane, whose output is written to the
 * target, and the other way round. An end that fails or hangs up is marked closed for good, and
 * output meant for it is thrown away.
 */
#include "Relay.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace faultproxy
{
namespace
{
constexpr size_t kChunkSize = 4096;

// A time already reached gives 0, and one 1.2 ms ahead gives 2.
int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
    {
        return 0;
    }
    // Rounded up, so that a wake-up never comes before the byte is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}
} // namespace

Relay::Relay(int hostFd, int targetFd, int stopFd, Lane &toTarget, Lane &toHost)
    : m_host{hostFd, true}, m_target{targetFd, true}, m_stopFd(stopFd), m_toTarget(toTarget), m_toHost(toHost),
      m_lastInput(Clock::now())
{
}

void Relay::run()
{
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        // Sending comes first so that bytes taken in the last round leave before the loop sleeps
        // and before finished() looks at the queues.
        send(m_host, m_toHost, now);
        send(m_target, m_toTarget, now);
        if (finished(now))
        {
            return;
        }
        serve(waitMs(now));
    }
}

void Relay::serve(int timeoutMs)
{
    const Clock::time_point now = Clock::now();
    // POLLOUT is requested only while a byte is due; a line is writable most of the time and would
    // otherwise wake the poll at once, over and over.
    const short hostEvents = static_cast<short>((m_host.open ? POLLIN : 0) |
                                                (hasDueBytes(m_host, m_toHost, now) ? POLLOUT : 0));
    const short targetEvents = static_cast<short>((m_target.open ? POLLIN : 0) |
                                                  (hasDueBytes(m_target, m_toTarget, now) ? POLLOUT : 0));
    // poll() skips entries with a negative descriptor. The stop byte is never read from its pipe,
    // so POLLIN is no longer requested once stopping, or each later poll would return immediately.
    struct pollfd fds[3] = {
        // A closed end is left out: a hung-up line would report POLLHUP for ever.
        {m_host.open ? m_host.fd : -1, hostEvents, 0},
        {m_target.open ? m_target.fd : -1, targetEvents, 0},
        {m_stopFd, static_cast<short>(m_stopping ? 0 : POLLIN), 0},
    };
    if (::poll(fds, 3, timeoutMs) <= 0)
    {
        return; // time-out or a signal; the loop looks again
    }
    if (fds[2].revents != 0)
    {
        m_stopping = true;
        m_drainDeadline = Clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    }
    // A hang-up or error also leads to a read, whose result decides whether the end is closed, so
    // bytes still buffered are taken first.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
    {
        receive(m_host, m_toTarget);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
    {
        receive(m_target, m_toHost);
    }
}

void Relay::receive(End &end, Lane &lane)
{
    uint8_t chunk[kChunkSize];
    const ssize_t count = ::read(end.fd, chunk, sizeof(chunk));
    if (count > 0)
    {
        m_lastInput = Clock::now();
        lane.take(chunk, static_cast<size_t>(count), m_lastInput);
        return;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
    {
        return;
    }
    // The far side is gone for good (its pseudo-terminal hung up): stop polling it.
    end.open = false;
}

void Relay::send(End &end, Lane &lane, Clock::time_point now)
{
    std::deque<TimedByte> &queue = lane.output();
    if (!end.open)
    {
        // Bytes that can no longer be delivered would keep finished() waiting until the drain
        // deadline.
        queue.clear();
        return;
    }
    uint8_t chunk[kChunkSize];
    size_t count = 0;
    // Stops at the first byte not yet due, which is enough because the lane queues bytes in order
    // of their due times.
    while (count < sizeof(chunk) && count < queue.size() && queue[count].due <= now)
    {
        chunk[count] = queue[count].byte;
        ++count;
    }
    if (count == 0)
    {
        return;
    }
    const ssize_t written = ::write(end.fd, chunk, count);
    if (written > 0)
    {
        // After a short write the unsent rest stays at the front for the next round.
        queue.erase(queue.begin(), queue.begin() + written);
    }
    else if (written < 0 && errno != EAGAIN && errno != EINTR)
    {
        end.open = false;
        queue.clear();
    }
}

bool Relay::hasDueBytes(const End &end, Lane &lane, Clock::time_point now) const
{
    return end.open && !lane.output().empty() && lane.output().front().due <= now;
}

bool Relay::finished(Clock::time_point now) const
{
    if (!m_stopping)
    {
        return false;
    }
    const bool empty = m_toHost.output().empty() && m_toTarget.output().empty();
    const bool quiet = now - m_lastInput >= std::chrono::milliseconds(kQuietMs);
    // With a stop at time 0, the last input at 50 and empty queues, the relay ends at 150. A line
    // that keeps talking is cut off at 2000.
    return (empty && quiet) || now >= m_drainDeadline;
}

int Relay::waitMs(Clock::time_point now) const
{
    // A negative wait lets poll() sleep until a descriptor is ready.
    int wait = -1;
    auto consider = [&wait, now](Clock::time_point when)
    {
        const int ms = millisecondsUntil(when, now);
        wait = wait < 0 ? ms : std::min(wait, ms);
    };
    for (Lane *lane : {&m_toHost, &m_toTarget})
    {
        // Bytes already due but not accepted by the line are left to POLLOUT; counting them would
        // give a wait of 0 and a busy loop.
        if (!lane->output().empty() && lane->output().front().due > now)
        {
            consider(lane->output().front().due);
        }
    }
    if (m_stopping)
    {
        consider(m_lastInput + std::chrono::milliseconds(kQuietMs));
        consider(m_drainDeadline);
    }
    return wait;
}
} // namespace faultproxy
