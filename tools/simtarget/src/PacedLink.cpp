#include "PacedLink.h"

#include "RawTerminal.h"
#include "orvo/UniqueFd.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace simtarget
{
namespace
{
bool makeRaw(int fd)
{
    try
    {
        toolcommon::makeRawTerminal(fd, "the calibration pty", 1);
        return true;
    }
    catch (const std::runtime_error &)
    {
        return false;
    }
}

// Reads exactly `count` bytes, each wait bounded by `timeoutMs`.
bool readBytes(int fd, size_t count, int timeoutMs)
{
    uint8_t buffer[64];
    while (count > 0)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
        {
            return false;
        }
        const ssize_t got = ::read(fd, buffer, std::min(count, sizeof(buffer)));
        if (got <= 0)
        {
            return false;
        }
        count -= static_cast<size_t>(got);
    }
    return true;
}

// As readBytes, but polling without sleeping, as the paced link waits for an answer.
bool spinReadBytes(int fd, size_t count)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    uint8_t buffer[64];
    while (count > 0 && Clock::now() < giveUp)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) != 1)
        {
            continue;
        }
        const ssize_t got = ::read(fd, buffer, std::min(count, sizeof(buffer)));
        if (got <= 0)
        {
            return false;
        }
        count -= static_cast<size_t>(got);
    }
    return count == 0;
}

bool writeBytes(int fd, size_t count)
{
    const uint8_t bytes[64] = {0x5A};
    return ::write(fd, bytes, count) == static_cast<ssize_t>(count);
}

// A data frame and its acknowledgement, the exchange a slow line is paced by.
constexpr size_t kFrameBytes = 38;
constexpr size_t kAckBytes = 2;
constexpr int kSamples = 40;
// How long a paced link polls for the host's answer before it sleeps in its wait.
constexpr std::chrono::milliseconds kAnswerSpin(2);
} // namespace

PacedLink::PacedLink(ByteLink &inner, uint32_t baud, std::chrono::nanoseconds turnaround, bool spinForAnswer)
    : m_inner(inner), m_baud(baud), m_turnaround(turnaround), m_spinForAnswer(spinForAnswer)
{
    // The default timer slack of 50 us would blur every wait on the line.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
}

std::chrono::nanoseconds PacedLink::wireTime(size_t count) const
{
    constexpr uint64_t kBitsPerByte = 10;
    return std::chrono::nanoseconds(count * kBitsPerByte * 1000000000ull / m_baud);
}

void PacedLink::occupy(Clock::time_point &lineFree, Clock::time_point start, size_t count)
{
    lineFree = std::max(lineFree, start) + wireTime(count);
    std::this_thread::sleep_until(lineFree);
    m_lag = std::max(Clock::duration::zero(), Clock::now() - lineFree);
}

size_t PacedLink::read(uint8_t *buffer, size_t maxCount, int timeoutMs)
{
    size_t count = 0;
    // The host's answer is due soon after the target's bytes: wait for it without
    // sleeping, so the target's own wake-up adds nothing.
    while (m_spinForAnswer && m_awaitingAnswer && count == 0 && Clock::now() - m_lastWrite < kAnswerSpin)
    {
        count = m_inner.read(buffer, maxCount, 0);
    }
    if (count == 0)
    {
        count = m_inner.read(buffer, maxCount, timeoutMs);
    }
    if (count != 0)
    {
        // The bytes are not all "there" before their last bit would have arrived;
        // they set off when the host had the target's last bytes, which only the
        // inner link's own latency made it see later.
        const Clock::time_point now = Clock::now();
        Clock::time_point start = now - m_lag;
        if (m_awaitingAnswer)
        {
            start -= std::min<Clock::duration>(m_turnaround, now - m_lastWrite);
            m_awaitingAnswer = false;
        }
        occupy(m_rxFree, start, count);
    }
    return count;
}

bool PacedLink::write(const uint8_t *bytes, size_t count)
{
    occupy(m_txFree, Clock::now() - m_lag, count);
    const bool written = m_inner.write(bytes, count);
    m_lastWrite = Clock::now();
    m_awaitingAnswer = true;
    return written;
}

std::chrono::nanoseconds measurePtyTurnaround()
{
    using Clock = std::chrono::steady_clock;
    orvo::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    {
        return std::chrono::nanoseconds(0);
    }
    orvo::UniqueFd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid() || !makeRaw(slave.get()) || !makeRaw(master.get()))
    {
        return std::chrono::nanoseconds(0);
    }
    // Half the exchanges send the frame out and the acknowledgement back, half the
    // other way round, as in a write and a read.
    std::thread echo([&slave] {
        for (int i = 0; i < kSamples; ++i)
        {
            const bool frameOut = i % 2 == 0;
            if (!readBytes(slave.get(), frameOut ? kFrameBytes : kAckBytes, 1000) ||
                !writeBytes(slave.get(), frameOut ? kAckBytes : kFrameBytes))
            {
                return;
            }
        }
    });
    std::vector<Clock::duration> samples;
    for (int i = 0; i < kSamples; ++i)
    {
        const bool frameOut = i % 2 == 0;
        // Both sides idle about a packet's time between exchanges, as on a slow line.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const Clock::time_point sent = Clock::now();
        if (!writeBytes(master.get(), frameOut ? kFrameBytes : kAckBytes) ||
            !spinReadBytes(master.get(), frameOut ? kAckBytes : kFrameBytes))
        {
            break;
        }
        samples.push_back(Clock::now() - sent);
    }
    echo.join();
    if (samples.empty())
    {
        return std::chrono::nanoseconds(0);
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}
} // namespace simtarget
