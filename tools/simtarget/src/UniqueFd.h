// simtarget owns its descriptors with the UniqueFd the programs share.
#ifndef SIMTARGET_UNIQUE_FD_H
#define SIMTARGET_UNIQUE_FD_H

#include "FileDescriptor.h"

namespace simtarget
{
using orvo::UniqueFd;
} // namespace simtarget

#endif
