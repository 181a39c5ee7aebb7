// The serial layer: plain functions over a terminal device descriptor. The UART
// transport and the bus-bridge adapter build on them.
#ifndef ORVO_SERIAL_H
#define ORVO_SERIAL_H

#include <cstdint>
#include <string>

#include "orvo/serial_speed.h"

// The descriptor of the opened terminal device, held exclusively by this process,
// or -1 with errno set after a line on stderr that says why: "Could not open serial
// port." with the port and the reason, or that another process holds the port. A
// path that is not a terminal is refused.
int serial_open(const char *port);

// The line serial_open writes on stderr for a failure with `error` (an errno value).
std::string serial_open_failure_text(const char *port, int error);

// True when the far end hung up or the device went away.
bool serial_hung_up(int fd);

// Raw 8N1 at `speed` bits per second without flow control, pending bytes discarded.
// A speed without a terminal constant is set with serial_set_custom_speed. 0, or -1
// with errno set when the settings could not be applied (a speed of 0 or less
// included). The driver may still have taken another rate: serial_get_speed says.
int serial_setup(int fd, int speed);

// True when `taken` is within 3% of `wanted`, close enough for both ends to read
// each other's bytes.
bool serial_speed_close_enough(int wanted, int taken);

// How long one system read waits for a first byte, in tenths of a second (at least one
// tenth for any nonzero time-out, at most 25.5 s). 0, or -1 when it could not be applied.
int serial_set_read_timeout(int fd, uint32_t timeoutMs);

// Reads until `size` bytes arrived or ten waits came back empty; the number of bytes
// read, or -1 on a device error, a hang-up included.
int serial_read(int fd, uint8_t *buf, int size);

// Reads until `size` bytes arrived or `waitMs` milliseconds have passed, whichever
// comes first, for callers that must tell a quiet line from a slow one quickly; the
// number of bytes read, or -1 on a device error, a hang-up included.
int serial_read_within(int fd, uint8_t *buf, int size, uint32_t waitMs);

// serial_read and serial_read_within reading ahead: each system read may take up to
// `capacity` bytes (at least `size`), so that a read of a frame's first byte also
// brings in the rest already on the line, in one call instead of one per field. The
// number of bytes read, which may be more than `size`, or -1 as there.
int serial_read_ahead(int fd, uint8_t *buf, int size, int capacity);
int serial_read_ahead_within(int fd, uint8_t *buf, int size, int capacity, uint32_t waitMs);

// serial_read_ahead that gives up after `quietWaits` empty waits of the line's read
// wait (a tenth of a second each) instead of ten: for the rest of a frame already
// begun, where a pause means bytes were lost, while a slow line that keeps delivering
// is never cut. The same system calls as serial_read_ahead, no clock read.
int serial_read_ahead_quiet(int fd, uint8_t *buf, int size, int capacity, int quietWaits);

// One write call: the number of bytes written, or -1.
int serial_write(int fd, const uint8_t *buf, int size);

int serial_close(int fd);

// The adapter's modem control lines a host drives, to reset a board or put it into its
// bootloader through the pins wired to them.
enum serial_modem_line_t
{
    kSerialLine_Dtr,
    kSerialLine_Rts
};

// 0 when the device has modem lines to drive, else -1 with errno set (a pseudo-terminal
// has none: ENOTTY or EINVAL).
int serial_check_modem_lines(int fd);

// Asserts (`on`) or releases one line, leaving the other as it is; 0, or -1 with errno set.
int serial_set_modem_line(int fd, serial_modem_line_t line, bool on);

// The latency timer, in ms, of the USB serial adapter behind `port`, which holds a
// short reply back until the timer runs out; -1 when the port has none (no USB serial
// adapter, or one without the setting). Symbolic links such as /dev/serial/by-id/...
// are followed to the device, whose base name is looked up under
// <sysfs>/bus/usb-serial/devices/. `sysfsFile`, when given, receives the setting's path.
int serial_usb_latency_timer(const char *port, std::string *sysfsFile);

// The sysfs root the lookup reads: the one set here, else NAVRIX_SYSFS_ROOT when the
// environment has it, else /sys. An empty root restores that default.
void serial_set_sysfs_root(const std::string &root);
std::string serial_sysfs_root();

// At most the first 4096 bytes of the sysfs file `path` (a sysfs attribute is at
// most a page, and a file under a moved root may be anything, so no more is read of
// any); empty when it cannot be read.
std::string serial_sysfs_read(const std::string &path);

// The first line of serial_sysfs_read, without the blanks some devices pad their
// strings with.
std::string serial_sysfs_attribute(const std::string &path);

// How many times faster packet exchanges at `speed` baud could be with the latency
// timer at 1 ms instead of `timerMs`, rounded down; 1 when not at all.
int serial_latency_speedup(int timerMs, int speed);

#endif
