// The host's sense of time: a monotonic "now" and a sleep. Everything that waits
// (the packetizer's start-byte poll and pauses, the bus-bridge adapter's reply
// polls) asks a Clock, so tests hand in a fake one and never wait for real time.
#ifndef ORVO_CLOCK_H
#define ORVO_CLOCK_H

#include <chrono>

namespace orvo
{
class Clock
{
public:
    typedef std::chrono::microseconds duration;

    virtual ~Clock() {}

    // Time since an arbitrary start; never goes backwards.
    virtual duration now() = 0;
    // The same time as now(), possibly up to a scheduler tick behind, for bounding
    // waits of many milliseconds that are looked at once per frame: the real clock
    // reads it from memory the kernel shares with the process, where now() is a
    // system call on machines whose timer has no fast path (virtual machines with an
    // emulated timer). Not to be mixed with now() in one measurement.
    virtual duration coarseNow() { return now(); }
    virtual void sleep(duration length) = 0;

    // The real steady clock, shared by every caller that is given no other.
    static Clock &system();
};
} // namespace orvo

#endif
