// Why a CAN socket could not be opened or used, so that the run can end with a line
// that tells the user what to do about it. The socket layer says why; the system
// socket opener keeps the last reason for the run (CanSocket.h).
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

// The failure the system socket opener recorded since its last open: by that open,
// or by a send or receive on an interface that is down. kCanFailure_None when there
// was none. Implemented beside the opener, in CanSocket.cpp.
can_failure_info_t can_last_failure();

// The line, without a line end, that tells how to get past a missing or down
// interface; empty for any other failure and for an empty interface name.
std::string can_interface_hint(const can_failure_info_t &failure);

#endif
