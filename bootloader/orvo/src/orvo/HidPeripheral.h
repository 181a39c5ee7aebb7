// The USB HID transport's device: whole reports in and out of a hidraw node. USB
// delivers a report whole or not at all, so a report is the unit here, not a byte.
#ifndef ORVO_HIDPERIPHERAL_H
#define ORVO_HIDPERIPHERAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Peripheral.h"
#include "orvo/UniqueFd.h"
#include "orvo/hidraw.h"

namespace orvo
{
// The four reports of the bootloader's HID interface.
enum _hid_report_ids
{
    kHidReport_CommandOut = 1,
    kHidReport_DataOut = 2,
    kHidReport_CommandIn = 3,
    kHidReport_DataIn = 4,
};

// The sizes of the four reports, in bytes with the report id, as the device's
// report descriptor declares them.
struct HidReportSizes
{
    uint32_t commandOut;
    uint32_t dataOut;
    uint32_t commandIn;
    uint32_t dataIn;
};

// Every report carries its id, a zero byte, a 16-bit length and a packet of up to 32
// bytes: 36 bytes at least.
const uint32_t kHidReportHeaderSize = 4;
const uint32_t kHidMinReportSize = kHidReportHeaderSize + 32;

// Checks that `reports` are the bootloader's four, each large enough for a packet.
// Fills `sizes` and returns an empty text when they are; else what differs.
std::string hid_layout_problem(const std::vector<hidraw_report> &reports, HidReportSizes &sizes);

class HidPeripheral : public Peripheral
{
public:
    // The sizes of the four reports.
    virtual HidReportSizes reportSizes() const = 0;
    // Reads the next input report whole into `buffer` (its id first) and sets
    // `length`; waits up to `waitMs` for one, not at all when 0. kStatus_Timeout when
    // none came. Throws LinkLostError when the device went away.
    virtual status_t readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs) = 0;
    // Writes one output report whole (its id first). Throws LinkLostError when the
    // device went away.
    virtual status_t writeReport(const uint8_t *report, uint32_t length) = 0;

    // As readReport and writeReport; a read time-out of 0 waits the packetizer's time.
    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override;
    status_t write(const uint8_t *buffer, uint32_t byteCount) override;
};

// A hidraw node of the kernel, held with an exclusive lock for the connection's life.
class HidrawPeripheral : public HidPeripheral
{
public:
    // Opens `node`, locks it and checks its report descriptor; throws
    // std::runtime_error with the reason when one of them fails.
    explicit HidrawPeripheral(const std::string &node);

    HidReportSizes reportSizes() const override { return m_sizes; }
    status_t readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs) override;
    status_t writeReport(const uint8_t *report, uint32_t length) override;

    // The message for a node that cannot be opened for `error` (an errno value).
    static std::string openFailureText(const std::string &node, int error);

private:
    void checkDescriptor();
    [[noreturn]] void throwLinkLost() const;

    std::string m_node;
    UniqueFd m_fd; // its lock goes with it
    HidReportSizes m_sizes;
};
} // namespace orvo

#endif
