#include "Lines.h"

#include "RawTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

namespace faultproxy
{
namespace
{
// Reads errno, so it has to be called before another system call can overwrite it.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

HostPty createHostPty()
{
    HostPty pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master.valid())
    {
        fail("cannot create a pseudo-terminal");
    }
    char name[128];
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0 ||
        ::ptsname_r(pty.master.get(), name, sizeof(name)) != 0)
    {
        fail("cannot unlock the pseudo-terminal");
    }
    if (::fcntl(pty.master.get(), F_SETFL, ::fcntl(pty.master.get(), F_GETFL) | O_NONBLOCK) != 0)
    {
        fail("cannot make the pseudo-terminal non-blocking");
    }
    pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave.valid())
    {
        fail(std::string("cannot open ") + name);
    }
    // Raw before the host opens it: a host that does not configure the line gets no echo.
    toolcommon::makeRawTerminal(pty.slave.get(), name);
    pty.slavePath = name;
    return pty;
}

orvo::UniqueFd openTargetLine(const std::string &path)
{
    orvo::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
    {
        fail("cannot open " + path);
    }
    if (::isatty(fd.get()))
    {
        toolcommon::makeRawTerminal(fd.get(), path);
    }
    return fd;
}
} // namespace faultproxy
