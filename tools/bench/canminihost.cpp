// canminihost: the least a host can do to run write-memory or read-memory over CAN.
// It puts the same frames on the bus as navrix (the framing bytes cut into CAN frames
// of up to 8 bytes with the node id as identifier) and takes the target's answers from
// identifier node id OR 0x480, but with a kernel receive filter, one blocking receive
// per frame, no logging and no pauses, so that a benchmark can tell the cost of navrix
// itself from the cost of the bus and the target.
//
//   canminihost IFACE[,NODE] write ADDRESS FILE          writes the whole file at ADDRESS
//   canminihost IFACE[,NODE] read ADDRESS COUNT FILE     reads COUNT bytes from ADDRESS into FILE
//
// NODE is the target's node id (default 127). Exit status 0 when the target
// acknowledged everything and answered with status 0, else 1 with one line on
// standard error.
#include "crc16.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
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

const size_t kMaxPayload = 32;
const size_t kFrameHeader = 6;
const size_t kPingResponseSize = 10;
const int kWaitMs = 5000;
const uint32_t kAnswerIdBits = 0x480;
const uint32_t kDefaultNode = 127;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void failErrno(const std::string &what)
{
    fail(what + ": " + std::strerror(errno));
}

void putLe16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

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

uint32_t parseNumber(const char *text)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > UINT32_MAX)
    {
        fail(std::string("not a 32-bit number: ") + text);
    }
    return static_cast<uint32_t>(value);
}

// The identifier word on the bus: the extended format above the 11-bit range.
canid_t wireIdentifier(uint32_t id)
{
    return id > CAN_SFF_MASK ? (id | CAN_EFF_FLAG) : id;
}

// Closes its descriptor when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A raw CAN socket that sees only the target's answers. The exchange strictly
// alternates, so nothing that belongs to a later answer is ever taken early. The
// socket's own receive time-out bounds each wait: no clock is read per frame.
class Bus
{
public:
    Bus(const std::string &interface, uint32_t node)
        : m_fd(::socket(PF_CAN, SOCK_RAW, CAN_RAW)), m_txId(wireIdentifier(node)),
          m_rxId(wireIdentifier(node | kAnswerIdBits))
    {
        if (m_fd.get() < 0)
        {
            failErrno("cannot create a CAN socket");
        }
        if (interface.size() >= IFNAMSIZ)
        {
            fail("CAN interface name too long: " + interface);
        }
        struct ifreq request;
        std::memset(&request, 0, sizeof(request));
        std::memcpy(request.ifr_name, interface.c_str(), interface.size());
        if (::ioctl(m_fd.get(), SIOCGIFINDEX, &request) != 0)
        {
            failErrno("no CAN interface " + interface);
        }
        struct can_filter filter;
        filter.can_id = m_rxId;
        filter.can_mask = CAN_EFF_FLAG | CAN_RTR_FLAG | ((m_rxId & CAN_EFF_FLAG) ? CAN_EFF_MASK : CAN_SFF_MASK);
        if (::setsockopt(m_fd.get(), SOL_CAN_RAW, CAN_RAW_FILTER, &filter, sizeof(filter)) != 0)
        {
            failErrno("cannot set the CAN filter");
        }
        struct timeval wait = {kWaitMs / 1000, (kWaitMs % 1000) * 1000};
        if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
        {
            failErrno("cannot set the receive time-out");
        }
        struct sockaddr_can address;
        std::memset(&address, 0, sizeof(address));
        address.can_family = AF_CAN;
        address.can_ifindex = request.ifr_ifindex;
        if (::bind(m_fd.get(), reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0)
        {
            failErrno("cannot bind to " + interface);
        }
    }

    void send(const uint8_t *bytes, size_t count)
    {
        while (count > 0)
        {
            struct can_frame frame;
            std::memset(&frame, 0, sizeof(frame));
            frame.can_id = m_txId;
            frame.can_dlc = static_cast<uint8_t>(std::min<size_t>(count, CAN_MAX_DLEN));
            std::memcpy(frame.data, bytes, frame.can_dlc);
            ssize_t done = ::send(m_fd.get(), &frame, sizeof(frame), 0);
            if (done < 0 && errno == EINTR)
            {
                continue;
            }
            if (done != static_cast<ssize_t>(sizeof(frame)))
            {
                failErrno("send failed");
            }
            bytes += frame.can_dlc;
            count -= frame.can_dlc;
        }
    }

    void receive(uint8_t *out, size_t count)
    {
        while (count > 0)
        {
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
        for (;;)
        {
            struct can_frame frame;
            ssize_t count = ::recv(m_fd.get(), &frame, sizeof(frame), 0);
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                fail("the target did not answer within 5 s");
            }
            if (count != static_cast<ssize_t>(sizeof(frame)))
            {
                failErrno("recv failed");
            }
            // The filter lets only the answer identifier through; a remote request carries no data.
            if ((frame.can_id & CAN_RTR_FLAG) == 0 && frame.can_dlc > 0)
            {
                m_head = 0;
                m_tail = std::min<size_t>(frame.can_dlc, CAN_MAX_DLEN);
                std::memcpy(m_buffer, frame.data, m_tail);
                return;
            }
        }
    }

    Fd m_fd;
    canid_t m_txId;
    canid_t m_rxId;
    uint8_t m_buffer[CAN_MAX_DLEN];
    size_t m_head = 0;
    size_t m_tail = 0;
};

class Host
{
public:
    Host(const std::string &interface, uint32_t node) : m_bus(interface, node) {}

    void ping()
    {
        const uint8_t ping[2] = {kStart, kPing};
        m_bus.send(ping, sizeof(ping));
        uint8_t response[kPingResponseSize];
        m_bus.receive(response, sizeof(response));
        if (response[0] != kStart || response[1] != kPingResponse ||
            crc16_compute(response, 8) != le16(response + 8))
        {
            fail("bad ping response");
        }
    }

    void sendAck()
    {
        const uint8_t ack[2] = {kStart, kAck};
        m_bus.send(ack, sizeof(ack));
    }

    // One frame out and its Ack back; the target's Nak or abort ends the run.
    void sendFrame(uint8_t type, const uint8_t *payload, size_t length)
    {
        uint8_t frame[kFrameHeader + kMaxPayload] = {kStart, type};
        putLe16(frame + 2, static_cast<uint32_t>(length));
        std::memcpy(frame + kFrameHeader, payload, length);
        putLe16(frame + 4, frameCrc(frame, length));
        m_bus.send(frame, kFrameHeader + length);
        uint8_t answer[2];
        m_bus.receive(answer, sizeof(answer));
        if (answer[0] != kStart || answer[1] != kAck)
        {
            fail("frame not acknowledged");
        }
    }

    // One frame in, CRC checked; its Ack is left to the caller, as the protocol defers it.
    size_t receiveFrame(uint8_t type, uint8_t *payload)
    {
        uint8_t header[kFrameHeader + kMaxPayload];
        m_bus.receive(header, kFrameHeader);
        size_t length = le16(header + 2);
        if (header[0] != kStart || header[1] != type || length > kMaxPayload)
        {
            fail("unexpected frame");
        }
        m_bus.receive(header + kFrameHeader, length);
        if (frameCrc(header, length) != le16(header + 4))
        {
            fail("frame with a bad CRC");
        }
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
        uint8_t packet[kMaxPayload] = {};
        receiveFrame(kCommandFrame, packet);
        uint32_t status = le32(packet + 4);
        if (packet[0] != tag || status != 0)
        {
            fail("response tag 0x" + hex(packet[0]) + " with status " + std::to_string(status));
        }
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

    Bus m_bus;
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
    if (!out)
    {
        fail(std::string("cannot write ") + path);
    }
}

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
    uint32_t announced = host.expectResponse(kTagReadMemoryResponse);
    std::vector<uint8_t> data(announced);
    size_t received = 0;
    while (received < announced)
    {
        host.sendAck();
        uint8_t packet[kMaxPayload];
        size_t length = host.receiveFrame(kDataFrame, packet);
        if (length == 0 || length > announced - received)
        {
            fail("data phase ended or overran after " + std::to_string(received) + " bytes");
        }
        std::memcpy(data.data() + received, packet, length);
        received += length;
    }
    host.sendAck();
    host.expectGenericResponse(kTagReadMemory);
    host.sendAck();
    return data;
}

// IFACE or IFACE,NODE.
void parseTarget(const std::string &text, std::string &interface, uint32_t &node)
{
    const size_t comma = text.find(',');
    interface = text.substr(0, comma);
    node = comma == std::string::npos ? kDefaultNode : parseNumber(text.c_str() + comma + 1);
    if (interface.empty() || node > 0xFFFF)
    {
        fail("not an interface and node id: " + text);
    }
}

int run(int argc, char **argv)
{
    std::string verb = argc > 2 ? argv[2] : "";
    std::string interface;
    uint32_t node = kDefaultNode;
    if (argc == 5 && verb == "write")
    {
        parseTarget(argv[1], interface, node);
        Host host(interface, node);
        writeMemory(host, parseNumber(argv[3]), readFile(argv[4]));
        return 0;
    }
    if (argc == 6 && verb == "read")
    {
        parseTarget(argv[1], interface, node);
        std::vector<uint8_t> data;
        {
            Host host(interface, node);
            data = readMemory(host, parseNumber(argv[3]), parseNumber(argv[4]));
        }
        writeFile(argv[5], data);
        return 0;
    }
    std::fprintf(stderr, "usage: canminihost IFACE[,NODE] write ADDRESS FILE\n"
                         "       canminihost IFACE[,NODE] read ADDRESS COUNT FILE\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "canminihost: %s\n", error.what());
        return 1;
    }
}
