// The HID transport's readers of what a device says: the report descriptor parser
// and layout check, then the packetizer's reading of input reports, over a device
// that says whatever the input says. The input is a descriptor, then a script: two
// bytes (little-endian) give the descriptor's length, and its reports' sizes are
// taken when it passes as the bootloader's layout (else 36 bytes each). A script
// byte picks the next call (read a command or data packet, write one, abandon the
// phase, run a read or write data phase); a write takes one more byte, its length.
// The device's input reports come in batches: a count byte, then that many reports,
// each a length byte and its bytes. A batch arrives as each call starts and one
// for each report the host writes, as a target answers when spoken to. The device
// checks every report the host writes, and a call that reads without end is a
// fault.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "orvo/DataPacket.h"
#include "orvo/HidPacketizer.h"
#include "orvo/HidPeripheral.h"
#include "orvo/hidraw.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

// The input, consumed from the front by the call picker and the device alike.
struct Input
{
    const uint8_t *data;
    size_t size;
    size_t used;

    bool empty() const { return used == size; }
    uint8_t take() { return empty() ? 0 : data[used++]; }
};

const orvo::HidReportSizes kDefaultSizes = { 36, 36, 36, 36 };

// The descriptor's layout when it is the bootloader's; its checks on the way.
orvo::HidReportSizes layoutOf(Input &input)
{
    const size_t declared = input.take() | (input.take() << 8);
    const size_t length = std::min(declared, input.size - input.used);
    const uint8_t *descriptor = input.data + input.used;
    input.used += length;
    std::vector<orvo::hidraw_report> reports;
    std::string error;
    if (!orvo::hidraw_parse_descriptor(descriptor, length, reports, error))
    {
        if (error.empty())
        {
            std::abort();
        }
        return kDefaultSizes;
    }
    for (const orvo::hidraw_report &report : reports)
    {
        // No report passes that hidraw could not carry.
        if (report.input_bytes > 16383 || report.output_bytes > 16383 || report.feature_bytes > 16383)
        {
            std::abort();
        }
    }
    orvo::HidReportSizes sizes = kDefaultSizes;
    if (!orvo::hid_layout_problem(reports, sizes).empty())
    {
        return kDefaultSizes;
    }
    for (uint32_t size : { sizes.commandOut, sizes.dataOut, sizes.commandIn, sizes.dataIn })
    {
        if (size < orvo::kHidMinReportSize || size > 16384)
        {
            std::abort();
        }
    }
    return sizes;
}

class InputDevice : public orvo::HidPeripheral
{
public:
    InputDevice(Input &input, orvo::HidReportSizes sizes) : m_input(input), m_sizes(sizes) {}

    orvo::HidReportSizes reportSizes() const override { return m_sizes; }

    status_t readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs) override
    {
        (void)waitMs;
        *length = 0;
        if (++m_reads > kMaxReads)
        {
            std::abort();
        }
        if (m_pending.empty())
        {
            return orvo::kStatus_Timeout;
        }
        const Bytes &report = m_pending.front();
        // As hidraw: a report longer than the reader's buffer is cut to it.
        *length = static_cast<uint32_t>(std::min<size_t>(report.size(), capacity));
        std::copy(report.begin(), report.begin() + *length, buffer);
        m_pending.pop_front();
        return orvo::kStatus_Success;
    }

    status_t writeReport(const uint8_t *report, uint32_t length) override
    {
        // Output reports only, written whole at their declared size, their packet
        // within the report.
        if (length < orvo::kHidReportHeaderSize || report[1] != 0)
        {
            std::abort();
        }
        const uint32_t size = report[0] == orvo::kHidReport_CommandOut ? m_sizes.commandOut
                              : report[0] == orvo::kHidReport_DataOut  ? m_sizes.dataOut
                                                                       : 0;
        const uint32_t packet = report[2] | (report[3] << 8);
        if (length != size || packet > orvo::Packetizer::kMaxPacketSize || packet > length - orvo::kHidReportHeaderSize)
        {
            std::abort();
        }
        for (uint32_t i = orvo::kHidReportHeaderSize + packet; i < length; ++i)
        {
            if (report[i] != 0)
            {
                std::abort();
            }
        }
        release();
        return orvo::kStatus_Success;
    }

    // The device's next batch of input reports arrives.
    void release()
    {
        const uint8_t count = m_input.take();
        for (uint8_t i = 0; i < count && !m_input.empty(); ++i)
        {
            const uint8_t length = m_input.take();
            Bytes report;
            for (uint8_t j = 0; j < length && !m_input.empty(); ++j)
            {
                report.push_back(m_input.take());
            }
            m_pending.push_back(report);
        }
    }

    // A new call starts: the bound on reads is per call.
    void newCall() { m_reads = 0; }

private:
    // Far more than any call reads: a data phase of kPhaseBytes at one byte a report,
    // plus its response.
    static const uint32_t kMaxReads = 4096;

    Input &m_input;
    orvo::HidReportSizes m_sizes;
    std::deque<Bytes> m_pending;
    uint32_t m_reads = 0;
};

// Takes what an incoming phase delivers, checking its bounds.
class CheckingConsumer : public orvo::DataPacket::DataConsumer
{
public:
    void processData(const uint8_t *data, uint32_t size) override
    {
        if (size > orvo::Packetizer::kMaxPacketSize)
        {
            std::abort();
        }
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i)
        {
            sum = static_cast<uint8_t>(sum + data[i]);
        }
    }
    void finalize() override {}
};

void checkPacket(const uint8_t *packet, uint32_t length)
{
    if (packet == nullptr || length > orvo::Packetizer::kMaxPacketSize)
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

const uint8_t kPayload[40] = { 0x04, 0x00, 0x00, 0x02, 0x00, 0x80, 0xFF, 0x1F, 0x40, 0x00, 0x00, 0x00 };
const uint32_t kPhaseBytes = 200;
const int kMaxCalls = 64;

void runCall(uint8_t pick, uint32_t writeCount, orvo::HidPacketizer &packetizer)
{
    switch (pick % 7)
    {
        case 0:
        case 1:
        {
            uint8_t *packet = nullptr;
            uint32_t length = 0;
            const orvo::packet_type_t type = pick % 7 == 0 ? orvo::kPacketType_Command : orvo::kPacketType_Data;
            if (packetizer.readPacket(&packet, &length, type) == orvo::kStatus_Success)
            {
                checkPacket(packet, length);
            }
            break;
        }
        case 2:
        case 3:
            packetizer.writePacket(kPayload, writeCount,
                                   pick % 7 == 2 ? orvo::kPacketType_Command : orvo::kPacketType_Data);
            break;
        case 4:
            packetizer.abandonDataPhase();
            break;
        case 5:
        {
            CheckingConsumer consumer;
            orvo::DataPacket phase(&consumer);
            uint32_t remaining = kPhaseBytes;
            phase.receiveFrom(packetizer, &remaining);
            break;
        }
        default:
        {
            orvo::DataPacket::HexDataProducer producer(Bytes(kPhaseBytes, 0x5A));
            orvo::DataPacket phase(&producer);
            uint32_t written = 0;
            phase.sendTo(packetizer, &written);
            if (written > kPhaseBytes)
            {
                std::abort();
            }
            break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::discardLog(Logger::kDebug2);
    Input input{ data, size, 0 };
    const orvo::HidReportSizes sizes = layoutOf(input);
    InputDevice *device = new InputDevice(input, sizes);
    orvo::HidPacketizer packetizer(std::unique_ptr<orvo::HidPeripheral>(device), 100);
    for (int call = 0; call < kMaxCalls && !input.empty(); ++call)
    {
        device->newCall();
        const uint8_t pick = input.take();
        const bool isWrite = pick % 7 == 2 || pick % 7 == 3;
        // Up to 40 bytes: longer than a packet must be refused, not sent.
        const uint32_t writeCount = isWrite ? input.take() % (sizeof(kPayload) + 1) : 0;
        device->release();
        try
        {
            runCall(pick, writeCount, packetizer);
        }
        catch (const std::runtime_error &)
        {
            // A damaged or unexpected report ends the command with its error.
        }
    }
    return 0;
}
