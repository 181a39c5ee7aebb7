#include "orvo/Transport.h"

#include <utility>

#include "orvo/SerialPacketizer.h"

namespace orvo
{
std::unique_ptr<Packetizer> framingPacketizer(std::unique_ptr<Peripheral> opened, const Transport::Config &config,
                                              Clock &clock)
{
    return std::unique_ptr<Packetizer>(new SerialPacketizer(std::move(opened), config.packetTimeoutMs, clock));
}
} // namespace orvo
