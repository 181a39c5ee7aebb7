// Emulates a line speed over a faster link: every byte costs ten bit times, in
// each direction, so that a benchmark sees the time a real UART would take.
#ifndef SIMTARGET_PACED_LINK_H
#define SIMTARGET_PACED_LINK_H

#include "ByteLink.h"

#include <chrono>
#include <cstdint>

namespace simtarget
{
class PacedLink : public ByteLink
{
public:
    // `turnaround` is what a round trip over the inner link itself costs, its own
    // delivery and wake-up latency: it is not charged to the line when the host
    // answers the bytes the target sent. With `spinForAnswer` the link polls for that
    // answer a little before it sleeps, which saves a wake-up per exchange but keeps
    // a processor busy: many paced targets on fewer processors starve their hosts.
    PacedLink(ByteLink &inner, uint32_t baud, std::chrono::nanoseconds turnaround = std::chrono::nanoseconds(0),
              bool spinForAnswer = true);

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

    // The time `count` bytes occupy the line.
    std::chrono::nanoseconds wireTime(size_t count) const;

private:
    using Clock = std::chrono::steady_clock;
    // Each direction's line runs on a deadline: `count` more bytes end wire time after
    // the later of the direction's last deadline and `start`, and the call waits for
    // it. How late that wait woke is not charged to the next transfer either.
    void occupy(Clock::time_point &lineFree, Clock::time_point start, size_t count);

    ByteLink &m_inner;
    uint32_t m_baud;
    std::chrono::nanoseconds m_turnaround;
    bool m_spinForAnswer;
    Clock::time_point m_rxFree{};
    Clock::time_point m_txFree{};
    Clock::duration m_lag{};
    Clock::time_point m_lastWrite{};
    bool m_awaitingAnswer = false;
};

// The median round trip of one byte through a pseudo-terminal and back between two
// blocked waiters, as a host and the target make it.
std::chrono::nanoseconds measurePtyTurnaround();
} // namespace simtarget

#endif
