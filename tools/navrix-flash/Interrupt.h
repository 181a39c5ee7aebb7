// SIGINT, SIGTERM and SIGHUP during a flashing run: the first one is noted and ends
// the run at the next packet, so the report still comes out; a second one ends the
// process at once. SIGHUP counts as SIGTERM. SIGPIPE is ignored.
#ifndef NAVRIX_FLASH_INTERRUPT_H
#define NAVRIX_FLASH_INTERRUPT_H

#include <string>

#include "FlashPlan.h"

namespace navrixflash
{
// What a stop leaves behind, which its messages say: a run that programs may leave
// a partly programmed image; a read programs nothing.
enum class StopKind
{
    Programming,
    Reading,
};

void installInterruptHandlers(StopKind kind = StopKind::Programming);
// A reader of the output that goes away must not kill the process halfway: the
// write fails instead, and the run tells it at the end (kLostOutput) and fails.
void ignoreBrokenPipe();
extern const char kLostOutput[];
// Set once a stop signal has arrived.
bool interrupted();
// The failure of a run a stop signal ended: 130 for SIGINT, else 143; the message
// names the signal, then what the stop leaves (`leaves`).
FlashFailure interruption(const std::string &leaves);
// Raises interruption() once a signal has arrived, with what a stop of this kind
// of run leaves.
void throwIfInterrupted();
} // namespace navrixflash

#endif
