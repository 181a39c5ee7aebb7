// SIGINT and SIGTERM during a flashing run: the first one is noted and ends the run
// at the next packet, so the report still comes out; a second one ends the process
// at once.
#ifndef NAVRIX_FLASH_INTERRUPT_H
#define NAVRIX_FLASH_INTERRUPT_H

namespace orvo
{
void installInterruptHandlers();
// Raises FlashFailure with 128 + the signal number once a signal has arrived.
void throwIfInterrupted();
} // namespace orvo

#endif
