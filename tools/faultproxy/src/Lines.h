// The two lines the proxy sits between: a pseudo-terminal it creates for the
// host, and the target's existing line.
#ifndef FAULTPROXY_LINES_H
#define FAULTPROXY_LINES_H

#include "orvo/UniqueFd.h"

#include <string>

namespace faultproxy
{
struct HostPty
{
    orvo::UniqueFd master;
    // Held open by the proxy itself, so that the master never reads EIO while the
    // host has the line closed and bytes queued for the host are not dropped.
    orvo::UniqueFd slave;
    std::string slavePath;
};

// Creates a raw pseudo-terminal pair with a non-blocking master; throws std::runtime_error.
HostPty createHostPty();
// Opens `path` non-blocking and, when it is a terminal, raw; throws std::runtime_error.
orvo::UniqueFd openTargetLine(const std::string &path);
} // namespace faultproxy

#endif
