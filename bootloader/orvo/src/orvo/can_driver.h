// The CAN socket layer: plain functions over a Linux raw CAN socket that move
// one classic frame at a time. All error texts go to standard error.
#ifndef ORVO_CAN_DRIVER_H
#define ORVO_CAN_DRIVER_H

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "orvo/Clock.h"

// Why a CAN socket could not be opened or used, so that the run can end with a line
// that tells the user what to do about it. The socket layer says why; the system
// socket opener keeps the last reason for the run (can_last_failure, CanSocket.h).
enum can_failure_t
{
    kCanFailure_None,
    // The kernel offers no CAN sockets at all.
    kCanFailure_NoCanSockets,
    // No CAN interface has the name.
    kCanFailure_NoSuchInterface,
    // The interface exists but is down, so nothing can be sent or received.
    kCanFailure_InterfaceDown,
};

struct can_failure_info_t
{
    can_failure_t reason;
    std::string interfaceName;
    // The interface is a CAN controller, which is brought up together with its bit
    // rate; a virtual one has none.
    bool takesBitRate;
};

// The line, without a line end, that tells how to get past a missing or down
// interface; empty for any other failure and for an empty interface name.
std::string can_interface_hint(const can_failure_info_t &failure);

// One frame as the peripheral sees it. The identifier is the plain value, without
// format flags: node ids reach 0xFFFF, so it must be wider than 11 bits.
struct CanMessage
{
    uint32_t identifier;
    uint8_t remote; // remote-request flag; 0 for every frame the tool sends
    uint8_t length; // data length code, 0 to 8
    uint8_t data[8];
};

// The open socket; its layout belongs to the socket layer. It keeps all the
// layer's state (the target's node id, what went wrong on it), so sockets for
// several targets can be open at once.
struct CanHandle;

// The interface is "can" + designation when the designation begins with a digit
// (1 opens can1), else the designation itself (vcan0). The bit rate is ignored: the
// system configures the bus. The socket waits on `clock` (a full transmit queue's
// deadline and back-off), which must outlive it. Null after a message when the
// socket cannot be opened; `failure`, when given, then tells why, for a hint
// (kCanFailure_None for a refusal with no hint, and after a good open).
CanHandle *canOpen_driver(const char *device, const char *bitrate, int nodeId,
                          orvo::Clock &clock = orvo::Clock::system(), can_failure_info_t *failure = nullptr);

// What went wrong on the socket's interface since it was opened: kCanFailure_InterfaceDown
// once a send or receive found it down, else kCanFailure_None.
can_failure_info_t canFailure_driver(const CanHandle *handle);

// False when the frame was sent; true after "Send failed: %s\n". A full transmit
// queue is waited out for at most the send time-out before it counts as a failure.
bool canSend_driver(CanHandle *handle, const CanMessage &msg);

// False when a frame from the target arrived and was copied into `msg`; true after
// "Recv failed: %s\n" (a receive time-out included). Frames from other nodes are
// reported and skipped.
bool canReceive_driver(CanHandle *handle, CanMessage *msg);

// 0 when the receive time-out (SO_RCVTIMEO) was set, else the error number.
int canSetReadTimeout_driver(CanHandle *handle, uint32_t timeoutMs);

// How long a send may wait for room in a full transmit queue.
void canSetSendTimeout_driver(CanHandle *handle, uint32_t timeoutMs);

// Closes the socket and frees the handle; a null handle is accepted. Returns 0.
int canClose_driver(CanHandle *handle);

// Node ids travel in a 16-bit field; identifiers above the 11-bit range use the
// extended format on the bus.
const int kCanMaxNodeId = 0xFFFF;

// The frame codec below is shared by the socket layer and the unit tests'
// in-memory bus, so both put the same frames on their bus.

// The identifier the target answers with.
inline uint32_t can_answer_identifier(int nodeId)
{
    return static_cast<uint32_t>(nodeId) | 0x480u;
}

// The first `count` (0 to 8) of the eight bytes, the others zero. The bytes move as
// one word with a mask, not through a library copy of `count` bytes: this runs for
// every frame sent.
inline void can_copy_data(uint8_t *to, const uint8_t *from, unsigned int count)
{
    static_assert(CAN_MAX_DLEN == sizeof(uint64_t), "a frame's data is one 64-bit word");
    uint64_t word;
    std::memcpy(&word, from, sizeof(word));
    // In memory order on a little-endian host the first byte is the lowest.
    word &= count >= CAN_MAX_DLEN ? ~uint64_t(0) : (uint64_t(1) << (8 * count)) - 1;
    std::memcpy(to, &word, sizeof(word));
}

// The frame for a message: extended format above 0x7FF, no data in a remote request,
// the data bytes past the length zero.
inline struct can_frame can_frame_from_message(const CanMessage &msg)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "can_copy_data masks the bytes of a little-endian word");
    struct can_frame frame;
    std::memset(&frame, 0, offsetof(struct can_frame, data));
    frame.can_id = msg.identifier & CAN_EFF_MASK;
    if (frame.can_id > CAN_SFF_MASK)
    {
        frame.can_id |= CAN_EFF_FLAG;
    }
    frame.can_dlc = msg.length > CAN_MAX_DLEN ? CAN_MAX_DLEN : msg.length;
    if (msg.remote)
    {
        frame.can_id |= CAN_RTR_FLAG;
    }
    can_copy_data(frame.data, msg.data, msg.remote ? 0 : frame.can_dlc);
    return frame;
}

// The identifier value of a received frame without its format and remote flags.
inline uint32_t can_frame_identifier(const struct can_frame &frame)
{
    return (frame.can_id & CAN_EFF_FLAG) ? (frame.can_id & CAN_EFF_MASK) : (frame.can_id & CAN_SFF_MASK);
}

// The target answers in the format the host uses for the node: an extended frame
// with the value 0x485 is some other node's traffic, not node 5's answer.
inline bool can_is_answer_frame(const struct can_frame &frame, int nodeId)
{
    const uint32_t answer = can_answer_identifier(nodeId);
    const bool answerIsExtended = answer > CAN_SFF_MASK;
    const bool frameIsExtended = (frame.can_id & CAN_EFF_FLAG) != 0;
    return frameIsExtended == answerIsExtended && can_frame_identifier(frame) == answer;
}

// The kernel's receive filter (CAN_RAW_FILTER) for the target's answers: the answer
// identifier in the answer's format, data and remote frames alike. A socket that
// keeps it sees only its own target's frames, so the boards of a gang on one bus
// never read each other's; the kernel applies it, at no cost per frame here.
inline struct can_filter can_answer_filter(int nodeId)
{
    const uint32_t answer = can_answer_identifier(nodeId);
    const bool extended = answer > CAN_SFF_MASK;
    struct can_filter filter;
    filter.can_id = extended ? (answer | CAN_EFF_FLAG) : answer;
    filter.can_mask = CAN_EFF_FLAG | (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    return filter;
}

// Whether a frame passes a filter, by the kernel's rule: the identifier word and the
// filter's identifier agree on every bit of the mask.
inline bool can_filter_passes(const struct can_filter &filter, const struct can_frame &frame)
{
    return (frame.can_id & filter.can_mask) == (filter.can_id & filter.can_mask);
}

// Copies a frame that carries the target's answer identifier, in the answer's format,
// into `msg` and returns true; any other frame (which the socket's filter keeps out,
// but a socket without one would see) is reported with "Invalid id: %u \n" and refused. The report shows the whole identifier word, format and remote flags
// included, so that an extended frame (0x80000485) and a standard one (0x485) with
// the same value read differently; the word is unsigned, as the extended flag is its
// top bit.
inline bool can_accept_frame(const struct can_frame &frame, int nodeId, CanMessage *msg)
{
    if (!can_is_answer_frame(frame, nodeId))
    {
        std::fprintf(stderr, "Invalid id: %u \n", static_cast<unsigned int>(frame.can_id));
        return false;
    }
    msg->identifier = can_frame_identifier(frame);
    msg->remote = (frame.can_id & CAN_RTR_FLAG) ? 1 : 0;
    msg->length = frame.can_dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.can_dlc;
    std::memcpy(msg->data, frame.data, sizeof(msg->data));
    return true;
}

#endif
