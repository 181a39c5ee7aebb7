// Raw mode for a terminal the programs beside the library drive themselves (the
// simulated target's line, the fault proxy's pseudo-terminals): bytes pass
// unchanged, nothing is echoed or edited, and modem lines are ignored.
#ifndef NAVRIX_COMMON_RAWTERMINAL_H
#define NAVRIX_COMMON_RAWTERMINAL_H

#include <cstdint>
#include <string>
#include <termios.h>

namespace toolcommon
{
// Makes `fd` raw with the receiver on. A read returns once `minBytes` bytes are
// there (0: at once, for callers that poll first). A `speed` of 0 keeps the line's
// speed. Raises std::runtime_error naming `name` and the system's reason:
// "cannot read the settings of <name>", "unsupported speed <n> for <name>" or
// "cannot configure <name>".
void makeRawTerminal(int fd, const std::string &name, uint32_t speed = 0, cc_t minBytes = 0);

// The termios constant of a line speed in bits per second; false when there is none.
bool terminalSpeed(uint32_t rate, speed_t &constant);
} // namespace toolcommon

#endif
