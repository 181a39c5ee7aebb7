// minihost: the least a host can do to run write-memory or read-memory over a serial
// line. It sends the same frames as navrix and reads the same acknowledgements and
// responses, but with buffered reads, no logging and no pauses, so that a benchmark
// can tell the cost of navrix itself from the cost of the line and the target.
//
//   minihost PORT write ADDRESS FILE          writes the whole file at ADDRESS
//   minihost PORT read ADDRESS COUNT FILE     reads COUNT bytes from ADDRESS into FILE
//
// Exit status 0 when the target acknowledged everything and answered with status 0,
// else 1 with one line on standard error.
#include "MiniHost.h"

#include "orvo/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{
using minihost::fail;
using minihost::failErrno;

// Milliseconds for one wait in refill. The time-out message there spells out 5 s, so change both
// together.
const int kWaitMs = 5000;

// The serial line in raw mode. Reads take whatever the kernel has, so a whole frame
// usually costs one poll and one read.
class Line : public minihost::Link
{
public:
    // O_NOCTTY keeps the port from becoming the controlling terminal. If the body throws, m_fd is
    // already built, so its destructor still closes the port. The flush drops bytes queued
    // earlier, which ping would otherwise read as its answer.
    explicit Line(const char *path) : m_fd(::open(path, O_RDWR | O_NOCTTY))
    {
        if (m_fd.get() < 0)
        {
            failErrno(std::string("cannot open ") + path);
        }
        struct termios settings;
        // Built from zero rather than from the port's current settings, so nothing set by an
        // earlier program carries over.
        std::memset(&settings, 0, sizeof(settings));
        ::cfmakeraw(&settings);
        // CREAD turns the receiver on; CLOCAL ignores the modem control lines.
        settings.c_cflag |= CS8 | CREAD | CLOCAL;
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcflush(m_fd.get(), TCIOFLUSH);
        if (::tcsetattr(m_fd.get(), TCSANOW, &settings) != 0)
        {
            failErrno(std::string("cannot configure ") + path);
        }
    }

    void send(const uint8_t *bytes, size_t count) override
    {
        while (count > 0)
        {
            ssize_t done = ::write(m_fd.get(), bytes, count);
            if (done < 0 && errno == EINTR)
            {
                continue;
            }
            if (done <= 0)
            {
                failErrno("write failed");
            }
            bytes += done;
            count -= static_cast<size_t>(done);
        }
    }

protected:
    size_t refill(uint8_t *buffer, size_t capacity) override
    {
        struct pollfd wait = {m_fd.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, kWaitMs);
        if (ready == 0)
        {
            fail("the target did not answer within 5 s");
        }
        if (ready < 0)
        {
            failErrno("poll failed");
        }
        ssize_t count = ::read(m_fd.get(), buffer, capacity);
        if (count <= 0)
        {
            failErrno("read failed");
        }
        return static_cast<size_t>(count);
    }

private:
    orvo::UniqueFd m_fd;
};
} // namespace

int main(int argc, char **argv)
{
    return minihost::runHost(argc, argv, "minihost", "PORT", [](const char *port) {
        return std::unique_ptr<minihost::Link>(new Line(port));
    });
}
