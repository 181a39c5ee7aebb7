// The proxy's command line.
#ifndef FAULTPROXY_PROXY_OPTIONS_H
#define FAULTPROXY_PROXY_OPTIONS_H

#include "FaultPlan.h"

#include <string>
#include <vector>

namespace faultproxy
{
struct ProxyOptions
{
    std::string targetPath;
    std::string logFile; // empty: standard error
    FaultSettings faults;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
ProxyOptions parseProxyOptions(const std::vector<std::string> &arguments);
const char *proxyHelpText();
} // namespace faultproxy

#endif
