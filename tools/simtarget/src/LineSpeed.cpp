/*
 * Sets and reads any line speed by fetching the driver's whole termios2 record, so that setting a
 * speed leaves the other line settings as they were.
 */
#include "LineSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace simtarget
{
bool setLineSpeed(int fd, uint32_t speed)
{
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
    {
        return false;
    }
    // Clear input-speed bits make the input follow the output.
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take the rate from c_ospeed as a plain number instead of a fixed B
    // constant.
    line.c_cflag |= BOTHER;
    line.c_ospeed = speed;
    line.c_ispeed = speed;
    return ::ioctl(fd, TCSETS2, &line) == 0;
}

uint32_t lineSpeed(int fd)
{
    struct termios2 line;
    return ::ioctl(fd, TCGETS2, &line) == 0 ? line.c_ospeed : 0;
}
} // namespace simtarget
