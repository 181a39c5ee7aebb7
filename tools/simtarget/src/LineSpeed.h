// Any line speed for the device simtarget serves, through the kernel's termios2
// interface, which cannot share a file with the C library's termios.
#ifndef SIMTARGET_LINE_SPEED_H
#define SIMTARGET_LINE_SPEED_H

#include <cstdint>

namespace simtarget
{
// Sets input and output to `speed` bits per second; false with errno set.
bool setLineSpeed(int fd, uint32_t speed);
// The output rate the driver reports, or 0 with errno set.
uint32_t lineSpeed(int fd);
} // namespace simtarget

#endif
