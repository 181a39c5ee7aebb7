// The queue between the uhid reader and the HID engine: one thread puts reports in,
// the other takes them out, and neither ever waits on the other. With a lock the
// reader could wait on an engine that was stopped while holding it (under
// emulation a processor may stand still for milliseconds), and meanwhile the host
// fills uhid's queue and uhid drops what follows.
#ifndef SIMTARGET_REPORT_RING_H
#define SIMTARGET_REPORT_RING_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace simtarget
{
class ReportRing
{
public:
    // Longer reports are cut to this; the board's reports are 36 bytes.
    static constexpr size_t kMaxReport = 64;

    // Room for `capacity` reports (a power of two).
    explicit ReportRing(size_t capacity) : m_slots(new Slot[capacity]), m_mask(capacity - 1) {}

    // The reader's side: false when the ring is full and the report was not taken.
    bool put(const uint8_t *data, size_t size)
    {
        const size_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) > m_mask)
        {
            return false;
        }
        Slot &slot = m_slots[head & m_mask];
        slot.size = std::min(size, kMaxReport);
        std::copy(data, data + slot.size, slot.bytes.begin());
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    // The engine's side: false when the ring is empty.
    bool take(std::vector<uint8_t> &report)
    {
        const size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
        {
            return false;
        }
        const Slot &slot = m_slots[tail & m_mask];
        report.assign(slot.bytes.begin(), slot.bytes.begin() + slot.size);
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    struct Slot
    {
        size_t size = 0;
        std::array<uint8_t, kMaxReport> bytes{};
    };
    std::unique_ptr<Slot[]> m_slots;
    const size_t m_mask;
    std::atomic<size_t> m_head{0};
    std::atomic<size_t> m_tail{0};
};
} // namespace simtarget

#endif
