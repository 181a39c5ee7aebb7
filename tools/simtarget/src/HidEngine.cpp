#include "HidEngine.h"

#include "TargetProtocol.h"

#include <chrono>
#include <thread>

namespace simtarget
{
namespace
{
constexpr uint8_t kCommandOut = 1;
constexpr uint8_t kDataOut = 2;
constexpr uint8_t kCommandIn = 3;
constexpr uint8_t kDataIn = 4;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPacket = 32;
} // namespace

std::vector<uint8_t> hidReportDescriptor()
{
    std::vector<uint8_t> descriptor = {
        0x06, 0x00, 0xFF, // usage page: vendor defined
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection: application
        0x15, 0x00,       // logical minimum 0
        0x26, 0xFF, 0x00, // logical maximum 255
        0x75, 0x08,       // report size: 8 bits
    };
    const uint8_t reports[][2] = {{kCommandOut, 0x91}, {kDataOut, 0x91}, {kCommandIn, 0x81}, {kDataIn, 0x81}};
    for (const auto &report : reports)
    {
        // report id, usage 1, 35 of them, as output (0x91) or input (0x81) data
        const uint8_t items[] = {0x85, report[0], 0x09, 0x01, 0x95, kHidReportSize - 1, report[1], 0x02};
        // One byte at a time: g++ 12 at -O2 and above warns (array-bounds) about a
        // range insert into a vector that has not grown yet, falsely.
        for (uint8_t item : items)
        {
            descriptor.push_back(item);
        }
    }
    descriptor.push_back(0xC0); // end collection
    return descriptor;
}

HidEngine::HidEngine(ReportLink &link, EventLog &log, const FaultSettings &faults)
    : m_link(link), m_log(log), m_faults(faults)
{
}

PacketChannel::Incoming HidEngine::receive(HostFrame &frame, int timeoutMs)
{
    std::vector<uint8_t> report;
    if (!m_link.nextReport(report, timeoutMs))
    {
        return Incoming::Nothing;
    }
    ++m_reportsReceived;
    const size_t length = report.size() >= kHeaderSize ? (report[2] | (report[3] << 8)) : 0;
    if (report.size() < kHeaderSize || length > kMaxPacket || length > report.size() - kHeaderSize)
    {
        m_log.event("report-damaged size=%zu", report.size());
        return Incoming::Nothing;
    }
    if (report[0] != kCommandOut && report[0] != kDataOut)
    {
        m_log.event("report-unexpected id=%u", report[0]);
        return Incoming::Nothing;
    }
    frame.type = report[0] == kCommandOut ? kFramingCommand : kFramingData;
    frame.payload.assign(report.begin() + kHeaderSize, report.begin() + kHeaderSize + length);
    // No data report is empty but the one by which the host abandons the phase.
    frame.abandon = report[0] == kDataOut && length == 0;
    return Incoming::Frame;
}

bool HidEngine::isSilent()
{
    if (m_faults.silent)
    {
        return true;
    }
    if (m_faults.silentAfter == 0 || m_reportsReceived <= m_faults.silentAfter)
    {
        return false;
    }
    if (!m_fellSilent)
    {
        m_fellSilent = true;
        m_log.event("fault silent-after n=%u", m_faults.silentAfter);
    }
    return true;
}

PacketChannel::SendResult HidEngine::sendFrame(uint8_t type, const std::vector<uint8_t> &payload)
{
    const bool data = type == kFramingData;
    if (data && payload.empty())
    {
        // A phase ends early with the response that follows, in place of more data.
        return SendResult::Acked;
    }
    if (isSilent())
    {
        return SendResult::NoAnswer;
    }
    if (m_faults.latencyMs != 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.latencyMs));
    }
    std::vector<uint8_t> report(kHidReportSize, 0);
    report[0] = data ? kDataIn : kCommandIn;
    report[2] = static_cast<uint8_t>(payload.size());
    report[3] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), report.begin() + kHeaderSize);
    if (!m_link.sendReport(report))
    {
        m_log.event("write-failed count=%zu", report.size());
        return SendResult::NoAnswer;
    }
    return SendResult::Acked;
}
} // namespace simtarget
