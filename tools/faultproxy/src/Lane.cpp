#include "Lane.h"

#include <algorithm>

namespace faultproxy
{
ChangeClass classifyDamage(const BytePlace &place)
{
    return isCheckedByCrc(place) ? ChangeClass::Recoverable : ChangeClass::Unrecoverable;
}

ChangeClass classifyFlip(const BytePlace &place, uint8_t newByte)
{
    const bool framed = place.frame == FrameKind::Command || place.frame == FrameKind::Data;
    if (place.role == ByteRole::Type && framed)
    {
        // A type that is no framing type at all is Naked as a damaged frame; one
        // turned into another type (or a start byte) makes a different frame.
        const bool framingByte = newByte == kStartByte || (newByte >= kTypeAck && newByte <= kTypePingResponse);
        return framingByte ? ChangeClass::Unrecoverable : ChangeClass::Recoverable;
    }
    if (place.role == ByteRole::Start)
    {
        // The receiver Naks a frame whose start byte is damaged when its command or
        // data type follows; which frame it was is known only once its type is seen.
        return ChangeClass::Pending;
    }
    return classifyDamage(place);
}

ChangeClass classifyStartFlip(FrameKind frame)
{
    return frame == FrameKind::Command || frame == FrameKind::Data ? ChangeClass::Recoverable
                                                                   : ChangeClass::Unrecoverable;
}

ChangeClass classifyInsertion(const BytePlace &after, const std::vector<uint8_t> &bytes)
{
    if (!after.endsFrame)
    {
        // Right after a start byte the receiver takes the first inserted byte as the type.
        if (after.role == ByteRole::Start)
        {
            return ChangeClass::Unrecoverable;
        }
        // From its type byte on, a command or data frame makes an added byte recoverable. A ping
        // response and bytes outside any frame come out unrecoverable.
        const bool checked = after.frame == FrameKind::Command || after.frame == FrameKind::Data;
        return checked ? ChangeClass::Recoverable : ChangeClass::Unrecoverable;
    }
    // A stray start byte opens a frame that never was.
    if (std::find(bytes.begin(), bytes.end(), kStartByte) != bytes.end())
    {
        return ChangeClass::Unrecoverable;
    }
    return ChangeClass::Pending;
}

ChangeClass classifyBetween(FrameKind nextFrame)
{
    // The host takes the first byte after its ping as the answer.
    return isPingExchange(nextFrame) ? ChangeClass::Unrecoverable : ChangeClass::Recoverable;
}

Lane::Lane(Direction direction, const FaultPlan &plan, ChangeLog &log)
    : m_direction(direction), m_plan(plan), m_log(log)
{
}

void Lane::take(const uint8_t *bytes, size_t count, Clock::time_point now)
{
    for (size_t i = 0; i < count; ++i)
    {
        takeByte(bytes[i], now);
    }
}

void Lane::takeByte(uint8_t byte, Clock::time_point now)
{
    const BytePlace place = m_tracker.next(byte);
    if (place.role == ByteRole::Start)
    {
        m_frameFirst = m_offset;
    }
    if (place.role == ByteRole::Type)
    {
        settle(place.frame);
        settleStartFlip(place.frame);
    }
    if (m_plan.hitsByte(m_direction, m_offset))
    {
        applyChange(byte, place, now);
    }
    else
    {
        emit(byte, now);
    }
    if (place.endsFrame)
    {
        addStrayBytes(place, now);
        ++m_frames;
    }
    m_previous = place;
    ++m_offset;
}

void Lane::applyChange(uint8_t byte, const BytePlace &place, Clock::time_point now)
{
    Change change;
    change.direction = m_direction;
    change.offset = m_offset;
    change.kind = m_plan.kind();
    change.oldBytes = {byte};
    change.place = place;
    switch (m_plan.kind())
    {
        case FaultKind::Drop:
            change.changeClass = classifyDamage(place);
            break;
        case FaultKind::Flip:
        {
            const uint8_t flipped = static_cast<uint8_t>(byte ^ m_plan.flipMask(m_direction, m_offset));
            emit(flipped, now);
            change.newBytes = {flipped};
            change.changeClass = classifyFlip(place, flipped);
            if (change.changeClass == ChangeClass::Pending)
            {
                m_pendingStartFlip.push_back(change);
                return;
            }
            break;
        }
        case FaultKind::Duplicate:
            emit(byte, now);
            emit(byte, now);
            change.newBytes = {byte, byte};
            insertion(change, place);
            return;
        case FaultKind::Insert:
        {
            const uint8_t inserted = m_plan.insertedByte(m_direction, m_offset);
            emit(inserted, now);
            emit(byte, now);
            change.oldBytes.clear();
            change.newBytes = {inserted};
            insertion(change, m_previous);
            return;
        }
        case FaultKind::Delay:
            m_holdUntil = std::max(m_holdUntil, now + std::chrono::milliseconds(m_plan.delayMs()));
            emit(byte, now);
            change.newBytes = {byte};
            change.changeClass =
                m_plan.delayMs() < kHarmlessDelayMs ? ChangeClass::Recoverable : ChangeClass::Unrecoverable;
            break;
        case FaultKind::None:
        case FaultKind::Stray:
            emit(byte, now);
            return;
    }
    m_log.record(change);
}

void Lane::addStrayBytes(const BytePlace &place, Clock::time_point now)
{
    // m_frames is not yet incremented, so it is the index of the frame just ending, counted from
    // 0; the last two arguments are the offsets of its first and last byte.
    if (!m_plan.hitsAfterFrame(m_direction, m_frames, m_frameFirst, m_offset))
    {
        return;
    }
    Change change;
    change.direction = m_direction;
    // The strays stand in front of the next byte, and m_offset still points at the frame's last
    // one.
    change.offset = m_offset + 1;
    change.kind = FaultKind::Stray;
    change.newBytes = m_plan.strayBytes(m_direction, m_frames);
    change.place = place;
    for (uint8_t byte : change.newBytes)
    {
        emit(byte, now);
    }
    insertion(change, place);
}

void Lane::insertion(Change change, const BytePlace &after)
{
    change.place = after;
    change.changeClass = classifyInsertion(after, change.newBytes);
    if (change.changeClass == ChangeClass::Pending)
    {
        m_pending.push_back(change);
        return;
    }
    m_log.record(change);
}

void Lane::settle(FrameKind nextFrame)
{
    for (Change &change : m_pending)
    {
        change.nextFrame = nextFrame;
        change.changeClass = classifyBetween(nextFrame);
        m_log.record(change);
    }
    m_pending.clear();
}

void Lane::settleStartFlip(FrameKind frame)
{
    for (Change &change : m_pendingStartFlip)
    {
        change.place.frame = frame;
        change.changeClass = classifyStartFlip(frame);
        m_log.record(change);
    }
    m_pendingStartFlip.clear();
}

void Lane::finish()
{
    // A start byte the stream ended on opened no frame anyone could repeat.
    settleStartFlip(FrameKind::Unknown);
    // Nothing followed: the bytes were left for a receiver that had stopped reading.
    for (Change &change : m_pending)
    {
        change.changeClass = ChangeClass::Recoverable;
        m_log.record(change);
    }
    m_pending.clear();
}

void Lane::emit(uint8_t byte, Clock::time_point now)
{
    // Bytes behind a delayed one wait with it, which keeps the queue in order: after a 300 ms
    // delay at time 0, a byte taken at 100 is also due at 300.
    m_output.push_back(TimedByte{byte, std::max(now, m_holdUntil)});
}
} // namespace faultproxy
