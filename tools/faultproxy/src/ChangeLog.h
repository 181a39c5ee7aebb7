// The record of every change the proxy made, one line each, and the run's class:
// "recoverable" when every change was one the receiving end can detect and have
// repeated, "unrecoverable" when one was not, "clean" when nothing was changed.
#ifndef FAULTPROXY_CHANGE_LOG_H
#define FAULTPROXY_CHANGE_LOG_H

#include "FaultPlan.h"
#include "FrameTracker.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace faultproxy
{
enum class ChangeClass
{
    Pending, // bytes put between two frames: decided by the frame that follows
    Recoverable,
    Unrecoverable,
};

const char *changeClassName(ChangeClass changeClass);

struct Change
{
    Direction direction = Direction::ToTarget;
    // The original byte changed or duplicated, or the one inserted bytes precede.
    uint64_t offset = 0;
    FaultKind kind = FaultKind::None;
    std::vector<uint8_t> oldBytes;
    std::vector<uint8_t> newBytes;
    BytePlace place;                          // of the changed byte, or of the byte the insertion follows
    FrameKind nextFrame = FrameKind::Unknown; // for bytes put between frames
    ChangeClass changeClass = ChangeClass::Pending;
};

// "change dir=to-target offset=12 kind=flip old=0x31 new=0x33 at=payload frame=data class=recoverable"
std::string formatChange(const Change &change);

struct StreamCounts
{
    uint64_t bytes = 0;
    uint64_t frames = 0;
};

class ChangeLog
{
public:
    // Lines go to `out`, flushed one by one so that a watcher sees them at once.
    explicit ChangeLog(std::ostream &out);

    void record(const Change &change);
    // The byte and frame counts of each direction as its sender wrote it and, as
    // the last line, the run's class.
    void finish(const StreamCounts &toTarget, const StreamCounts &toHost);

    size_t changes() const { return m_recoverable + m_unrecoverable; }
    size_t unrecoverable() const { return m_unrecoverable; }

private:
    std::ostream &m_out;
    size_t m_recoverable = 0;
    size_t m_unrecoverable = 0;
};
} // namespace faultproxy

#endif
