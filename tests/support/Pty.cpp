/*
 * Opens a pseudo-terminal pair so that a test can hold the master end while its peer opens the
 * slave by path. The constructor sets up the master first, since the slave's name and descriptor
 * both come from it. Reads then gather bytes against a deadline, while a write is a single call
 * that must take everything to succeed.
 */
#include "Pty.h"

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport
{
PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
    {
        return;
    }
    const char *name = ptsname(m_master);
    if (name == nullptr)
    {
        return;
    }
    // ptsname returns storage that a later call may overwrite, so the name is copied at once.
    m_slavePath = name;
    m_slave = open(name, O_RDWR | O_NOCTTY);
    struct termios raw;
    if (m_slave >= 0 && tcgetattr(m_slave, &raw) == 0)
    {
        // Without raw mode the terminal would echo, translate line ends and hold input back until
        // a newline, which would spoil binary traffic.
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
    }
}

PtyPair::~PtyPair()
{
    if (m_slave >= 0)
    {
        close(m_slave);
    }
    if (m_master >= 0)
    {
        close(m_master);
    }
}

std::vector<uint8_t> PtyPair::readMaster(size_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> bytes;
    while (bytes.size() < count)
    {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        struct pollfd fd = {m_master, POLLIN, 0};
        // A bound of 0 still takes whatever is already queued.
        if (poll(&fd, 1, left > 0 ? left : 0) <= 0)
        {
            if (left <= 0)
            {
                break;
            }
            continue;
        }
        uint8_t buffer[256];
        // Asking just for what is missing leaves later bytes queued for the next call: for a count
        // of 300, the first read takes at most 256 and, if filled, the next at most 44.
        size_t want = count - bytes.size();
        ssize_t n = read(m_master, buffer, want < sizeof(buffer) ? want : sizeof(buffer));
        if (n > 0)
        {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
        {
            break;
        }
    }
    return bytes;
}

bool PtyPair::writeMaster(const std::vector<uint8_t> &bytes)
{
    return write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}
} // namespace testsupport
