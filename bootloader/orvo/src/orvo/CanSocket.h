// What the CAN transport needs of a raw CAN socket: one classic frame at a time
// each way, and the two waits. The real socket runs over the socket layer
// (can*_driver); unit tests hand the transport an in-memory bus instead.
#ifndef ORVO_CANSOCKET_H
#define ORVO_CANSOCKET_H

#include <cstdint>
#include <memory>

#include "orvo/Clock.h"
#include "orvo/can_driver.h"

namespace orvo
{
class CanSocket
{
public:
    virtual ~CanSocket() {}

    // True when the frame went out; false after the failure was reported.
    virtual bool send(const CanMessage &msg) = 0;
    // True when a frame with the target's answer identifier arrived and was copied into
    // `msg`; false after a time-out or a receive error was reported. Frames from other
    // nodes are reported and skipped.
    virtual bool receive(CanMessage *msg) = 0;
    // 0 when the receive time-out was set, else the error number; the previous one then stays.
    virtual int setReadTimeout(uint32_t timeoutMs) = 0;
    // How long a send may wait for room in a full transmit queue.
    virtual void setSendTimeout(uint32_t timeoutMs) = 0;
};

class CanSocketOpener
{
public:
    virtual ~CanSocketOpener() {}

    // A socket bound to the interface `device` names, listening for `nodeId`'s answers
    // and waiting on `clock`, which must outlive it; null after the failure was
    // reported. The bit rate is the system's business.
    virtual std::unique_ptr<CanSocket> open(const char *device, const char *bitRate, int nodeId, Clock &clock) = 0;

    // Opens real sockets through the socket layer, and keeps why the last of them
    // could not be opened or used (can_last_failure), for the hint at the end of a
    // run: the socket is gone by then, with the connection that owned it.
    static CanSocketOpener &system();
};
} // namespace orvo

// The failure the system socket opener recorded since its last open: by that open,
// or by a send or receive on an interface that is down. kCanFailure_None when there
// was none.
can_failure_info_t can_last_failure();

#endif
