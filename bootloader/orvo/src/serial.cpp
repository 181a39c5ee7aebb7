#include "orvo/serial.h"

#include "orvo/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>


namespace
{
struct speed_entry_t
{
    int bitsPerSecond;
    speed_t constant;
};

const speed_entry_t g_terminalSpeeds[] = {
    { 50, B50 },
    { 75, B75 },
    { 110, B110 },
    { 134, B134 },
    { 150, B150 },
    { 200, B200 },
    { 300, B300 },
    { 600, B600 },
    { 1200, B1200 },
    { 1800, B1800 },
    { 2400, B2400 },
    { 4800, B4800 },
    { 9600, B9600 },
    { 19200, B19200 },
    { 38400, B38400 },
    { 57600, B57600 },
    { 115200, B115200 },
    { 230400, B230400 },
#ifdef B460800
    { 460800, B460800 },
#endif
#ifdef B500000
    { 500000, B500000 },
#endif
#ifdef B576000
    { 576000, B576000 },
#endif
#ifdef B921600
    { 921600, B921600 },
#endif
#ifdef B1000000
    { 1000000, B1000000 },
#endif
#ifdef B1152000
    { 1152000, B1152000 },
#endif
#ifdef B1500000
    { 1500000, B1500000 },
#endif
#ifdef B2000000
    { 2000000, B2000000 },
#endif
#ifdef B2500000
    { 2500000, B2500000 },
#endif
#ifdef B3000000
    { 3000000, B3000000 },
#endif
#ifdef B3500000
    { 3500000, B3500000 },
#endif
#ifdef B4000000
    { 4000000, B4000000 },
#endif
};

const speed_entry_t *find_terminal_speed(int speed)
{
    for (const speed_entry_t &entry : g_terminalSpeeds)
    {
        if (entry.bitsPerSecond == speed)
        {
            return &entry;
        }
    }
    return nullptr;
}

// How far the rate a driver took may be from the one asked for: a UART receiver
// samples each bit in its middle, so about 5% over a frame of ten bits still reads;
// 3% leaves the far end's own error room.
const int kSpeedTolerancePercent = 3;

// The count of empty waits (a tenth of a second each) one serial_read accepts.
const int kMaxEmptyReads = 10;
} // namespace

bool serial_speed_close_enough(int wanted, int taken)
{
    if (wanted <= 0 || taken <= 0)
    {
        return false;
    }
    const long long difference = static_cast<long long>(taken) - wanted;
    return (difference < 0 ? -difference : difference) * 100 <= static_cast<long long>(wanted) * kSpeedTolerancePercent;
}

std::string serial_open_failure_text(const char *port, int error)
{
    if (error == EBUSY || error == EWOULDBLOCK)
    {
        return std::string("Error: serial port ") + port + " is in use by another process\n";
    }
    std::string text = std::string("Could not open serial port. ") + port + ": ";
    if (error == ENOTTY)
    {
        return text + "not a terminal device\n";
    }
    text += strerror(error);
    if (error == EACCES || error == EPERM)
    {
        text += "; add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again";
    }
    return text + "\n";
}

namespace
{
// The reason a freshly opened descriptor cannot serve as this run's serial line, or 0.
int claim_terminal(int fd)
{
    if (!isatty(fd))
    {
        // Protocol bytes must never be written into a file that merely has the name.
        return ENOTTY;
    }
    // One run owns the line: a second process writing into a transfer wrecks it. The
    // lock covers every process that locks; TIOCEXCL also keeps out those that do not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    ioctl(fd, TIOCEXCL);
    // Opened without waiting for a carrier, which a line whose modem lines are not yet
    // ignored would wait for without end; reads block again once it is open.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    {
        return errno;
    }
    return 0;
}
} // namespace

int serial_open(const char *port)
{
    int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : claim_terminal(fd);
    if (error != 0)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        fputs(serial_open_failure_text(port, error).c_str(), stderr);
        errno = error;
        return -1;
    }
    return fd;
}

int serial_setup(int fd, int speed)
{
    struct termios options;
    memset(&options, 0, sizeof(options));
    cfmakeraw(&options);

    options.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    options.c_iflag &= ~(IXON | IXOFF | IXANY);
    options.c_oflag = 0;
    options.c_lflag = 0;

    if (speed <= 0)
    {
        errno = EINVAL;
        return -1;
    }
    // A rate without a terminal constant is set right after these settings; until
    // then the line runs at a standard rate, never at B0, which would hang it up.
    const speed_entry_t *entry = find_terminal_speed(speed);
    const speed_t constant = entry ? entry->constant : B38400;
    cfsetospeed(&options, constant);
    cfsetispeed(&options, constant);

    options.c_cc[VTIME] = 0;
    options.c_cc[VMIN] = 0;

    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &options) != 0)
    {
        return -1;
    }
    return entry ? 0 : serial_set_custom_speed(fd, speed);
}

int serial_set_read_timeout(int fd, uint32_t timeoutMs)
{
    struct termios options;
    if (tcgetattr(fd, &options) != 0)
    {
        return -1;
    }
    uint32_t tenths = (timeoutMs > 0 && timeoutMs < 100) ? 1 : timeoutMs / 100;
    // VTIME holds eight bits: a longer wait is cut to the longest the line can do.
    if (tenths > 255)
    {
        tenths = 255;
    }
    options.c_cc[VTIME] = static_cast<cc_t>(tenths);
    options.c_cc[VMIN] = 0;
    return tcsetattr(fd, TCSANOW, &options) == 0 ? 0 : -1;
}

bool serial_hung_up(int fd)
{
    struct pollfd line = { fd, POLLIN, 0 };
    return poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

namespace
{
// One read of what the line holds, into at most `room` bytes: the count read, 0 for a
// quiet line, -1 with errno set when it failed. A signal that does not end the process
// just restarts the read. An unplugged adapter or a closed far end reads as empty
// forever; only the hang-up flag tells it from a quiet line, and it fails with EIO.
ssize_t read_line_once(int fd, uint8_t *buf, int room)
{
    for (;;)
    {
        const ssize_t n = read(fd, buf, static_cast<size_t>(room));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n == 0 && serial_hung_up(fd))
        {
            errno = EIO;
            return -1;
        }
        return n;
    }
}
} // namespace

int serial_read(int fd, uint8_t *buf, int size)
{
    return serial_read_ahead(fd, buf, size, size);
}

int serial_read_ahead(int fd, uint8_t *buf, int size, int capacity)
{
    return serial_read_ahead_quiet(fd, buf, size, capacity, kMaxEmptyReads);
}

int serial_read_ahead_quiet(int fd, uint8_t *buf, int size, int capacity, int quietWaits)
{
    int received = 0;
    int emptyReads = 0;
    while (received < size)
    {
        const ssize_t n = read_line_once(fd, buf + received, capacity - received);
        if (n < 0)
        {
            return -1;
        }
        if (n == 0)
        {
            if (++emptyReads >= quietWaits)
            {
                break;
            }
            continue;
        }
        received += static_cast<int>(n);
    }
    return received;
}

int serial_read_within(int fd, uint8_t *buf, int size, uint32_t waitMs)
{
    return serial_read_ahead_within(fd, buf, size, size, waitMs);
}

int serial_read_ahead_within(int fd, uint8_t *buf, int size, int capacity, uint32_t waitMs)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadlineMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + waitMs;
    int received = 0;
    while (received < size)
    {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long leftMs = deadlineMs - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (leftMs <= 0)
        {
            break;
        }
        // poll, not the line's VTIME, so the wait is in milliseconds, not tenths.
        struct pollfd line = { fd, POLLIN, 0 };
        const int ready = poll(&line, 1, static_cast<int>(leftMs));
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        if (ready == 0)
        {
            break;
        }
        // Bytes still waiting on a line that hung up are read first.
        if ((line.revents & POLLIN) == 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        {
            errno = EIO;
            return -1;
        }
        const ssize_t n = read_line_once(fd, buf + received, capacity - received);
        if (n < 0)
        {
            return -1;
        }
        if (n == 0)
        {
            break;
        }
        received += static_cast<int>(n);
    }
    return received;
}

int serial_write(int fd, const uint8_t *buf, int size)
{
    return static_cast<int>(write(fd, buf, static_cast<size_t>(size)));
}

int serial_close(int fd)
{
    close(fd);
    return 0;
}

int serial_check_modem_lines(int fd)
{
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0 ? 0 : -1;
}

int serial_set_modem_line(int fd, serial_modem_line_t line, bool on)
{
    // One bit at a time, so that a step on one line never disturbs the other.
    int bit = line == kSerialLine_Dtr ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : -1;
}

namespace
{
// Set by tests; empty for the default.
std::string &sysfs_root_override()
{
    static std::string root;
    return root;
}

// A data packet exchange: 32 bytes of payload and 6 of framing out, a 2-byte Ack
// back, at 10 bits per byte.
const int kExchangeBits = (32 + 6 + 2) * 10;
} // namespace

void serial_set_sysfs_root(const std::string &root)
{
    sysfs_root_override() = root;
}

std::string serial_sysfs_root()
{
    if (!sysfs_root_override().empty())
    {
        return sysfs_root_override();
    }
    static const std::string fromEnvironment = [] {
        const char *root = getenv("NAVRIX_SYSFS_ROOT");
        return std::string(root && *root ? root : "/sys");
    }();
    return fromEnvironment;
}

namespace
{
const size_t kSysfsPage = 4096;
} // namespace

std::string serial_sysfs_read(const std::string &path)
{
    const orvo::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
    {
        return std::string();
    }
    std::string text(kSysfsPage, '\0');
    size_t got = 0;
    while (got < text.size())
    {
        const ssize_t n = read(file.get(), &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

std::string serial_sysfs_attribute(const std::string &path)
{
    std::string text = serial_sysfs_read(path);
    const size_t lineEnd = text.find('\n');
    if (lineEnd != std::string::npos)
    {
        text.resize(lineEnd);
    }
    while (!text.empty() && text.back() == ' ')
    {
        text.pop_back();
    }
    return text;
}

int serial_usb_latency_timer(const char *port, std::string *sysfsFile)
{
    char resolved[PATH_MAX];
    const std::string device = realpath(port, resolved) ? resolved : port;
    const size_t slash = device.rfind('/');
    const std::string baseName = slash == std::string::npos ? device : device.substr(slash + 1);
    if (baseName.empty())
    {
        return -1;
    }
    const std::string file = serial_sysfs_root() + "/bus/usb-serial/devices/" + baseName + "/latency_timer";
    std::ifstream setting(file);
    int timerMs = -1;
    if (!(setting >> timerMs) || timerMs < 0)
    {
        return -1;
    }
    if (sysfsFile)
    {
        *sysfsFile = file;
    }
    return timerMs;
}

int serial_latency_speedup(int timerMs, int speed)
{
    if (timerMs <= 1 || speed <= 0)
    {
        return 1;
    }
    // The adapter passes a reply on only when its timer runs out (at whole
    // milliseconds), so an exchange takes the longer of the timer and the time the
    // bytes need on the wire; with the timer at 1 ms, the wire time rounded up.
    const long long wireMs = (static_cast<long long>(kExchangeBits) * 1000 + speed - 1) / speed;
    const long long fastest = wireMs > 1 ? wireMs : 1;
    const long long now = timerMs > fastest ? timerMs : fastest;
    return static_cast<int>(now / fastest);
}
