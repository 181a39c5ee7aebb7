#include "PacedLink.h"

#include <algorithm>
#include <thread>

namespace simtarget
{
std::chrono::nanoseconds PacedLink::wireTime(size_t count) const
{
    constexpr uint64_t kBitsPerByte = 10;
    return std::chrono::nanoseconds(count * kBitsPerByte * 1000000000ull / m_baud);
}

void PacedLink::occupy(Clock::time_point &lineFree, size_t count)
{
    lineFree = std::max(lineFree, Clock::now()) + wireTime(count);
    std::this_thread::sleep_until(lineFree);
}

size_t PacedLink::read(uint8_t *buffer, size_t maxCount, int timeoutMs)
{
    size_t count = m_inner.read(buffer, maxCount, timeoutMs);
    if (count != 0)
    {
        // The bytes are not all "there" before their last bit would have arrived.
        occupy(m_rxFree, count);
    }
    return count;
}

bool PacedLink::write(const uint8_t *bytes, size_t count)
{
    occupy(m_txFree, count);
    return m_inner.write(bytes, count);
}
} // namespace simtarget
