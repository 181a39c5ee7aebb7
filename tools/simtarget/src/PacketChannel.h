// What the command server talks through: packets from the host and to it, with
// the acknowledgements the link has. The framing engine carries them over a byte
// link; the HID engine carries each packet as one report and has no acknowledgement.
#ifndef SIMTARGET_PACKET_CHANNEL_H
#define SIMTARGET_PACKET_CHANNEL_H

#include <cstdint>
#include <vector>

namespace simtarget
{
struct HostFrame
{
    uint8_t type = 0; // kFramingCommand or kFramingData
    std::vector<uint8_t> payload;
    // The host gives up its data phase (over HID: a data report of length 0).
    bool abandon = false;
};

class PacketChannel
{
public:
    enum class Incoming
    {
        Nothing, // time-out, noise, or a damaged frame that was Nak'ed
        Ping,    // the host pinged and was answered: a new session begins
        Frame,   // a good command or data frame, not yet acknowledged
    };
    enum class SendResult
    {
        Acked,
        AckAbort,
        Ping,        // the host pinged instead (answered): the exchange is over
        Interrupted, // the host sent a frame instead; it is the next one received
        NoAnswer,    // time-out, too many Naks, or the link failed
    };

    virtual ~PacketChannel() = default;

    // Waits up to `timeoutMs` for the start of the next thing from the host.
    virtual Incoming receive(HostFrame &frame, int timeoutMs) = 0;
    virtual void sendAck() = 0;
    virtual void sendAckAbort() = 0;
    virtual SendResult sendFrame(uint8_t type, const std::vector<uint8_t> &payload) = 0;
    // Pings the host and reads its ping response; false when none came.
    virtual bool pingHost() = 0;
};
} // namespace simtarget

#endif
