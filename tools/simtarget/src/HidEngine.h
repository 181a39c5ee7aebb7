// The target's side of the USB HID interface: each packet from the host is one
// output report (1 command, 2 data), each packet to it one input report (3
// response, 4 data), all of them id, zero, 16-bit length, packet, zero padding.
// There are no acknowledgements and no ping; a response sent in place of more
// data ends a phase. Silence and latency work here as in the framing engine.
#ifndef SIMTARGET_HID_ENGINE_H
#define SIMTARGET_HID_ENGINE_H

#include "EventLog.h"
#include "PacketChannel.h"
#include "Settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simtarget
{
// What a host sees of the board as a USB HID device, made through uhid or as a
// gadget, and when it unplugs itself.
struct HidBoardIdentity
{
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x0001;
    std::string manufacturer = "navrix";
    std::string product = "simulated board";
    std::string serialNumber = "SIM-0001";
    uint32_t unplugAfter = 0; // output reports; 0 never
};

// Whole reports between the board and the host.
class ReportLink
{
public:
    virtual ~ReportLink() = default;
    // The next output report the host wrote, its id first; false when none came in
    // `timeoutMs`.
    virtual bool nextReport(std::vector<uint8_t> &report, int timeoutMs) = 0;
    // Sends one input report, its id first; false when the link could not take it.
    virtual bool sendReport(const std::vector<uint8_t> &report) = 0;
};

// The report descriptor of the interface: four vendor-defined reports of 35 bytes
// after the id.
std::vector<uint8_t> hidReportDescriptor();
constexpr size_t kHidReportSize = 36; // with the id

class HidEngine : public PacketChannel
{
public:
    HidEngine(ReportLink &link, EventLog &log, const FaultSettings &faults);

    Incoming receive(HostFrame &frame, int timeoutMs) override;
    void sendAck() override {}
    void sendAckAbort() override {}
    SendResult sendFrame(uint8_t type, const std::vector<uint8_t> &payload) override;
    bool pingHost() override { return false; }

private:
    bool isSilent();

    ReportLink &m_link;
    EventLog &m_log;
    const FaultSettings &m_faults;
    uint32_t m_reportsReceived = 0;
    bool m_fellSilent = false;
};
} // namespace simtarget

#endif
