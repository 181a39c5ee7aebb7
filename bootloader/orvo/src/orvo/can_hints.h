// Why the CAN socket layer last failed, kept so that the run can end with a line
// that tells the user what to do about it. Implemented by the socket layer.
#ifndef ORVO_CAN_HINTS_H
#define ORVO_CAN_HINTS_H

#include <string>

enum can_failure_t
{
    kCanFailure_None,
    // The kernel offers no CAN sockets at all.
    kCanFailure_NoCanSockets,
    // No CAN interface has the name.
    kCanFailure_NoSuchInterface,
    // The interface exists but is down, so nothing can be sent or received.
    kCanFailure_InterfaceDown,
};

struct can_failure_info_t
{
    can_failure_t reason;
    std::string interfaceName;
    // The interface is a CAN controller, which is brought up together with its bit
    // rate; a virtual one has none.
    bool takesBitRate;
};

// The failure recorded since the last canOpen_driver call: by that open, or by a
// send or receive on an interface that is down. kCanFailure_None when there was none.
can_failure_info_t can_last_failure();

// The line, without a line end, that tells how to get past a missing or down
// interface; empty for any other failure and for an empty interface name.
std::string can_interface_hint(const can_failure_info_t &failure);

#endif
