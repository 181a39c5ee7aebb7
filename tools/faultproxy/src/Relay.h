// The proxy's event loop: moves bytes from each line into its lane and the lanes'
// due bytes out to the other line, until asked to stop; then it goes on until
// both lanes are empty and the lines have been quiet for a moment, so that the
// last bytes a peer wrote (the host's final Ack) still reach the other one.
#ifndef FAULTPROXY_RELAY_H
#define FAULTPROXY_RELAY_H

#include "Lane.h"

namespace faultproxy
{
class Relay
{
public:
    static constexpr int kQuietMs = 100;
    static constexpr int kDrainLimitMs = 2000;

    // `stopFd` becomes readable when the relay is to stop.
    Relay(int hostFd, int targetFd, int stopFd, Lane &toTarget, Lane &toHost);

    void run();

private:
    struct End
    {
        int fd;
        bool open;
    };

    void serve(int timeoutMs);
    void receive(End &end, Lane &lane);
    void send(End &end, Lane &lane, Clock::time_point now);
    bool finished(Clock::time_point now) const;
    int waitMs(Clock::time_point now) const;
    bool hasDueBytes(const End &end, Lane &lane, Clock::time_point now) const;

    End m_host;
    End m_target;
    int m_stopFd;
    Lane &m_toTarget;
    Lane &m_toHost;
    bool m_stopping = false;
    Clock::time_point m_lastInput;
    Clock::time_point m_drainDeadline;
};
} // namespace faultproxy

#endif
