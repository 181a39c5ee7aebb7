// minihost: the least a host can do to run write-memory or read-memory over a serial
// line. It sends the same frames as navrix and reads the same acknowledgements and
// responses, but with buffered reads, no logging and no pauses, so that a benchmark
// can tell the cost of navrix itself from the cost of the line and the target.
//
//   minihost PORT write ADDRESS FILE          writes the whole file at ADDRESS
//   minihost PORT read ADDRESS COUNT FILE     reads COUNT bytes from ADDRESS into FILE
//
// Exit status 0 when the target acknowledged everything and answered with status 0,
// else 1 with one line on standard error.
#include "crc16.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{
// Opens every frame, Ack and ping. It is tested on each receipt, so a stream out of step ends the
// run instead of being searched for the next start.
const uint8_t kStart = 0x5A;
const uint8_t kAck = 0xA1;
const uint8_t kCommandFrame = 0xA4;
const uint8_t kDataFrame = 0xA5;
const uint8_t kPing = 0xA6;
const uint8_t kPingResponse = 0xA7;

const uint8_t kTagReadMemory = 0x03;
const uint8_t kTagWriteMemory = 0x04;
const uint8_t kTagGenericResponse = 0xA0;
const uint8_t kTagReadMemoryResponse = 0xA3;
const uint8_t kFlagHasDataPhase = 0x01;

// Payload limit in both directions: it sizes the frame buffers, cuts the data to write and bounds
// the length accepted from the target.
const size_t kMaxPayload = 32;
// Start byte, type, 16-bit length at offset 2 and CRC at offset 4; the payload follows.
const size_t kFrameHeader = 6;
const size_t kPingResponseSize = 10;
// Milliseconds for one wait in refill. The time-out message there spells out 5 s, so change both
// together.
const int kWaitMs = 5000;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

// Call it straight after the failing system call, as a later call may overwrite errno.
[[noreturn]] void failErrno(const std::string &what)
{
    fail(what + ": " + std::strerror(errno));
}

void putLe16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Lowest byte first, whatever the byte order of the host: 0x12345678 is stored as 78 56 34 12.
void putLe32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t le16(const uint8_t *bytes)
{
    return bytes[0] | (uint32_t(bytes[1]) << 8);
}

uint32_t le32(const uint8_t *bytes)
{
    return le16(bytes) | (le16(bytes + 2) << 16);
}

// Base 0 lets the prefix choose: "0x20" is 32, "020" is 16 and "20" is 20.
uint32_t parseNumber(const char *text)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 0);
    // end == text catches text without digits, *end catches trailing characters, and the last test
    // matters where unsigned long has 64 bits.
    if (errno != 0 || end == text || *end != '\0' || value > UINT32_MAX)
    {
        fail(std::string("not a 32-bit number: ") + text);
    }
    return static_cast<uint32_t>(value);
}

// Closes its descriptor when it goes out of scope.
class Fd
{
public:
    // Takes ownership, also of a negative value from a failed open, which the destructor skips.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The serial line in raw mode. Reads take whatever the kernel has, so a whole frame
// usually costs one poll and one read; the exchange strictly alternates, so nothing
// that belongs to a later answer is ever taken early.
class Line
{
public:
    // O_NOCTTY keeps the port from becoming the controlling terminal. If the body throws, m_fd is
    // already built, so its destructor still closes the port. The flush drops bytes queued
    // earlier, which ping would otherwise read as its answer.
    explicit Line(const char *path) : m_fd(::open(path, O_RDWR | O_NOCTTY))
    {
        if (m_fd.get() < 0)
        {
            failErrno(std::string("cannot open ") + path);
        }
        struct termios settings;
        // Built from zero rather than from the port's current settings, so nothing set by an
        // earlier program carries over.
        std::memset(&settings, 0, sizeof(settings));
        ::cfmakeraw(&settings);
        // CREAD turns the receiver on; CLOCAL ignores the modem control lines.
        settings.c_cflag |= CS8 | CREAD | CLOCAL;
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcflush(m_fd.get(), TCIOFLUSH);
        if (::tcsetattr(m_fd.get(), TCSANOW, &settings) != 0)
        {
            failErrno(std::string("cannot configure ") + path);
        }
    }

    // write may accept only part of the bytes, so the loop goes on from the first one not taken.
    void send(const uint8_t *bytes, size_t count)
    {
        while (count > 0)
        {
            ssize_t done = ::write(m_fd.get(), bytes, count);
            if (done < 0 && errno == EINTR)
            {
                continue;
            }
            if (done <= 0)
            {
                failErrno("write failed");
            }
            bytes += done;
            count -= static_cast<size_t>(done);
        }
    }

    // Returns only when exactly count bytes are delivered, over several refills if needed. Surplus
    // stays buffered: when one read brings an 18-byte frame, the header call takes 6 and the
    // payload call the other 12 without a system call.
    void receive(uint8_t *out, size_t count)
    {
        while (count > 0)
        {
            // refill overwrites the buffer from its start, so it may run only when every byte has
            // been used.
            if (m_head == m_tail)
            {
                refill();
            }
            size_t take = std::min(count, m_tail - m_head);
            std::memcpy(out, m_buffer + m_head, take);
            m_head += take;
            out += take;
            count -= take;
        }
    }

private:
    void refill()
    {
        struct pollfd wait = {m_fd.get(), POLLIN, 0};
        // The limit starts anew with each refill, so an answer arriving in pieces may take longer
        // in total.
        int ready = ::poll(&wait, 1, kWaitMs);
        if (ready == 0)
        {
            fail("the target did not answer within 5 s");
        }
        if (ready < 0)
        {
            failErrno("poll failed");
        }
        ssize_t count = ::read(m_fd.get(), m_buffer, sizeof(m_buffer));
        if (count <= 0)
        {
            failErrno("read failed");
        }
        m_head = 0;
        m_tail = static_cast<size_t>(count);
    }

    Fd m_fd;
    uint8_t m_buffer[256];
    // Unread bytes lie from m_head up to m_tail; equal values mean the buffer is empty.
    size_t m_head = 0;
    size_t m_tail = 0;
};

// Builds and checks the frames on top of Line. The order of calls, and the moment to acknowledge a
// received frame, are up to writeMemory and readMemory.
class Host
{
public:
    explicit Host(const char *port) : m_line(port) {}

    // The ping answer has no length field: it is ten fixed bytes, the last two being the CRC of
    // the first eight.
    void ping()
    {
        const uint8_t ping[2] = {kStart, kPing};
        m_line.send(ping, sizeof(ping));
        uint8_t response[kPingResponseSize];
        m_line.receive(response, sizeof(response));
        if (response[0] != kStart || response[1] != kPingResponse ||
            crc16_compute(response, 8) != le16(response + 8))
        {
            fail("bad ping response");
        }
    }

    void sendAck()
    {
        const uint8_t ack[2] = {kStart, kAck};
        m_line.send(ack, sizeof(ack));
    }

    // One frame out and its Ack back; the target's Nak or abort ends the run.
    void sendFrame(uint8_t type, const uint8_t *payload, size_t length)
    {
        uint8_t frame[kFrameHeader + kMaxPayload] = {kStart, type};
        putLe16(frame + 2, static_cast<uint32_t>(length));
        // The length must not exceed kMaxPayload, or the copy would run past the frame; callers
        // pass 12 or at most 32.
        std::memcpy(frame + kFrameHeader, payload, length);
        // Computed last, because it covers the length and the payload just stored.
        putLe16(frame + 4, frameCrc(frame, length));
        m_line.send(frame, kFrameHeader + length);
        // Takes just the two Ack bytes; a response that came in with the same read stays buffered
        // for receiveFrame.
        uint8_t answer[2];
        m_line.receive(answer, sizeof(answer));
        if (answer[0] != kStart || answer[1] != kAck)
        {
            fail("frame not acknowledged");
        }
    }

    // One frame in, CRC checked; its Ack is left to the caller, as the protocol defers it.
    size_t receiveFrame(uint8_t type, uint8_t *payload)
    {
        uint8_t header[kFrameHeader + kMaxPayload];
        m_line.receive(header, kFrameHeader);
        size_t length = le16(header + 2);
        // The length comes from the line, so it is checked before it sets how much is read into
        // the fixed buffer.
        if (header[0] != kStart || header[1] != type || length > kMaxPayload)
        {
            fail("unexpected frame");
        }
        m_line.receive(header + kFrameHeader, length);
        if (frameCrc(header, length) != le16(header + 4))
        {
            fail("frame with a bad CRC");
        }
        // Copied only after the CRC matched. The caller's buffer must have room for kMaxPayload
        // bytes.
        std::memcpy(payload, header + kFrameHeader, length);
        return length;
    }

    void sendCommand(uint8_t tag, uint8_t flags, uint32_t address, uint32_t count)
    {
        uint8_t packet[12] = {tag, flags, 0, 2};
        putLe32(packet + 4, address);
        putLe32(packet + 8, count);
        sendFrame(kCommandFrame, packet, sizeof(packet));
    }

    // Reads a response packet and returns its word at offset 8, after checking the tag
    // and a status of 0.
    uint32_t expectResponse(uint8_t tag)
    {
        // Zeroed so that words missing from a short response read as 0, not as leftover stack
        // content.
        uint8_t packet[kMaxPayload] = {};
        receiveFrame(kCommandFrame, packet);
        uint32_t status = le32(packet + 4);
        if (packet[0] != tag || status != 0)
        {
            fail("response tag 0x" + hex(packet[0]) + " with status " + std::to_string(status));
        }
        // Its meaning depends on the tag: the number of bytes to come for a read-memory response,
        // the answered command's tag for a generic one.
        return le32(packet + 8);
    }

    void expectGenericResponse(uint8_t commandTag)
    {
        uint32_t answered = expectResponse(kTagGenericResponse);
        if (answered != commandTag)
        {
            fail("generic response for command " + std::to_string(answered));
        }
    }

private:
    // Leaves out bytes 4 and 5, where the CRC itself is stored, so the result is the same before
    // and after that slot is filled.
    static uint32_t frameCrc(const uint8_t *frame, size_t length)
    {
        crc16_data_t state;
        uint16_t crc;
        crc16_init(&state);
        crc16_update(&state, frame, 4);
        crc16_update(&state, frame + kFrameHeader, static_cast<uint32_t>(length));
        crc16_finalize(&state, &crc);
        return crc;
    }

    static std::string hex(uint8_t value)
    {
        char text[3];
        std::snprintf(text, sizeof(text), "%02x", value);
        return text;
    }

    Line m_line;
};

std::vector<uint8_t> readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        fail(std::string("cannot open ") + path);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const char *path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Writing to a stream that failed to open also sets its error state, so this one test covers
    // both cases.
    if (!out)
    {
        fail(std::string("cannot write ") + path);
    }
}

// The target answers twice, first to accept the command and again after the data, and each
// response gets an Ack. 70 bytes go out as frames of 32, 32 and 6; an empty file sends no data
// frame but still waits for both responses.
void writeMemory(Host &host, uint32_t address, const std::vector<uint8_t> &data)
{
    host.ping();
    host.sendCommand(kTagWriteMemory, kFlagHasDataPhase, address, static_cast<uint32_t>(data.size()));
    host.expectGenericResponse(kTagWriteMemory);
    host.sendAck();
    for (size_t offset = 0; offset < data.size(); offset += kMaxPayload)
    {
        host.sendFrame(kDataFrame, data.data() + offset, std::min(kMaxPayload, data.size() - offset));
    }
    host.expectGenericResponse(kTagWriteMemory);
    host.sendAck();
}

std::vector<uint8_t> readMemory(Host &host, uint32_t address, uint32_t count)
{
    host.ping();
    host.sendCommand(kTagReadMemory, 0, address, count);
    // The count announced by the target, not the one asked for, sets the size of the result and
    // ends the loop.
    uint32_t announced = host.expectResponse(kTagReadMemoryResponse);
    std::vector<uint8_t> data(announced);
    size_t received = 0;
    while (received < announced)
    {
        // Acknowledges the frame before: the response on the first pass, a data frame on later
        // ones.
        host.sendAck();
        uint8_t packet[kMaxPayload];
        size_t length = host.receiveFrame(kDataFrame, packet);
        // An empty frame would make no progress, and a longer one would overrun data. The
        // subtraction cannot wrap, as received is below announced here.
        if (length == 0 || length > announced - received)
        {
            fail("data phase ended or overran after " + std::to_string(received) + " bytes");
        }
        std::memcpy(data.data() + received, packet, length);
        received += length;
    }
    // Acknowledges the last data frame, or the response itself if 0 bytes were announced; the
    // closing response is read after it.
    host.sendAck();
    host.expectGenericResponse(kTagReadMemory);
    host.sendAck();
    return data;
}

int run(int argc, char **argv)
{
    std::string verb = argc > 2 ? argv[2] : "";
    if (argc == 5 && verb == "write")
    {
        Host host(argv[1]);
        // Both arguments are evaluated before the call, so a bad address or unreadable file ends
        // the run before the ping is sent.
        writeMemory(host, parseNumber(argv[3]), readFile(argv[4]));
        return 0;
    }
    if (argc == 6 && verb == "read")
    {
        std::vector<uint8_t> data;
        {
            // The inner scope closes the port before the file is written. A failed read throws
            // first, leaving an existing output file untouched.
            Host host(argv[1]);
            data = readMemory(host, parseNumber(argv[3]), parseNumber(argv[4]));
        }
        writeFile(argv[5], data);
        return 0;
    }
    std::fprintf(stderr, "usage: minihost PORT write ADDRESS FILE\n"
                         "       minihost PORT read ADDRESS COUNT FILE\n");
    return 2;
}
} // namespace

// Failures arrive here as exceptions, after unwinding has closed the port, and give status 1;
// wrong usage gives 2.
int main(int argc, char **argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "minihost: %s\n", error.what());
        return 1;
    }
}
