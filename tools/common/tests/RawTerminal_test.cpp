// The raw terminal set-up on real pseudo-terminals: what reaches the other side
// unchanged, what the settings read back, and the messages of its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "RawTerminal.h"

using toolcommon::makeRawTerminal;

namespace
{
// A pseudo-terminal pair, closed on destruction.
struct Pty
{
    int master = -1;
    int slave = -1;

    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
        {
            slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        }
    }
    ~Pty()
    {
        if (slave >= 0)
        {
            ::close(slave);
        }
        if (master >= 0)
        {
            ::close(master);
        }
    }
};

std::string readAvailable(int fd, size_t count)
{
    std::string bytes;
    while (bytes.size() < count)
    {
        struct pollfd wait = { fd, POLLIN, 0 };
        if (::poll(&wait, 1, 5000) != 1)
        {
            break;
        }
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0)
        {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

std::string failureOf(int fd, const std::string &name)
{
    try
    {
        makeRawTerminal(fd, name);
    }
    catch (const std::runtime_error &e)
    {
        return e.what();
    }
    return "no failure";
}

TEST(RawTerminal, PassesControlBytesUnchangedAndEchoesNothing)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    makeRawTerminal(pty.slave, "pty");

    // A cooked line would turn CR into LF, take ^C as a signal and ^D as an end,
    // hold the bytes until a line end and echo them back.
    const std::string bytes = "\r\x03\x04\x7f\x11\x13\xff";
    ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(readAvailable(pty.slave, bytes.size()), bytes);
    struct pollfd echo = { pty.master, POLLIN, 0 };
    EXPECT_EQ(::poll(&echo, 1, 0), 0) << "the line echoed";

    // And no LF becomes CR LF on the way out.
    ASSERT_EQ(::write(pty.slave, "\n", 1), 1);
    EXPECT_EQ(readAvailable(pty.master, 1), "\n");
}

TEST(RawTerminal, SettingsReadBackRawWithTheMinimumAskedAndTheSpeedKept)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    struct termios settings;
    ASSERT_EQ(::tcgetattr(pty.slave, &settings), 0);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &settings), 0);

    struct Case
    {
        cc_t minBytes;
    };
    for (const Case c : { Case{ 0 }, Case{ 1 } })
    {
        makeRawTerminal(pty.slave, "pty", c.minBytes);
        ASSERT_EQ(::tcgetattr(pty.slave, &settings), 0);
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD | CSIZE | PARENB), static_cast<tcflag_t>(CLOCAL | CREAD | CS8));
        EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(settings.c_cc[VMIN], c.minBytes);
        EXPECT_EQ(settings.c_cc[VTIME], 0);
        EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
    }
}

TEST(RawTerminal, FailuresNameTheLineAndTheReason)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(failureOf(pipeEnds[0], "the pipe"),
              std::string("cannot read the settings of the pipe: ") + std::strerror(ENOTTY));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    // A descriptor that is no longer open.
    EXPECT_EQ(failureOf(pipeEnds[1], "the closed end"),
              std::string("cannot read the settings of the closed end: ") + std::strerror(EBADF));
}
} // namespace
