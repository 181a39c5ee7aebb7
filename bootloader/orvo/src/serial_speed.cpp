// Any line speed through the kernel's termios2 interface. It lives apart from the
// rest of the serial layer because the kernel's termios records cannot share a file
// with the C library's.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "orvo/serial_speed.h"

int serial_set_custom_speed(int fd, int speed)
{
    if (speed <= 0)
    {
        errno = EINVAL;
        return -1;
    }
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0)
    {
        return -1;
    }
    // The input speed follows the output speed when its own bits are clear.
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER;
    line.c_ospeed = static_cast<speed_t>(speed);
    line.c_ispeed = static_cast<speed_t>(speed);
    return ioctl(fd, TCSETS2, &line) == 0 ? 0 : -1;
}

int serial_get_speed(int fd)
{
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0)
    {
        return -1;
    }
    return static_cast<int>(line.c_ospeed);
}
