#include "MiniHost.h"

#include "crc16.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace minihost
{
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

std::string hex(uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof(text), "%02x", value);
    return text;
}

uint32_t frameCrc(const uint8_t *frame, size_t length)
{
    crc16_data_t state;
    uint16_t crc;
    crc16_init(&state);
    crc16_update(&state, frame, 4);
    crc16_update(&state, frame + kFrameHeader, static_cast<uint32_t>(length));
    crc16_finalize(&state, &crc);
    return crc;
}

class Host
{
public:
    explicit Host(Link &link) : m_link(link) {}

    void ping()
    {
        const uint8_t ping[2] = {kStart, kPing};
        m_link.send(ping, sizeof(ping));
        uint8_t response[kPingResponseSize];
        m_link.receive(response, sizeof(response));
        if (response[0] != kStart || response[1] != kPingResponse ||
            crc16_compute(response, 8) != le16(response + 8))
        {
            fail("bad ping response");
        }
    }

    void sendAck()
    {
        const uint8_t ack[2] = {kStart, kAck};
        m_link.send(ack, sizeof(ack));
    }

    // One frame out and its Ack back; the target's Nak or abort ends the run.
    void sendFrame(uint8_t type, const uint8_t *payload, size_t length)
    {
        uint8_t frame[kFrameHeader + kMaxPayload] = {kStart, type};
        putLe16(frame + 2, static_cast<uint32_t>(length));
        std::memcpy(frame + kFrameHeader, payload, length);
        putLe16(frame + 4, frameCrc(frame, length));
        m_link.send(frame, kFrameHeader + length);
        uint8_t answer[2];
        m_link.receive(answer, sizeof(answer));
        if (answer[0] != kStart || answer[1] != kAck)
        {
            fail("frame not acknowledged");
        }
    }

    // One frame in, CRC checked; its Ack is left to the caller, as the protocol defers it.
    size_t receiveFrame(uint8_t type, uint8_t *payload)
    {
        uint8_t header[kFrameHeader + kMaxPayload];
        m_link.receive(header, kFrameHeader);
        size_t length = le16(header + 2);
        if (header[0] != kStart || header[1] != type || length > kMaxPayload)
        {
            fail("unexpected frame");
        }
        m_link.receive(header + kFrameHeader, length);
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
    Link &m_link;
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

int runVerb(int argc, char **argv, const char *program, const char *target,
            const std::function<std::unique_ptr<Link>(const char *)> &open)
{
    std::string verb = argc > 2 ? argv[2] : "";
    if (argc == 5 && verb == "write")
    {
        std::unique_ptr<Link> link = open(argv[1]);
        writeMemory(*link, parseNumber(argv[3]), readFile(argv[4]));
        return 0;
    }
    if (argc == 6 && verb == "read")
    {
        std::vector<uint8_t> data;
        {
            // Closed before the file is written, as the exchange is over.
            std::unique_ptr<Link> link = open(argv[1]);
            data = readMemory(*link, parseNumber(argv[3]), parseNumber(argv[4]));
        }
        writeFile(argv[5], data);
        return 0;
    }
    std::fprintf(stderr, "usage: %s %s write ADDRESS FILE\n       %s %s read ADDRESS COUNT FILE\n", program, target,
                 program, target);
    return 2;
}
} // namespace

void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

void failErrno(const std::string &what)
{
    fail(what + ": " + std::strerror(errno));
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

void Link::receive(uint8_t *out, size_t count)
{
    while (count > 0)
    {
        if (m_head == m_tail)
        {
            m_head = 0;
            m_tail = refill(m_buffer, sizeof(m_buffer));
        }
        size_t take = std::min(count, m_tail - m_head);
        std::memcpy(out, m_buffer + m_head, take);
        m_head += take;
        out += take;
        count -= take;
    }
}

void writeMemory(Link &link, uint32_t address, const std::vector<uint8_t> &data)
{
    Host host(link);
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

std::vector<uint8_t> readMemory(Link &link, uint32_t address, uint32_t count)
{
    Host host(link);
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

int runHost(int argc, char **argv, const char *program, const char *target,
            const std::function<std::unique_ptr<Link>(const char *)> &open)
{
    try
    {
        return runVerb(argc, argv, program, target, open);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}
} // namespace minihost
