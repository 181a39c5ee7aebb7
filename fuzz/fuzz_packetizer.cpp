// The serial packetizer's frame reader on arbitrary incoming bytes. Each input is
// both the script and the line. A byte picks the next call (read a command or data
// packet, write one so that the Ack/Nak wait reads the line, ping, abort, sync,
// finalize); a write takes one more byte, its length. The target's bytes come in
// segments, each a length byte and that many bytes: one is on the line when a call
// starts, and each write of the host brings the next, as a target sends only when
// it has been spoken to. Time passes only when the packetizer sleeps, so every
// time-out ends at once.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "FuzzSupport.h"
#include "crc16.h"
#include "orvo/Clock.h"
#include "orvo/Peripheral.h"
#include "orvo/SerialPacketizer.h"

namespace
{
// The input, consumed from the front by the call picker and the line alike.
struct Input
{
    const uint8_t *data;
    size_t size;
    size_t used;

    bool empty() const { return used == size; }
    uint8_t take() { return empty() ? 0 : data[used++]; }
};

class StepClock : public orvo::Clock
{
public:
    duration now() override { return m_now; }
    void sleep(duration length) override
    {
        if (length.count() > 0)
        {
            m_now += length;
        }
    }

private:
    duration m_now{ 1000000 };
};

// The line: serves the target's segments as incoming bytes and swallows writes,
// checking that every command or data frame the host sends is framed soundly.
class InputPeripheral : public orvo::Peripheral
{
public:
    explicit InputPeripheral(Input &input) : m_input(input) {}

    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override
    {
        (void)timeoutMs;
        // Nothing the framing reads at once is larger than one packet's payload; a
        // bigger read would run past the packetizer's buffers.
        if (requestedBytes > orvo::Packetizer::kMaxPacketSize || ++m_reads > kMaxReads)
        {
            std::abort();
        }
        uint32_t count = 0;
        while (count < requestedBytes && !m_pending.empty())
        {
            buffer[count++] = m_pending.front();
            m_pending.pop_front();
        }
        if (actualBytes)
        {
            *actualBytes = count;
        }
        return count == requestedBytes ? orvo::kStatus_Success : orvo::kStatus_Timeout;
    }

    status_t write(const uint8_t *buffer, uint32_t byteCount) override
    {
        if (byteCount >= sizeof(orvo::FramingDataPacket) && buffer[0] == orvo::kFramingPacketStartByte &&
            (buffer[1] == orvo::kFramingPacketType_Command || buffer[1] == orvo::kFramingPacketType_Data))
        {
            const uint32_t length = buffer[2] | (buffer[3] << 8);
            uint8_t covered[4 + orvo::Packetizer::kMaxPacketSize];
            if (length > orvo::Packetizer::kMaxPacketSize || byteCount != sizeof(orvo::FramingDataPacket) + length)
            {
                std::abort();
            }
            for (uint32_t i = 0; i < 4; ++i)
            {
                covered[i] = buffer[i];
            }
            for (uint32_t i = 0; i < length; ++i)
            {
                covered[4 + i] = buffer[6 + i];
            }
            if (crc16_compute(covered, 4 + length) != (buffer[4] | (buffer[5] << 8)))
            {
                std::abort();
            }
        }
        release();
        return orvo::kStatus_Success;
    }

    // The target's next segment arrives on the line.
    void release()
    {
        const uint8_t length = m_input.take();
        for (uint8_t i = 0; i < length && !m_input.empty(); ++i)
        {
            m_pending.push_back(m_input.take());
        }
    }

    // A new call starts: the bound on reads is per call.
    void newCall() { m_reads = 0; }

private:
    // Far more reads than any one call needs even when it repeats a frame the most
    // times it may; reaching it means the call does not end.
    static const uint32_t kMaxReads = 100000;

    Input &m_input;
    std::deque<uint8_t> m_pending;
    uint32_t m_reads = 0;
};

const uint8_t kPayload[40] = { 0x01, 0x00, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA };
const int kSpeeds[4] = { 0, 9600, 57600, 115200 };
// A short time-out keeps a silent line cheap: each poll of the start byte sleeps 10 ms.
const uint32_t kPacketTimeoutMs = 100;
const int kMaxCalls = 256;

void checkPacket(const uint8_t *packet, uint32_t length, orvo::SerialPacketizer &packetizer)
{
    if (packet == nullptr || length > packetizer.getMaxPacketSize())
    {
        std::abort();
    }
    // Touches every byte handed out, so the sanitizer sees a pointer that runs past its buffer.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
    {
        sum = static_cast<uint8_t>(sum + packet[i]);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::discardLog(Logger::kDebug2);
    Input input{ data, size, 0 };
    StepClock clock;
    InputPeripheral *line = new InputPeripheral(input);
    orvo::SerialPacketizer packetizer(std::unique_ptr<orvo::Peripheral>(line), kPacketTimeoutMs, clock);

    for (int call = 0; call < kMaxCalls && !input.empty(); ++call)
    {
        line->newCall();
        const uint8_t pick = input.take();
        const bool isWrite = pick % 8 == 2 || pick % 8 == 3;
        // Up to 40 bytes: longer than a packet must be refused, not sent.
        const uint32_t writeCount = isWrite ? input.take() % (sizeof(kPayload) + 1) : 0;
        line->release();
        switch (pick % 8)
        {
            case 0:
            case 1:
            {
                uint8_t *packet = nullptr;
                uint32_t length = 0;
                const orvo::packet_type_t type = (pick % 8 == 0) ? orvo::kPacketType_Command : orvo::kPacketType_Data;
                if (packetizer.readPacket(&packet, &length, type) == orvo::kStatus_Success)
                {
                    checkPacket(packet, length, packetizer);
                }
                break;
            }
            case 2:
            case 3:
            {
                const orvo::packet_type_t type = (pick % 8 == 2) ? orvo::kPacketType_Command : orvo::kPacketType_Data;
                packetizer.writePacket(kPayload, writeCount, type);
                break;
            }
            case 4:
            {
                orvo::PingResponse response;
                packetizer.ping((pick >> 3) % 4, 0, (pick & 0x80) ? &response : nullptr, kSpeeds[(pick >> 5) % 4]);
                break;
            }
            case 5:
                packetizer.abortPacket();
                break;
            case 6:
                packetizer.sync();
                break;
            default:
                packetizer.finalize();
                break;
        }
    }
    return 0;
}
