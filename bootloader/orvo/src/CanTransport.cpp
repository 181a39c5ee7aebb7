#include "orvo/CanTransport.h"

#include "orvo/CANPeripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// A CAN identifier field carries 16 bits of node id.
const int kMaxCanNodeId = 0xFFFF;

bool claimsPort(const std::string &port)
{
    return port.find("can") != std::string::npos || port.find("CAN") != std::string::npos;
}

std::string parseOptions(const std::vector<std::string> &fields, Transport::Config &config)
{
    const std::string &name = fields.at(0);
    // can1 and can10 designate interfaces 1 and 10; vcan0 or slcan0 name an interface whole.
    config.canDevice = (utils::starts_with(name, "can") || utils::starts_with(name, "CAN")) ? name.substr(3) : name;
    if (fields.size() == 2)
    {
        const int nodeId = utils::positive_decimal(fields[1], kMaxCanNodeId);
        if (nodeId == 0)
        {
            return kBadNodeIdMessage;
        }
        config.canNodeId = nodeId;
    }
    return std::string();
}

// The interface and the target's node id; the serial speed stays the record's own,
// 0 unless a caller set it, as it decides the wait after the ping reply.
void takeFields(const Transport::Config &options, Transport::Config &config)
{
    config.canDevice = options.canDevice;
    config.canNodeId = options.canNodeId;
}

std::unique_ptr<Peripheral> open(const Transport::Config &config, Clock &clock)
{
    return std::unique_ptr<Peripheral>(
        new CANPeripheral(config.canDevice.c_str(), config.packetTimeoutMs, config.canNodeId, clock));
}

// The record's serial speed, 0 unless a caller set it, decides the wait after the reply.
PingPlan pingPlan(const Transport::Config &config, const Peripheral &opened)
{
    (void)opened;
    return PingPlan{ true, 2, 500, static_cast<int>(config.comPortSpeed), "Error: Initial ping failure: %s." };
}
} // namespace

const char kBadNodeIdMessage[] = "Error: You must specify a valid node ID with the -p/--port option.\n";
const Transport kCanTransport = { Peripheral::kPeripheralType_Can, claimsPort, parseOptions, takeFields, open, pingPlan, framingPacketizer };
} // namespace orvo
