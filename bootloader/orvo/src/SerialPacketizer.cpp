#include "orvo/SerialPacketizer.h"

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>

#include "crc16.h"
#include "orvo/ByteTrace.h"
#include "orvo/CANPeripheral.h"
#include "orvo/LittleEndian.h"
#include "orvo/Logging.h"
#include "orvo/UartPeripheral.h"

// The outgoing frame is written to the peripheral as the record's own bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the framing records assume a little-endian host");

namespace orvo
{
namespace
{
// The version the host reports when the target pings it: P1.2.3.
const uint32_t kHostFramingVersion = 0x50010203;
// A frame that follows a sync packet waits this long, so the target is ready for it.
const uint32_t kAfterSyncDelayMs = 100;
const uint32_t kStartBytePollMs = 10;

// The test relies on the framing type values forming one unbroken range from Ack to PingResponse.
bool isFramingType(uint8_t type)
{
    return type >= kFramingPacketType_Ack && type <= kFramingPacketType_PingResponse;
}

Clock::duration milliseconds(uint32_t count)
{
    return std::chrono::milliseconds(count);
}

// The ping response checksum covers the two frame bytes and version plus options.
uint16_t pingResponseCrc(const uint8_t *versionAndOptions)
{
    const uint8_t frameBytes[2] = { kFramingPacketStartByte, kFramingPacketType_PingResponse };
    crc16_data_t state;
    crc16_init(&state);
    crc16_update(&state, frameBytes, sizeof(frameBytes));
    // The six bytes are four of version and two of options; the checksum stored behind them is
    // left out.
    crc16_update(&state, versionAndOptions, 6);
    uint16_t crc;
    crc16_finalize(&state, &crc);
    return crc;
}
} // namespace

// Takes ownership of the raw pointer by wrapping it at once, so the caller must not delete it.
SerialPacketizer::SerialPacketizer(UartPeripheral *peripheral, uint32_t packetTimeoutMs, Clock &clock)
    : SerialPacketizer(std::unique_ptr<Peripheral>(peripheral), packetTimeoutMs, clock)
{
}

SerialPacketizer::SerialPacketizer(CANPeripheral *peripheral, uint32_t packetTimeoutMs, Clock &clock)
    : SerialPacketizer(std::unique_ptr<Peripheral>(peripheral), packetTimeoutMs, clock)
{
}

SerialPacketizer::SerialPacketizer(std::unique_ptr<Peripheral> peripheral, uint32_t packetTimeoutMs, Clock &clock)
    : Packetizer(peripheral.release(), packetTimeoutMs), m_serialContext(), m_clock(clock)
{
    static_assert(sizeof(m_serialContext.outgoing) == sizeof(FramingDataPacket) + kMaxPacketSize,
                  "the outgoing frame is written as one run of bytes");
}

SerialPacketizer::~SerialPacketizer() {}

Peripheral *SerialPacketizer::getPeripheral()
{
    return dynamic_cast<CANPeripheral *>(m_peripheral.get());
}

uint32_t SerialPacketizer::getMaxPacketSize()
{
    return serial_packet_get_max_packet_size();
}

uint32_t SerialPacketizer::serial_packet_get_max_packet_size() const
{
    return kMaxPacketSize;
}

// Pauses go through the injected clock, so a substitute clock controls them as well.
void SerialPacketizer::host_delay(uint32_t milliseconds)
{
    m_clock.sleep(std::chrono::milliseconds(milliseconds));
}

status_t SerialPacketizer::writePacket(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType)
{
    return serial_packet_write(packet, byteCount, packetType);
}

status_t SerialPacketizer::readPacket(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType)
{
    return serial_packet_read(packet, packetLength, packetType);
}

void SerialPacketizer::abortPacket()
{
    serial_packet_abort();
}

// Sends an Ack at once, whether or not one is pending, and leaves the pending flags as they are.
status_t SerialPacketizer::sync()
{
    return serial_packet_send_sync(kFramingPacketType_Ack);
}

// Call this after the last read: the Ack for the final frame is still held back at that point and
// would otherwise not reach the target.
status_t SerialPacketizer::finalize()
{
    return send_deferred_ack();
}

status_t SerialPacketizer::serial_packet_write(const uint8_t *packet, uint32_t byteCount, packet_type_t packetType)
{
    if (packet == nullptr || byteCount > kMaxPacketSize)
    {
        Log::error("Error: invalid packet or packet size %d\r\n", static_cast<int>(byteCount));
        return kStatus_InvalidArgument;
    }

    status_t status = send_deferred_ack();
    if (status != kStatus_Success)
    {
        return status;
    }

    if (m_serialContext.lastSentWasSync)
    {
        m_serialContext.lastSentWasSync = false;
        host_delay(kAfterSyncDelayMs);
    }

    FramingDataPacket &frame = m_serialContext.outgoing.header;
    frame.header.startByte = kFramingPacketStartByte;
    frame.header.packetType =
        (packetType == kPacketType_Command) ? kFramingPacketType_Command : kFramingPacketType_Data;
    frame.length = static_cast<uint16_t>(byteCount);
    memcpy(m_serialContext.outgoing.payload, packet, byteCount);
    frame.crc16 = calculate_framing_crc16(&frame, m_serialContext.outgoing.payload);

    const uint8_t *frameBytes = reinterpret_cast<const uint8_t *>(&m_serialContext.outgoing);
    // The CRC is computed over the payload: over a key it would give 16 bits of the
    // key away, so the trace hides it along with the key, on every resend too.
    std::optional<SecretCheck> hiddenCrc;
    if (holds_secret(m_serialContext.outgoing.payload, byteCount))
    {
        hiddenCrc.emplace(frameBytes + offsetof(FramingDataPacket, crc16), sizeof(frame.crc16),
                          m_serialContext.outgoing.payload, byteCount);
    }
    status = m_peripheral->write(frameBytes, sizeof(FramingDataPacket) + byteCount);
    if (status != kStatus_Success)
    {
        return status;
    }
    return wait_for_ack_packet();
}

// Reads until the target gives a final answer to the frame in m_serialContext.outgoing. A Nak
// resends the same bytes, so nothing may change that buffer before this returns. An AckAbort comes
// back as kStatus_AbortDataPhase, which callers must tell apart from a failed transfer.
status_t SerialPacketizer::wait_for_ack_packet()
{
    const uint8_t *frameBytes = reinterpret_cast<const uint8_t *>(&m_serialContext.outgoing);
    const uint32_t frameSize = sizeof(FramingDataPacket) + m_serialContext.outgoing.header.length;
    int repeats = 0;
    for (;;)
    {
        FramingHeader header;
        status_t status = read_header(&header);
        if (status != kStatus_Success)
        {
            return status;
        }

        switch (header.packetType)
        {
            case kFramingPacketType_Ack:
                return kStatus_Success;
            case kFramingPacketType_AckAbort:
                return kStatus_AbortDataPhase;
            case kFramingPacketType_Nak:
                // `repeats` counts resends, so the frame may be rejected kMaxFrameRepeats + 1
                // times in all; with a limit of 3, the fourth Nak would end the wait.
                if (repeats == kMaxFrameRepeats)
                {
                    Log::error("Error: frame rejected by the target %d times, giving up\r\n", repeats + 1);
                    return kStatus_Fail;
                }
                ++repeats;
                status = m_peripheral->write(frameBytes, frameSize);
                if (status != kStatus_Success)
                {
                    return status;
                }
                break;
            // Other framing types, a Ping or a data frame included, end the wait as an error.
            default:
                Log::error("Error: Unexpected sync byte 0x%x received, expected Ack, AckAbort or Nak\r\n",
                           header.packetType);
                return kStatus_InvalidPacketType;
        }
    }
}

// Delivers one intact frame of the wanted type. The returned pointer leads into
// m_serialContext.data, so the contents last only until the next read, which clears that buffer.
// Once the pointers are accepted, *packetLength stays 0 on every failure.
status_t SerialPacketizer::serial_packet_read(uint8_t **packet, uint32_t *packetLength, packet_type_t packetType)
{
    if (packet == nullptr || packetLength == nullptr)
    {
        Log::error("Error: invalid packet\r\n");
        return kStatus_InvalidArgument;
    }
    *packetLength = 0;
    m_serialContext.lastSentWasSync = false;

    // The target holds back its next frame until the previous one is answered, so a pending Ack or
    // AckAbort must go out before the read.
    status_t status = send_deferred_ack();
    if (status != kStatus_Success)
    {
        return status;
    }

    FramingDataPacket frame;
    for (int repeats = 0;; ++repeats)
    {
        // Clearing the whole buffer on each attempt keeps bytes of an earlier or damaged frame
        // from showing up behind a shorter one.
        memset(m_serialContext.data, 0, sizeof(m_serialContext.data));
        bool isDamaged = false;
        status = read_data_packet(&frame, m_serialContext.data, packetType, &isDamaged);
        if (status != kStatus_Success)
        {
            return status;
        }

        if (!isDamaged)
        {
            // The CRC is computed only for a frame that arrived whole; after a rejected length it
            // would run past the end of the buffer.
            const uint16_t computed = calculate_framing_crc16(&frame, m_serialContext.data);
            if (computed == frame.crc16)
            {
                break;
            }
            Log::error("Error: invalid crc 0x%x, expected 0x%x\r\n", frame.crc16, computed);
        }
        // This check comes before the Nak, so the last damaged frame is given up without asking
        // for another repeat.
        if (repeats == kMaxFrameRepeats)
        {
            Log::error("Error: frame still damaged after %d repeats, giving up\r\n", repeats);
            return kStatus_InvalidCRC;
        }
        status = reject_damaged_frame();
        if (status != kStatus_Success)
        {
            return status;
        }
    }

    // The frame is good but not yet acknowledged; the flag defers the Ack so that the caller can
    // still use abortPacket().
    m_serialContext.isAckNeeded = true;
    *packet = m_serialContext.data;
    *packetLength = frame.length;
    return kStatus_Success;
}

// Damage the CRC cannot show (a frame cut short, or a length above 32) is reported
// through `isDamaged` with status 0; the caller rejects it as it rejects a bad CRC.
status_t SerialPacketizer::read_data_packet(FramingDataPacket *frame, uint8_t *data, packet_type_t packetType,
                                            bool *isDamaged)
{
    *isDamaged = false;
    const uint8_t expected =
        (packetType == kPacketType_Command) ? kFramingPacketType_Command : kFramingPacketType_Data;
    status_t status = read_header(&frame->header, expected);
    if (status != kStatus_Success)
    {
        return status;
    }
    if (frame->header.startByte != kFramingPacketStartByte)
    {
        Log::error("Error: frame without its start byte (0x%x)\r\n", frame->header.startByte);
        *isDamaged = true;
        return kStatus_Success;
    }

    if (frame->header.packetType == kFramingPacketType_Ping)
    {
        return serial_send_ping_response();
    }
    if (!isFramingType(frame->header.packetType))
    {
        // The target sent a frame and waits for its answer: a Nak brings it again,
        // where passing it over as noise would leave both ends waiting.
        Log::error("Error: damaged frame type 0x%x\r\n", frame->header.packetType);
        *isDamaged = true;
        return kStatus_Success;
    }

    if (frame->header.packetType != expected)
    {
        Log::error("Error: read_data_packet found unexpected packet type 0x%x\r\n", frame->header.packetType);
        return kStatus_Fail;
    }
    return read_frame_body(frame, data, isDamaged);
}

// Length, CRC and payload. Only a transport failure is returned as such: a short read
// here means bytes of the frame were lost, which a resend repairs. The length and the
// CRC come in one read, as each read of the line costs its own call down to the
// transport; a bad length leaves the CRC's two bytes read, which the drain before the
// Nak would take anyway.
status_t SerialPacketizer::read_frame_body(FramingDataPacket *frame, uint8_t *data, bool *isDamaged)
{
    frame->length = 0;
    uint8_t lengthAndCrc[4];
    status_t status = read_frame_bytes(lengthAndCrc, sizeof(lengthAndCrc));
    if (status == kStatus_Success)
    {
        frame->length = readLittleEndian16(&lengthAndCrc[0]);
        frame->crc16 = readLittleEndian16(&lengthAndCrc[2]);
    }
    if (status == kStatus_Success && frame->length > kMaxPacketSize)
    {
        // Reading on would take the bytes of whatever follows for this frame's payload.
        Log::error("Error: invalid frame length %d\r\n", frame->length);
        *isDamaged = true;
        return kStatus_Success;
    }
    // The caller hands a cleared buffer, so bytes a short read leaves out are zero.
    if (status == kStatus_Success && frame->length > 0)
    {
        status = read_frame_bytes(data, frame->length);
    }
    if (status == kStatus_Timeout)
    {
        Log::error("Error: incomplete frame\r\n");
        *isDamaged = true;
        return kStatus_Success;
    }
    return status;
}

// The target sends nothing more until it hears from the host, so once the rest of the
// damaged frame is drained the resend is the next thing on the line.
status_t SerialPacketizer::reject_damaged_frame()
{
    // Draining must come before the Nak, as leftover bytes could otherwise be mistaken for the
    // beginning of the resent frame.
    const status_t status = drain_line();
    if (status != kStatus_Success)
    {
        return status;
    }
    // A failed Nak surfaces as a time-out or a transport failure on the next read.
    serial_packet_send_sync(kFramingPacketType_Nak);
    return kStatus_Success;
}

// Each read waits only the quiet time: a default read would wait out the peripheral's
// whole read wait (about a second on a serial line) before the drain could end.
status_t SerialPacketizer::drain_line()
{
    const Clock::duration start = m_clock.now();
    while (m_clock.now() - start < milliseconds(kMaxDrainMs))
    {
        uint8_t byte = 0;
        const status_t status = m_peripheral->read(&byte, 1, nullptr, kDrainQuietMs);
        if (status == kStatus_Timeout)
        {
            return kStatus_Success;
        }
        if (status != kStatus_Success)
        {
            return status;
        }
    }
    return kStatus_Success;
}

// The search is timed on the coarse clock: it bounds a wait of seconds, and is begun
// once per frame, where a precise reading may be a system call.
//
// A start byte followed by something that is no framing type is noise, a stray 0x5A,
// or a frame whose type byte was damaged. While waiting for an acknowledgement
// (`frameType` 0) none of these can be answered, so the search goes on, within the
// one packet time-out; waiting for a frame of `frameType`, the header is handed out
// as it came, for the caller to reject as a damaged frame. A second start byte may
// begin the real frame.
status_t SerialPacketizer::read_header(FramingHeader *header, uint8_t frameType)
{
    const Clock::duration searchStart = m_clock.coarseNow();
    const Clock::duration timeout = milliseconds(m_packetTimeoutMs);
    bool haveStartByte = false;
    bool firstPass = true;
    for (;;)
    {
        if (!haveStartByte)
        {
            // The search has just begun on the first pass: no second clock read for it.
            const Clock::duration elapsed = firstPass ? Clock::duration(0) : m_clock.coarseNow() - searchStart;
            firstPass = false;
            const status_t status = read_start_byte(header, searchStart, elapsed, frameType);
            if (status != kStatus_Success || header->startByte != kFramingPacketStartByte)
            {
                return status;
            }
        }
        const status_t status = read_bytes(&header->packetType, 1);
        if (status == kStatus_Success && header->packetType != kFramingPacketStartByte &&
            (frameType != 0 || isFramingType(header->packetType)))
        {
            return kStatus_Success;
        }
        if (status != kStatus_Success && status != kStatus_Timeout)
        {
            return status;
        }
        haveStartByte = status == kStatus_Success && header->packetType == kFramingPacketStartByte &&
                        m_clock.coarseNow() - searchStart < timeout;
    }
}

// Waiting bytes that are not the start byte are dropped at once; only a read that found
// nothing is followed by the poll pause, so noise costs no more than its own bytes.
// Waiting for a frame of `frameType` (nonzero), a dropped byte followed at once by that
// type and a byte that can be a frame's length is a frame whose start byte was damaged:
// the header is handed out with the byte that came in the start byte's place, for the
// caller to reject. Noise that merely ends in the type's value is followed by no length
// (a start byte, say) and is dropped as noise.
status_t SerialPacketizer::read_start_byte(FramingHeader *header, Clock::duration searchStart,
                                           Clock::duration elapsed, uint8_t frameType)
{
    const Clock::duration timeout = milliseconds(m_packetTimeoutMs);
    bool haveDropped = false;
    uint8_t dropped = 0;
    while (elapsed < timeout)
    {
        uint8_t byte = 0;
        const status_t status = read_bytes(&byte, 1);
        if (status == kStatus_Success && byte == kFramingPacketStartByte)
        {
            header->startByte = byte;
            return kStatus_Success;
        }
        if (status == kStatus_Success && frameType != 0 && haveDropped && byte == frameType)
        {
            uint8_t next = 0;
            const status_t nextStatus = read_bytes(&next, 1);
            if (nextStatus == kStatus_Success && next <= kMaxPacketSize)
            {
                header->startByte = dropped;
                header->packetType = byte;
                return kStatus_Success;
            }
            if (nextStatus == kStatus_Success && next == kFramingPacketStartByte)
            {
                header->startByte = next;
                return kStatus_Success;
            }
            if (nextStatus != kStatus_Success && nextStatus != kStatus_Timeout)
            {
                return nextStatus;
            }
            if (nextStatus == kStatus_Timeout)
            {
                // The line went quiet after the type's value: nothing follows at once.
                haveDropped = false;
                elapsed = m_clock.coarseNow() - searchStart;
                continue;
            }
            byte = next;
        }
        haveDropped = status == kStatus_Success;
        dropped = byte;
        if (status == kStatus_Timeout)
        {
            host_delay(kStartBytePollMs);
        }
        else if (status != kStatus_Success)
        {
            return status;
        }
        elapsed = m_clock.coarseNow() - searchStart;
    }
    Log::error("Error: read_start_byte() timedout after %2.3f seconds\n",
               std::chrono::duration<double>(elapsed).count());
    return kStatus_Timeout;
}

// No received count is asked for, so a short read can show only in the returned status.
status_t SerialPacketizer::read_bytes(uint8_t *buffer, uint32_t count)
{
    return m_peripheral->read(buffer, count, nullptr, 0);
}

status_t SerialPacketizer::read_frame_bytes(uint8_t *buffer, uint32_t count)
{
    return m_peripheral->read(buffer, count, nullptr, kFrameGapMs);
}

// Runs over the start byte, type, length and payload and leaves out the CRC field, for outgoing
// and incoming frames alike. The length is fed in low byte first, as on the wire. `data` must hold
// at least frame->length bytes.
uint16_t SerialPacketizer::calculate_framing_crc16(const FramingDataPacket *frame, const uint8_t *data)
{
    uint8_t header[4] = { frame->header.startByte, frame->header.packetType };
    writeLittleEndian16(&header[2], frame->length);

    crc16_data_t state;
    crc16_init(&state);
    crc16_update(&state, header, sizeof(header));
    crc16_update(&state, data, frame->length);
    uint16_t crc;
    crc16_finalize(&state, &crc);
    return crc;
}

// Sends at most one pending answer. The two flags are not set together: a read sets isAckNeeded
// only after this method has left both clear, and an abort swaps one for the other. The flag is
// cleared before sending, so a failed send is not tried again.
status_t SerialPacketizer::send_deferred_ack()
{
    if (m_serialContext.isAckNeeded)
    {
        m_serialContext.isAckNeeded = false;
        return serial_packet_send_sync(kFramingPacketType_Ack);
    }
    if (m_serialContext.isAckAbortNeeded)
    {
        m_serialContext.isAckAbortNeeded = false;
        return serial_packet_send_sync(kFramingPacketType_AckAbort);
    }
    return kStatus_Success;
}

status_t SerialPacketizer::serial_packet_send_sync(uint8_t framingPacketType)
{
    // Makes the next outgoing frame wait, and is set even when the write below fails.
    m_serialContext.lastSentWasSync = true;
    const uint8_t sync[2] = { kFramingPacketStartByte, framingPacketType };
    status_t status = m_peripheral->write(sync, sizeof(sync));
    if (status != kStatus_Success)
    {
        Log::error("Error: cannot send sync packet 0x%x, status = 0x%x\r\n", framingPacketType,
                   static_cast<unsigned int>(status));
    }
    return status;
}

void SerialPacketizer::serial_packet_abort()
{
    // Without a pending Ack there is nothing to turn into an AckAbort.
    if (!m_serialContext.isAckNeeded)
    {
        return;
    }
    // The swap sends nothing by itself; the next read, write or finalize() puts the AckAbort on
    // the line in place of the Ack.
    m_serialContext.isAckNeeded = false;
    m_serialContext.isAckAbortNeeded = true;
}

status_t SerialPacketizer::serial_send_ping_response()
{
    uint8_t frame[2 + sizeof(PingResponse)] = { kFramingPacketStartByte, kFramingPacketType_PingResponse };
    uint8_t *response = &frame[2];
    writeLittleEndian32(&response[0], kHostFramingVersion);
    writeLittleEndian16(&response[4], 0);
    writeLittleEndian16(&response[6], pingResponseCrc(response));

    // The target only wants to know the host is there; a lost answer shows up on its side.
    m_peripheral->write(frame, 2);
    m_peripheral->write(response, sizeof(PingResponse));
    return kStatus_Ping;
}

status_t SerialPacketizer::ping(int retries, unsigned int delay, PingResponse *response, int speed)
{
    (void)delay;
    const uint8_t pingFrame[2] = { kFramingPacketStartByte, kFramingPacketType_Ping };
    int attempts = 0;
    bool answered = false;
    for (;;)
    {
        ++attempts;
        if (m_peripheral->write(pingFrame, sizeof(pingFrame)) == kStatus_Success)
        {
            uint8_t byte = 0;
            uint32_t received = 0;
            status_t status = m_peripheral->read(&byte, 1, &received, 0);
            if (status == kStatus_Success && received == 1 && byte == kFramingPacketStartByte)
            {
                answered = true;
                break;
            }
        }
        // A negative count is taken as 0 rather than counting down for ever.
        if (retries <= 0)
        {
            break;
        }
        --retries;
    }
    if (!answered)
    {
        return kStatus_NoPingResponse;
    }
    Log::info("Ping responded in %d attempt(s)\n", attempts);

    if (speed != 0)
    {
        // Time for the other nine bytes of the reply to cross the line.
        host_delay(static_cast<uint32_t>(90000 / speed + 20));
    }

    uint8_t packetType = 0;
    status_t status = read_bytes(&packetType, 1);
    if (status != kStatus_Success)
    {
        return status;
    }
    if (packetType != kFramingPacketType_PingResponse)
    {
        return kStatus_InvalidPacketType;
    }

    uint8_t bytes[sizeof(PingResponse)];
    status = read_bytes(bytes, sizeof(bytes));
    if (status != kStatus_Success)
    {
        return status;
    }
    PingResponse received;
    received.version = StandardVersion(readLittleEndian32(&bytes[0]));
    received.options = readLittleEndian16(&bytes[4]);
    received.crc16 = readLittleEndian16(&bytes[6]);

    const uint16_t computed = pingResponseCrc(bytes);
    if (computed != received.crc16)
    {
        Log::info("Error: ping crc16 failed, received 0x%x, expected 0x%x\n", received.crc16, computed);
        return kStatus_InvalidCRC;
    }

    Log::debug("Framing protocol version = 0x%x, options = 0x%x\n", received.version.toWord(), received.options);
    m_version = received.version;
    m_options = received.options;
    if (response)
    {
        *response = received;
    }
    return kStatus_Success;
}
} // namespace orvo
