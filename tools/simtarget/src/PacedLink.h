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
    PacedLink(ByteLink &inner, uint32_t baud) : m_inner(inner), m_baud(baud) {}

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

    // The time `count` bytes occupy the line.
    std::chrono::nanoseconds wireTime(size_t count) const;

private:
    using Clock = std::chrono::steady_clock;
    // Moves a direction's line clock past `count` more bytes and sleeps until then;
    // deadlines accumulate, so many short waits do not add up to more than the line time.
    void occupy(Clock::time_point &lineFree, size_t count);

    ByteLink &m_inner;
    uint32_t m_baud;
    Clock::time_point m_rxFree{};
    Clock::time_point m_txFree{};
};
} // namespace simtarget

#endif
