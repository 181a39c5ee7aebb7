// The simulated board as a USB HID gadget: a gadget of one HID function with the
// board's report descriptor, made in configfs and bound to a USB device controller
// (on a test machine the dummy controller, whose host side is on the same machine),
// so that the kernel's USB host stack and usbhid carry every report and the host
// opens a real /dev/hidrawN of a real USB device. The board reads output reports
// from the function's /dev/hidgN and writes input reports to it.
//
// USB paces both directions here, unlike uhid: an output report's transfer
// completes only once the function has room for it (it re-arms its endpoint when
// the board reads), and an input report waits until the host controller polls the
// endpoint. So the engine reads and writes the node itself, with no reader thread.
#ifndef SIMTARGET_GADGET_DEVICE_H
#define SIMTARGET_GADGET_DEVICE_H

#include "EventLog.h"
#include "HidEngine.h"
#include "orvo/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simtarget
{
struct GadgetSettings : HidBoardIdentity
{
    // Where configfs keeps gadgets and sysfs lists the device controllers.
    std::string gadgetRoot = "/sys/kernel/config/usb_gadget";
    std::string controllerRoot = "/sys/class/udc";
};

class GadgetTree;

class GadgetDevice : public ReportLink
{
public:
    // Makes and binds the gadget and opens its node; `unplugFd`, when valid,
    // unplugs it once it becomes readable; `stop` is set when it is unplugged.
    // Throws std::runtime_error, having removed whatever it made.
    GadgetDevice(const GadgetSettings &settings, EventLog &log, std::atomic<bool> &stop, int unplugFd);
    ~GadgetDevice() override;

    bool nextReport(std::vector<uint8_t> &report, int timeoutMs) override;
    bool sendReport(const std::vector<uint8_t> &report) override;

    const std::string &nodePath() const { return m_nodePath; }

private:
    // Waits up to `timeoutMs` for the node to be ready for `events`: false on a
    // timeout, an unplug signal (which unplugs) or an interrupted wait.
    bool waitFor(short events, int timeoutMs);
    void unplug(const char *why);

    const GadgetSettings m_settings;
    EventLog &m_log;
    std::atomic<bool> &m_stop;
    int m_unplugFd;
    std::unique_ptr<GadgetTree> m_tree;
    std::string m_nodePath;
    orvo::UniqueFd m_fd;
    bool m_gone = false;
    uint32_t m_outputCount = 0;
};
} // namespace simtarget

#endif
