// The proxy owns its descriptors with the UniqueFd the programs share.
#ifndef FAULTPROXY_UNIQUE_FD_H
#define FAULTPROXY_UNIQUE_FD_H

#include "FileDescriptor.h"

namespace faultproxy
{
using orvo::UniqueFd;
} // namespace faultproxy

#endif
