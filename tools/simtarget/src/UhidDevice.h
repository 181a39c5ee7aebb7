// The simulated board as a HID device of the kernel, made through /dev/uhid: the
// kernel's HID core serves it with hidraw, so the host opens a real /dev/hidrawN.
// uhid does not pace output reports (it keeps 32 and drops the rest while the
// host's write succeeds), so a reader thread of its own, at real-time priority when
// it may, takes every report off the device at once into a queue. That keeps up
// only while the reader runs whenever the host writes: on the host's processor, a
// real-time reader woken by each write runs before the host writes the next one;
// on another processor nothing makes it run as soon (under emulation a processor
// may stand still for milliseconds), hence the reader's processor can be chosen. In the other
// direction a USB host controller polls a full-speed device's interrupt endpoint
// once a millisecond, so the board sends at most one input report per millisecond,
// as a real one can.
#ifndef SIMTARGET_UHID_DEVICE_H
#define SIMTARGET_UHID_DEVICE_H

#include "EventLog.h"
#include "HidEngine.h"
#include "ReportRing.h"
#include "orvo/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace simtarget
{
struct UhidSettings : HidBoardIdentity
{
    int readerCpu = -1; // the reader's processor; -1 any
};

class UhidDevice : public ReportLink
{
public:
    // Creates the device; `unplugFd`, when valid, unplugs it once it becomes
    // readable; `stop` is set when the device is gone. Throws std::runtime_error.
    UhidDevice(const UhidSettings &settings, EventLog &log, std::atomic<bool> &stop, int unplugFd);
    ~UhidDevice() override;

    bool nextReport(std::vector<uint8_t> &report, int timeoutMs) override;
    bool sendReport(const std::vector<uint8_t> &report) override;

private:
    // Keeps the calling thread (the engine) off the reader's processor, when there
    // are others. Throws std::runtime_error when the processor is not ours.
    void setAsideReaderCpu();
    void readLoop();
    // Reads every event the device holds now: how many, or -1 once it unplugged
    // itself.
    int takeEvents();
    void unplug(const char *why);
    void wakeEngine();

    const UhidSettings m_settings;
    EventLog &m_log;
    std::atomic<bool> &m_stop;
    int m_unplugFd;
    orvo::UniqueFd m_fd;
    ReportRing m_reports;
    // Readable when reports came or the device went away.
    orvo::UniqueFd m_arrived;
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_quit{false};
    uint32_t m_outputCount = 0;

    // When the next input report may go out.
    std::chrono::steady_clock::time_point m_nextInput;
    std::thread m_reader;
};
} // namespace simtarget

#endif
