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
} // namespace

void makeRawTerminal(int fd, const std::string &name, cc_t minBytes)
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
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        fail("cannot configure " + name);
    }
}
} // namespace toolcommon
