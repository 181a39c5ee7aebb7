// ptyfloor: the bare cost of the serial path's exchange on this machine. Two processes
// on a pseudo-terminal pair of their own trade the byte counts of a data phase with no
// protocol work at all: a 38-byte frame one way, a 2-byte acknowledgement back, PACKETS
// times from the slave side (the host's direction of write-memory) and PACKETS times
// from the master side (the direction of read-memory).
//
//   ptyfloor PACKETS
//
// Prints "host-to-target SECONDS" and "target-to-host SECONDS", as measured by the
// process on the slave side, where a host sits.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "orvo/UniqueFd.h"

namespace
{
const size_t kFrameSize = 38; // 6 bytes of framing around a 32-byte data packet
const size_t kAckSize = 2;

[[noreturn]] void failErrno(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Plain blocking reads, the least an endpoint can do; the watchdog in run() bounds a
// peer that never answers.
void receive(int fd, uint8_t *out, size_t count)
{
    while (count > 0)
    {
        ssize_t got = ::read(fd, out, count);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            failErrno("read failed");
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
}

void send(int fd, const uint8_t *bytes, size_t count)
{
    while (count > 0)
    {
        ssize_t done = ::write(fd, bytes, count);
        if (done <= 0)
        {
            failErrno("write failed");
        }
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

void makeRaw(int fd)
{
    struct termios settings;
    if (::tcgetattr(fd, &settings) != 0)
    {
        failErrno("cannot read the terminal settings");
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1; // a read blocks until at least one byte is there
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        failErrno("cannot make the terminal raw");
    }
}

struct Bytes
{
    uint8_t frame[kFrameSize];
    uint8_t ack[kAckSize] = {0x5A, 0xA1};
    uint8_t in[kFrameSize];

    Bytes()
    {
        std::memset(frame, 0x55, sizeof(frame));
        frame[0] = 0x5A;
        frame[1] = 0xA5;
    }
};

// PACKETS times: frame out, acknowledgement in.
void sendFrames(int fd, long packets, Bytes &bytes)
{
    for (long i = 0; i < packets; ++i)
    {
        send(fd, bytes.frame, kFrameSize);
        receive(fd, bytes.in, kAckSize);
    }
}

// PACKETS times: frame in, acknowledgement out.
void answerFrames(int fd, long packets, Bytes &bytes)
{
    for (long i = 0; i < packets; ++i)
    {
        receive(fd, bytes.in, kFrameSize);
        send(fd, bytes.ack, kAckSize);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int runHost(int slave, long packets)
{
    Bytes bytes;
    auto start = std::chrono::steady_clock::now();
    sendFrames(slave, packets, bytes);
    double out = secondsSince(start);
    start = std::chrono::steady_clock::now();
    answerFrames(slave, packets, bytes);
    double in = secondsSince(start);
    std::printf("host-to-target %.6f\ntarget-to-host %.6f\n", out, in);
    return 0;
}

void runTarget(int master, long packets)
{
    Bytes bytes;
    answerFrames(master, packets, bytes);
    sendFrames(master, packets, bytes);
}

long parsePackets(int argc, char **argv)
{
    char *end = nullptr;
    long packets = argc == 2 ? std::strtol(argv[1], &end, 0) : 0;
    if (argc != 2 || *end != '\0' || packets <= 0)
    {
        throw std::invalid_argument("usage: ptyfloor PACKETS");
    }
    return packets;
}

int run(int argc, char **argv)
{
    long packets = parsePackets(argc, argv);
    orvo::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    {
        failErrno("cannot create a pseudo-terminal");
    }
    orvo::UniqueFd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
    if (slave.get() < 0)
    {
        failErrno("cannot open the pseudo-terminal's slave");
    }
    makeRaw(slave.get());
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0)
    {
        failErrno("fork failed");
    }
    // A lost byte would block both sides for good: the alarm's default action ends each
    // of them long after any healthy exchange (about 40 us a packet here) is over.
    ::alarm(static_cast<unsigned>(10 + packets / 1000));
    if (child == 0)
    {
        master.reset();
        int status = 1;
        try
        {
            status = runHost(slave.get(), packets);
        }
        catch (const std::exception &error)
        {
            std::fprintf(stderr, "ptyfloor: host: %s\n", error.what());
        }
        std::fflush(stdout);
        ::_exit(status);
    }
    slave.reset();
    int status = 1;
    try
    {
        runTarget(master.get(), packets);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "ptyfloor: target: %s\n", error.what());
    }
    // The master stays open until the host has read its last acknowledgement: closing
    // it earlier can drop bytes still queued for the slave.
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
} // namespace

int main(int argc, char **argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const std::invalid_argument &error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "ptyfloor: %s\n", error.what());
        return 1;
    }
}
