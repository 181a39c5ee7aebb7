// One direction of the relay: takes the bytes a sender wrote, applies the fault
// plan to them, records each change with its class, and queues what goes on to the
// receiver, each byte with the time it may leave (later than now after a delay).
#ifndef FAULTPROXY_LANE_H
#define FAULTPROXY_LANE_H

#include "ChangeLog.h"
#include "FaultPlan.h"
#include "FrameTracker.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace faultproxy
{
using Clock = std::chrono::steady_clock;

struct TimedByte
{
    uint8_t byte;
    Clock::time_point due;
};

class Lane
{
public:
    // Both ends give up on a frame after a second without its next byte, so a
    // shorter delay must cost nothing but time.
    static constexpr uint32_t kHarmlessDelayMs = 1000;

    Lane(Direction direction, const FaultPlan &plan, ChangeLog &log);

    void take(const uint8_t *bytes, size_t count, Clock::time_point now);
    // Settles the changes still waiting for the frame after them.
    void finish();

    std::deque<TimedByte> &output() { return m_output; }
    StreamCounts counts() const { return StreamCounts{m_offset, m_frames}; }

private:
    void takeByte(uint8_t byte, Clock::time_point now);
    void applyChange(uint8_t byte, const BytePlace &place, Clock::time_point now);
    void addStrayBytes(const BytePlace &place, Clock::time_point now);
    void emit(uint8_t byte, Clock::time_point now);
    void insertion(Change change, const BytePlace &after);
    void settle(FrameKind nextFrame);
    void settleStartFlip(FrameKind frame);

    Direction m_direction;
    const FaultPlan &m_plan;
    ChangeLog &m_log;
    FrameTracker m_tracker;
    uint64_t m_offset = 0;
    uint64_t m_frames = 0;
    uint64_t m_frameFirst = 0;
    // The place of the byte before the current one; the stream starts between frames.
    BytePlace m_previous{ByteRole::Between, FrameKind::Unknown, true};
    Clock::time_point m_holdUntil{};
    std::vector<Change> m_pending;
    std::vector<Change> m_pendingStartFlip; // a flipped start byte, decided by its frame's type
    std::deque<TimedByte> m_output;
};

ChangeClass classifyDamage(const BytePlace &place);
// A bit flipped in a byte at `place` that became `newByte`; Pending for a start byte,
// which its frame's type decides (classifyStartFlip).
ChangeClass classifyFlip(const BytePlace &place, uint8_t newByte);
ChangeClass classifyStartFlip(FrameKind frame);
// Bytes put right after a byte at `after`; Pending when the frame that follows decides.
ChangeClass classifyInsertion(const BytePlace &after, const std::vector<uint8_t> &bytes);
ChangeClass classifyBetween(FrameKind nextFrame);
} // namespace faultproxy

#endif
