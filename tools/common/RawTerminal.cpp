#include "RawTerminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace toolcommon
{
namespace
{
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

const struct
{
    uint32_t rate;
    speed_t constant;
} g_speeds[] = {
    { 1200, B1200 },       { 2400, B2400 },       { 4800, B4800 },       { 9600, B9600 },
    { 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },     { 115200, B115200 },
    { 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },   { 576000, B576000 },
    { 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 }, { 1500000, B1500000 },
    { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 }, { 3500000, B3500000 },
    { 4000000, B4000000 },
};
} // namespace

bool terminalSpeed(uint32_t rate, speed_t &constant)
{
    for (const auto &entry : g_speeds)
    {
        if (entry.rate == rate)
        {
            constant = entry.constant;
            return true;
        }
    }
    return false;
}

void makeRawTerminal(int fd, const std::string &name, uint32_t speed, cc_t minBytes)
{
    struct termios settings;
    if (::tcgetattr(fd, &settings) != 0)
    {
        fail("cannot read the settings of " + name);
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = minBytes;
    settings.c_cc[VTIME] = 0;
    if (speed != 0)
    {
        speed_t constant = B0;
        if (!terminalSpeed(speed, constant))
        {
            errno = EINVAL;
            fail("unsupported speed " + std::to_string(speed) + " for " + name);
        }
        ::cfsetispeed(&settings, constant);
        ::cfsetospeed(&settings, constant);
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        fail("cannot configure " + name);
    }
}
} // namespace toolcommon
