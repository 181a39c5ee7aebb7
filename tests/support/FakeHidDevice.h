// A HID device for packetizer tests: it records every output report the host writes
// and plays back input reports, queued up front, sent in answer to a write or repeated
// without end. A read that finds none reports kStatus_Timeout at once; each read
// records the wait it was given.
#ifndef NAVRIX_TESTS_FAKEHIDDEVICE_H
#define NAVRIX_TESTS_FAKEHIDDEVICE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "orvo/HidPeripheral.h"

namespace testsupport
{
class FakeHidDevice : public orvo::HidPeripheral
{
public:
    typedef std::vector<uint8_t> Bytes;
    // Given one output report, the input reports the device sends in answer.
    typedef std::function<std::vector<Bytes>(const Bytes &report)> Responder;

    // The bootloader's four reports of 36 bytes with their id, unless told otherwise.
    explicit FakeHidDevice(orvo::HidReportSizes sizes = orvo::HidReportSizes{ 36, 36, 36, 36 }) : m_sizes(sizes) {}

    // An input report that is waiting now.
    void queue(const Bytes &report) { m_input.push_back(report); }
    void respondWith(Responder responder) { m_responder = responder; }
    // Once the queue is empty, every read gets `report`: a device that never stops,
    // for any host that reads soundly. After kEndlessReads of them it falls silent,
    // so that a host that loops fails its test instead of hanging it.
    void repeatForever(const Bytes &report) { m_endless = report; }
    static const size_t kEndlessReads = 10000;

    const std::vector<Bytes> &written() const { return m_written; }
    const std::vector<uint32_t> &waits() const { return m_waits; }
    size_t pending() const { return m_input.size(); }

    orvo::HidReportSizes reportSizes() const override { return m_sizes; }
    status_t readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs) override;
    status_t writeReport(const uint8_t *report, uint32_t length) override;

    // A report as the target builds it: id, zero, the length `length` says (the
    // packet's own unless given), the packet, zeros up to `size` bytes.
    static Bytes report(uint8_t id, const Bytes &packet, size_t size = 36, int length = -1);

private:
    orvo::HidReportSizes m_sizes;
    std::deque<Bytes> m_input;
    Responder m_responder;
    Bytes m_endless;
    std::vector<Bytes> m_written;
    std::vector<uint32_t> m_waits;
};

// Owns nothing: forwards to a device the test keeps, so the test can look at it
// once the packetizer has let go.
class BorrowedHidDevice : public orvo::HidPeripheral
{
public:
    explicit BorrowedHidDevice(orvo::HidPeripheral &device) : m_device(device) {}
    orvo::HidReportSizes reportSizes() const override { return m_device.reportSizes(); }
    status_t readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs) override
    {
        return m_device.readReport(buffer, capacity, length, waitMs);
    }
    status_t writeReport(const uint8_t *report, uint32_t length) override
    {
        return m_device.writeReport(report, length);
    }

private:
    orvo::HidPeripheral &m_device;
};
} // namespace testsupport

#endif
