// SIGINT, SIGTERM and SIGHUP during a flashing run: the first one is noted and ends
// the run at the next packet, so the report still comes out; a second one ends the
// process at once. SIGHUP counts as SIGTERM. SIGPIPE is ignored.
#ifndef NAVRIX_FLASH_INTERRUPT_H
#define NAVRIX_FLASH_INTERRUPT_H

namespace navrixflash
{
void installInterruptHandlers();
// A reader of the output that goes away must not kill the process halfway: the
// write fails instead, and the run tells it at the end (kLostOutput) and fails.
void ignoreBrokenPipe();
extern const char kLostOutput[];
// Raises FlashFailure once a signal has arrived: 130 for SIGINT, else 143.
void throwIfInterrupted();
} // namespace navrixflash

#endif
