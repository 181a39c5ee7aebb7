// The CAN transport: -p canN[,NODE], or an interface named whole such as vcan0.
#ifndef ORVO_CANTRANSPORT_H
#define ORVO_CANTRANSPORT_H

#include "orvo/Transport.h"

namespace orvo
{
extern const Transport kCanTransport;
// The refusal of a node id that is not a number from 1 to 65535.
extern const char kBadNodeIdMessage[];
} // namespace orvo

#endif
