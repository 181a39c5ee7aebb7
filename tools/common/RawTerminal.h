// Raw mode for a terminal the programs beside the library drive themselves (the
// simulated target's line, the fault proxy's pseudo-terminals): bytes pass
// unchanged, nothing is echoed or edited, and modem lines are ignored.
#ifndef NAVRIX_COMMON_RAWTERMINAL_H
#define NAVRIX_COMMON_RAWTERMINAL_H

#include <string>
#include <termios.h>

namespace toolcommon
{
// Makes `fd` raw with the receiver on and its speed left as it is. A read returns
// once `minBytes` bytes are there (0: at once, for callers that poll first). Raises
// std::runtime_error naming `name` and the system's reason: "cannot read the
// settings of <name>" or "cannot configure <name>".
void makeRawTerminal(int fd, const std::string &name, cc_t minBytes = 0);
} // namespace toolcommon

#endif
