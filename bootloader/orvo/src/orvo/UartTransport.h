// The serial-port transport: -p DEVICE[,SPEED].
#ifndef ORVO_UARTTRANSPORT_H
#define ORVO_UARTTRANSPORT_H

#include "orvo/Transport.h"

namespace orvo
{
extern const Transport kUartTransport;
// The refusal of a speed that is not a positive number.
extern const char kBadSpeedMessage[];
} // namespace orvo

#endif
