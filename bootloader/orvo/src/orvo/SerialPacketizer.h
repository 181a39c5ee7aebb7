// The framing protocol over any byte transport: each packet travels in a frame of
// start byte, type, length and CRC-16, is acknowledged by the receiver and sent
// again when it is rejected. The same framing runs over UART, CAN and the bus bridge.
#ifndef ORVO_SERIALPACKETIZER_H
#define ORVO_SERIALPACKETIZER_H

#include <cstdint>
#include <memory>

#include "orvo/Clock.h"
#include "orvo/Packetizer.h"
#include "orvo/Protocol.h"

namespace orvo
{
class UartPeripheral;
class CANPeripheral;

enum _framing_packet_constants
{
    kFramingPacketStartByte = 0x5A,
    kFramingPacketType_Ack = 0xA1,
    kFramingPacketType_Nak = 0xA2,
    kFramingPacketType_AckAbort = 0xA3,
    kFramingPacketType_Command = 0xA4,
    kFramingPacketType_Data = 0xA5,
    kFramingPacketType_Ping = 0xA6,
    kFramingPacketType_PingResponse = 0xA7,
};

// Records in wire order, so that on a little-endian host they match the bytes on the line.
struct FramingHeader
{
    uint8_t startByte;
    uint8_t packetType;
};

struct FramingDataPacket
{
    FramingHeader header;
    uint16_t length;
    uint16_t crc16;
};

static_assert(sizeof(FramingHeader) == 2, "FramingHeader must match the wire layout");
static_assert(sizeof(FramingDataPacket) == 6, "FramingDataPacket must match the wire layout");
static_assert(sizeof(PingResponse) == 8, "PingResponse must match the wire layout");

class SerialPacketizer : public Packetizer
{
public:
    // Each takes ownership of the peripheral. Every wait and pause is taken on `clock`,
    // which must outlive the packetizer.
    SerialPacketizer(UartPeripheral *peripheral, uint32_t packetTimeoutMs, Clock &clock = Clock::system());
    SerialPacketizer(CANPeripheral *peripheral, uint32_t packetTimeoutMs, Clock &clock = Clock::system());
    // Any byte transport; getPeripheral still reveals only a CAN peripheral.
    SerialPacketizer(std::unique_ptr<Peripheral> peripheral, uint32_t packetTimeoutMs,
                     Clock &clock = Clock::system());
    ~SerialPacketizer() override;

    SerialPacketizer(const SerialPacketizer &) = delete;
    SerialPacketizer &operator=(const SerialPacketizer &) = delete;

    status_t readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType) override;
    status_t writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType) override;
    // Turns the pending Ack into an AckAbort; does nothing when no Ack is pending.
    void abortPacket() override;
    // Sends an Ack at once.
    status_t sync() override;
    // Sends the deferred acknowledgement, if any.
    status_t finalize() override;
    uint32_t getMaxPacketSize() override;
    // The CAN peripheral, or null for every other transport.
    Peripheral *getPeripheral() override;

    status_t ping(int retries, unsigned int delay, PingResponse *response, int speed) override;

    // A frame rejected with Nak, or an incoming frame found damaged, is repeated at most
    // this many times. A sound line needs one or two repeats; a target that rejects every
    // frame, or a line that damages every frame, would otherwise stall the run for ever.
    static const int kMaxFrameRepeats = 20;

    // What is left of a damaged incoming frame is read and dropped before the Nak, so
    // that none of it is taken for the start of the resend: until the line has been
    // quiet for kDrainQuietMs, and for at most kMaxDrainMs while bytes keep coming.
    // The quiet time is asked of the peripheral as its read wait: a sender puts a
    // frame on the line in one go, so its rest follows within a few byte times (plus
    // a USB adapter's latency timer), far sooner than a default read gives up.
    static constexpr uint32_t kDrainQuietMs = 20;
    static constexpr uint32_t kMaxDrainMs = 500;

    // Once a frame's start byte and type have come, its length, CRC and payload are
    // read with this pause as their read wait: a sender puts a whole frame on the line
    // at once, so a longer pause means bytes were lost (a length damaged upward waits
    // for a payload that never comes), and the frame is rejected as damaged instead
    // of waiting out the peripheral's whole read wait. It is far above a USB adapter's
    // latency timer (up to 16 ms) and a loaded machine's scheduling delays, so it does
    // not cut a healthy frame; on a UART it bounds a pause, not the whole frame.
    static constexpr uint32_t kFrameGapMs = 100;

    // Worst-case time of one call, every bound reached. T is the packet time-out, N
    // kMaxFrameRepeats, R the longest one read of the peripheral can block (UART: ten
    // empty waits of 0.1 s plus the bytes' own time; CAN: the frames' arrival plus one
    // 100 ms receive wait), W the longest one write can take, P the 10 ms start-byte
    // poll, S the 100 ms pause after a sync packet, D kMaxDrainMs plus one quiet wait.
    //   finding one frame header:   H = T + 2R + P
    //   readPacket:   W + (N + 1) * (H + 3R) + N * (D + R + P + W)
    //   writePacket:  S + (N + 2) * W + (N + 1) * H

private:
    struct SerialContext
    {
        // Payload of the last frame received; readPacket hands out a pointer into it.
        alignas(4) uint8_t data[kMaxPacketSize];
        // The last command or data frame sent, kept for a resend after a Nak.
        struct
        {
            FramingDataPacket header;
            uint8_t payload[kMaxPacketSize];
        } outgoing;
        bool isAckNeeded;      // a frame was received and its Ack is not sent yet
        bool isAckAbortNeeded; // an AckAbort goes out in place of the pending Ack
        bool lastSentWasSync;  // the last transmission was a sync packet, no read since
    };

    status_t serial_packet_write(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType);
    status_t wait_for_ack_packet();
    status_t serial_packet_read(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType);
    status_t read_data_packet(FramingDataPacket *frame, uint8_t *data, packet_type_t packetType, bool *isDamaged);
    status_t read_frame_body(FramingDataPacket *frame, uint8_t *data, bool *isDamaged);
    status_t reject_damaged_frame();
    status_t drain_line();
    status_t read_header(FramingHeader *header, uint8_t frameType = 0);
    // `elapsed`: how long the search begun at `searchStart` has run, which the caller
    // knows without a clock read when it has only just begun. The clock is read again
    // only after a read that found no start byte: in some virtual machines each clock
    // read is a system call, and a frame's header should cost none beyond its reads.
    status_t read_start_byte(FramingHeader *header, Clock::duration searchStart, Clock::duration elapsed,
                             uint8_t frameType);
    static uint16_t calculate_framing_crc16(const FramingDataPacket *frame, const uint8_t *data);
    status_t send_deferred_ack();
    status_t serial_packet_send_sync(uint8_t framingPacketType);
    void serial_packet_abort();
    status_t serial_send_ping_response();
    uint32_t serial_packet_get_max_packet_size() const;
    status_t read_bytes(uint8_t *buffer, uint32_t count);
    // Bytes of a frame already begun: the read ends after a pause of kFrameGapMs.
    status_t read_frame_bytes(uint8_t *buffer, uint32_t count);
    void host_delay(uint32_t milliseconds);

    SerialContext m_serialContext;
    Clock &m_clock;
};
} // namespace orvo

#endif
