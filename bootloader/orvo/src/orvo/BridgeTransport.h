// The bus-bridge transport: the adapter on the serial port of -p, set up by -b.
#ifndef ORVO_BRIDGETRANSPORT_H
#define ORVO_BRIDGETRANSPORT_H

#include "orvo/Transport.h"

namespace orvo
{
extern const Transport kBridgeTransport;
} // namespace orvo

#endif
