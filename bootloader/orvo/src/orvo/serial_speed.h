// Any line speed through the kernel's termios2 interface, apart from the rest of the
// serial layer because the kernel's termios records cannot share a file with the C
// library's.
#ifndef ORVO_SERIAL_SPEED_H
#define ORVO_SERIAL_SPEED_H

// Sets any rate in bits per second, input and output alike, through the kernel's
// termios2 interface (BOTHER). 0, or -1 with errno set.
int serial_set_custom_speed(int fd, int speed);

// The output rate the driver reports the line runs at, or -1 with errno set.
int serial_get_speed(int fd);

#endif
