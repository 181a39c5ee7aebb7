/*
 * Opens a hidraw node, checks from its report descriptor that it has the four reports the
 * bootloader uses, and then moves whole reports to and from it. The constructor opens, locks and
 * checks in that order and throws on failure, so an object that exists has valid sizes in m_sizes.
 * The general read and write calls forward to readReport and writeReport. A timeout is returned as
 * a status, while a device that has gone raises LinkLostError.
 */
#include "orvo/HidPeripheral.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "orvo/ByteTrace.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
struct ExpectedReport
{
    unsigned id;
    bool output; // host to target
};

// hid_layout_problem stores the sizes by position in this array and builds HidReportSizes from
// them in the same order, so the rows must not be rearranged alone.
const ExpectedReport kExpectedReports[] = {
    { kHidReport_CommandOut, true },
    { kHidReport_DataOut, true },
    { kHidReport_CommandIn, false },
    { kHidReport_DataIn, false },
};

const char *direction(bool output)
{
    return output ? "output" : "input";
}

// Null means that the descriptor has no such id; the caller then counts its size as 0.
const hidraw_report *find_report(const std::vector<hidraw_report> &reports, unsigned id)
{
    for (const hidraw_report &report : reports)
    {
        if (report.id == id)
        {
            return &report;
        }
    }
    return nullptr;
}

// The problem with one of the four reports, or an empty text; its size with the id.
std::string expected_report_problem(const std::vector<hidraw_report> &reports, const ExpectedReport &expected,
                                    uint32_t &size)
{
    const hidraw_report *report = find_report(reports, expected.id);
    const uint32_t bytes = report ? (expected.output ? report->output_bytes : report->input_bytes) : 0;
    const uint32_t other = report ? (expected.output ? report->input_bytes : report->output_bytes) : 0;
    // Tested before the missing case, as both have 0 bytes in the wanted direction. An expected
    // output report declared with 0 output and 63 input bytes is reported as an input report, not
    // as missing.
    if (bytes == 0 && other != 0)
    {
        return format_string("report %u is an %s report, not an %s one", expected.id, direction(!expected.output),
                             direction(expected.output));
    }
    if (bytes == 0)
    {
        return format_string("%s report %u is missing", direction(expected.output), expected.id);
    }
    // report cannot be null here, because a missing report left bytes at 0 and returned above.
    if (other != 0 || report->feature_bytes != 0)
    {
        return format_string("report %u is declared in another direction too", expected.id);
    }
    // The declared size leaves out the id byte that leads each report on the node: 63 declared
    // bytes make a report of 64. The message below subtracts that byte again.
    size = bytes + 1;
    if (size < kHidMinReportSize)
    {
        return format_string("%s report %u holds %u bytes, fewer than the %u a packet needs",
                             direction(expected.output), expected.id, bytes, kHidMinReportSize - 1);
    }
    return std::string();
}
} // namespace

// Returns an empty text when the layout fits, and only then sets sizes; otherwise it returns the
// first problem found.
std::string hid_layout_problem(const std::vector<hidraw_report> &reports, HidReportSizes &sizes)
{
    // A lone report of id 0 gets its own message, since the range test below would merely call it
    // a foreign id.
    if (reports.size() == 1 && reports[0].id == 0)
    {
        return "the descriptor declares no report ids";
    }
    for (const hidraw_report &report : reports)
    {
        // The range test works because the four ids are consecutive, from kHidReport_CommandOut to
        // kHidReport_DataIn. It rejects extra reports; the loop after it finds missing ones.
        if (report.id < kHidReport_CommandOut || report.id > kHidReport_DataIn)
        {
            return format_string("report %u is not one of the bootloader's four", report.id);
        }
    }
    uint32_t found[4] = { 0, 0, 0, 0 };
    for (size_t i = 0; i < 4; ++i)
    {
        const std::string problem = expected_report_problem(reports, kExpectedReports[i], found[i]);
        if (!problem.empty())
        {
            return problem;
        }
    }
    sizes = HidReportSizes{ found[0], found[1], found[2], found[3] };
    return std::string();
}

// Returns at most one report, not a stream filled up to requestedBytes. The local length lets the
// caller pass a null actualBytes, which readReport does not accept.
status_t HidPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs)
{
    uint32_t length = 0;
    const status_t status = readReport(buffer, requestedBytes, &length, timeoutMs);
    if (actualBytes)
    {
        *actualBytes = length;
    }
    return status;
}

// The buffer must be a complete report with its id in the first byte, because it goes to the node
// unchanged.
status_t HidPeripheral::write(const uint8_t *buffer, uint32_t byteCount)
{
    return writeReport(buffer, byteCount);
}

HidrawPeripheral::HidrawPeripheral(const std::string &node)
    : m_node(node), m_fd(::open(node.c_str(), O_RDWR | O_CLOEXEC)), m_sizes()
{
    if (!m_fd.valid())
    {
        throw std::runtime_error(openFailureText(node, errno));
    }
    // hidraw lets any number of processes open a node, and each would take the
    // other's responses: one run owns the board, as one owns a serial port.
    if (flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
    {
        // EWOULDBLOCK from flock means that another process holds the lock. Mapping it to EBUSY
        // gives the same "in use" text as a busy open.
        throw std::runtime_error(openFailureText(node, errno == EWOULDBLOCK ? EBUSY : errno));
    }
    checkDescriptor();
}

// Takes the error as an argument, so the lock failure can pass EBUSY in place of errno.
std::string HidrawPeripheral::openFailureText(const std::string &node, int error)
{
    if (error == EBUSY)
    {
        return "Error: HID device " + node + " is in use by another process\n";
    }
    std::string text = "Error: cannot open HID device " + node + ": " + strerror(error);
    if (error == EACCES || error == EPERM)
    {
        text += "; hidraw nodes are root's unless a udev rule gives them to you (the package's "
                "/lib/udev/rules.d/70-navrix.rules does for the bootloader's ids)";
    }
    return text + "\n";
}

void HidrawPeripheral::checkDescriptor()
{
    int size = 0;
    // This request also tells a HID node from another kind of file, on which it fails.
    if (ioctl(m_fd.get(), HIDIOCGRDESCSIZE, &size) < 0)
    {
        throw std::runtime_error(
            format_string("Error: %s is not a HID device: %s\n", m_node.c_str(), strerror(errno)));
    }
    hidraw_report_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof(descriptor));
    // HIDIOCGRDESC reads the wanted length from this field, so the size has to be fetched and
    // stored first.
    descriptor.size = static_cast<__u32>(size);
    if (ioctl(m_fd.get(), HIDIOCGRDESC, &descriptor) < 0)
    {
        throw std::runtime_error(format_string("Error: cannot read the report descriptor of %s: %s\n",
                                               m_node.c_str(), strerror(errno)));
    }
    std::vector<hidraw_report> reports;
    std::string problem;
    // The parser and the layout check both report through problem, so one message below serves
    // either. The layout is judged only when parsing succeeded.
    if (hidraw_parse_descriptor(descriptor.value, descriptor.size, reports, problem))
    {
        problem = hid_layout_problem(reports, m_sizes);
    }
    if (!problem.empty())
    {
        throw std::runtime_error(format_string("Error: HID device %s is not the bootloader's HID interface: %s.\n",
                                               m_node.c_str(), problem.c_str()));
    }
}

// Waits for a report and reads it. length stays 0 unless one was read, and a waitMs of 0 only
// looks whether one is there.
status_t HidrawPeripheral::readReport(uint8_t *buffer, uint32_t capacity, uint32_t *length, uint32_t waitMs)
{
    *length = 0;
    pollfd device = { m_fd.get(), POLLIN, 0 };
    int ready;
    do
    {
        // poll takes a signed timeout and waits for ever on a negative one: 4294967295 would turn
        // into -1 without the cap. After a signal the full wait starts again.
        ready = poll(&device, 1, static_cast<int>(waitMs > INT32_MAX ? INT32_MAX : waitMs));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
    {
        throwLinkLost();
    }
    if (ready == 0)
    {
        return kStatus_Timeout;
    }
    // Only a missing POLLIN counts as loss: a report that is still readable is read first, even
    // when POLLHUP comes with it.
    if ((device.revents & POLLIN) == 0)
    {
        // POLLHUP or POLLERR without a report: the device is gone.
        throwLinkLost();
    }
    ssize_t got;
    do
    {
        // hidraw hands over one report per read and drops what exceeds capacity, so the buffer
        // must be large enough for the whole report.
        got = ::read(m_fd.get(), buffer, capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
    {
        if (errno == EAGAIN)
        {
            return kStatus_Timeout;
        }
        throwLinkLost();
    }
    *length = static_cast<uint32_t>(got);
    trace_bytes("<", buffer, *length, ">\n");
    return kStatus_Success;
}

status_t HidrawPeripheral::writeReport(const uint8_t *report, uint32_t length)
{
    // Traced before the write, so the trace also shows a report that fails to go out.
    trace_bytes("[", report, length, "]\n");
    ssize_t written;
    do
    {
        written = ::write(m_fd.get(), report, length);
    } while (written < 0 && errno == EINTR);
    // These errors mean that the device is gone and no retry can help. Other errors, and a short
    // write, come back as kStatus_Fail.
    if (written < 0 && (errno == EIO || errno == ENODEV || errno == ENXIO || errno == EPIPE))
    {
        throwLinkLost();
    }
    return written == static_cast<ssize_t>(length) ? kStatus_Success : kStatus_Fail;
}

void HidrawPeripheral::throwLinkLost() const
{
    throw LinkLostError(format_string("Error: HID device %s went away", m_node.c_str()));
}
} // namespace orvo
