#include "orvo/UartPeripheral.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "orvo/ByteTrace.h"
#include "orvo/Logging.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// The device's own read wait, which serial_set_read_timeout rounds up to a tenth of a second.
const uint32_t kReadTimeoutMs = 10;
// The longest one default read waits for missing bytes: serial_read's ten empty waits
// of a tenth of a second. A shorter time-out asked for is kept; a longer one is not.
const uint32_t kDefaultReadWaitMs = 1000;
// The wait of one empty system read, the device's read wait as it is set.
const uint32_t kLineWaitMs = 100;

// A USB adapter holds every short reply back until its latency timer runs out, so at
// the usual 16 ms the timer, not the line, sets the pace of the transfer.
void warnOfLatencyTimer(const char *port, long speed)
{
    std::string sysfsFile;
    const int timerMs = serial_usb_latency_timer(port, &sysfsFile);
    const int speedup = serial_latency_speedup(timerMs, static_cast<int>(speed));
    // On a slow line the bytes themselves take longer than the timer: nothing to gain.
    if (timerMs > 1 && speedup >= 2)
    {
        Log::warning("Warning: %s has a USB latency timer of %d ms; each packet waits for it. Set it to 1 (echo 1 > "
                     "%s) for up to %dx faster transfers\n",
                     port, timerMs, sysfsFile.c_str(), speedup);
    }
}

// The line runs at `speed` or not at all: a driver that took another rate, or a
// rate a few percent off, shows up only later as a target that never answers.
// The rate the driver took; throws std::runtime_error naming the rate otherwise.
long setUpLine(int fd, const char *port, long speed)
{
    if (speed <= 0 || speed > INT_MAX || serial_setup(fd, static_cast<int>(speed)) != 0)
    {
        const int error = (speed <= 0 || speed > INT_MAX) ? EINVAL : errno;
        throw std::runtime_error(
            format_string("Error: serial port %s refused the speed %ld baud: %s", port, speed, strerror(error)));
    }
    const int taken = serial_get_speed(fd);
    if (!serial_speed_close_enough(static_cast<int>(speed), taken))
    {
        throw std::runtime_error(format_string("Error: serial port %s cannot run at %ld baud: its driver set %d baud",
                                               port, speed, taken));
    }
    return taken;
}
} // namespace

UartPeripheral::UartPeripheral(const char *port, long speed) : m_fileDescriptor(-1), m_speed(0)
{
    if (!init(port, speed))
    {
        throw std::runtime_error(format_string("Error: UartPeripheral() cannot open PC UART port(%s), speed(%d Hz).",
                                               port, static_cast<int>(speed)));
    }
}

UartPeripheral::~UartPeripheral()
{
    if (m_fileDescriptor != -1)
    {
        serial_close(m_fileDescriptor);
    }
}

bool UartPeripheral::init(const char *port, long speed)
{
    assert(port);
    if (m_fileDescriptor != -1)
    {
        serial_close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
    const int fd = serial_open(port);
    if (fd == -1)
    {
        return false;
    }
    try
    {
        m_speed = setUpLine(fd, port, speed);
    }
    catch (const std::exception &)
    {
        // The lock goes with the descriptor, so the port is free again at once.
        serial_close(fd);
        throw;
    }
    m_fileDescriptor = fd;
    m_portName = port;
    m_inboxStart = m_inboxEnd = 0;
    warnOfLatencyTimer(port, m_speed);
    flushRX();
    serial_set_read_timeout(m_fileDescriptor, kReadTimeoutMs);
    return true;
}

void UartPeripheral::flushRX() {}

status_t UartPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs)
{
    assert(buffer);
    assert(requestedBytes <= INT_MAX);
    uint32_t count = takeFromInbox(buffer, requestedBytes);
    if (count < requestedBytes)
    {
        count += readLine(buffer + count, requestedBytes - count, timeoutMs);
    }
    if (actualBytes)
    {
        *actualBytes = count;
    }
    trace_bytes("<", buffer, count, ">\n");
    return count == requestedBytes ? kStatus_Success : kStatus_Timeout;
}

uint32_t UartPeripheral::takeFromInbox(uint8_t *buffer, uint32_t wanted)
{
    const uint32_t count = std::min(wanted, m_inboxEnd - m_inboxStart);
    std::memcpy(buffer, m_inbox.data() + m_inboxStart, count);
    m_inboxStart += count;
    return count;
}

uint32_t UartPeripheral::readLine(uint8_t *buffer, uint32_t wanted, uint32_t timeoutMs)
{
    const bool shortWait = timeoutMs != 0 && timeoutMs < kDefaultReadWaitMs;
    // Whole tenths of a second are counted in the line's own empty waits: a wait for
    // quiet, not a deadline, so bytes that keep coming on a slow line are all taken.
    const bool quietWait = shortWait && timeoutMs >= kLineWaitMs;
    // A read as large as the inbox goes straight into the caller's buffer.
    const bool ahead = wanted < kInboxSize;
    uint8_t *into = ahead ? m_inbox.data() : buffer;
    const int size = static_cast<int>(wanted);
    const int capacity = ahead ? static_cast<int>(kInboxSize) : size;
    int got = 0;
    if (quietWait)
    {
        const int quietWaits = static_cast<int>(timeoutMs / kLineWaitMs);
        got = serial_read_ahead_quiet(m_fileDescriptor, into, size, capacity, quietWaits);
    }
    else if (shortWait)
    {
        got = serial_read_ahead_within(m_fileDescriptor, into, size, capacity, timeoutMs);
    }
    else
    {
        got = serial_read_ahead(m_fileDescriptor, into, size, capacity);
    }
    if (got < 0)
    {
        throwLinkLost();
    }
    if (!ahead)
    {
        return static_cast<uint32_t>(got);
    }
    m_inboxStart = 0;
    m_inboxEnd = static_cast<uint32_t>(got);
    return takeFromInbox(buffer, wanted);
}

status_t UartPeripheral::write(const uint8_t *buffer, uint32_t byteCount)
{
    assert(buffer);
    assert(byteCount <= INT_MAX);
    const int count = static_cast<int>(byteCount);
    trace_bytes("[", buffer, byteCount, "]\n");
    const int written = serial_write(m_fileDescriptor, buffer, count);
    if (written < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
    {
        throwLinkLost();
    }
    return written == count ? kStatus_Success : kStatus_Fail;
}

void UartPeripheral::throwLinkLost() const
{
    throw LinkLostError(format_string("Error: serial device %s went away", m_portName.c_str()));
}
} // namespace orvo
