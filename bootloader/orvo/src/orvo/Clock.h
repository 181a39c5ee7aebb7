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
    virtual void sleep(duration length) = 0;

    // The real steady clock, shared by every caller that is given no other.
    static Clock &system();
};
} // namespace orvo

#endif
