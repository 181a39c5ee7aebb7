// hidminihost: the least a host can do to run write-memory or read-memory over a
// hidraw node. It writes the same reports as navrix and reads the same ones back
// (id, zero, 16-bit length, packet, zero padding to the report's 36 bytes), with one
// write() per report out and one blocking read() per report in, nothing else: no
// descriptor check, no lock, no watch for an early response, no logging. A benchmark
// so tells the cost of navrix from the cost of the kernel's HID path and the board.
//
//   hidminihost NODE write ADDRESS FILE          writes the whole file at ADDRESS
//   hidminihost NODE read ADDRESS COUNT FILE     reads COUNT bytes from ADDRESS into FILE
//
// Exit status 0 when the target answered every command with status 0, else 1 with
// one line on standard error (after 10 s without an answer too).
#include "MiniHost.h"

#include "orvo/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using minihost::fail;
using minihost::failErrno;

const size_t kReportSize = 36;
const size_t kHeader = 4;
const size_t kMaxPacket = 32;
const uint8_t kCommandOut = 1;
const uint8_t kDataOut = 2;
const uint8_t kCommandIn = 3;
const uint8_t kDataIn = 4;

const uint8_t kTagReadMemory = 0x03;
const uint8_t kTagWriteMemory = 0x04;
const uint8_t kTagGenericResponse = 0xA0;
const uint8_t kTagReadMemoryResponse = 0xA3;
const uint8_t kFlagHasDataPhase = 0x01;

// A whole run is bounded by an alarm rather than a poll() before every read, which
// would double the system calls the floor is measured by.
const unsigned kRunLimitSeconds = 10;

void putLe32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t le32(const uint8_t *bytes)
{
    return bytes[0] | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

class Node
{
public:
    explicit Node(const char *path) : m_fd(::open(path, O_RDWR | O_CLOEXEC))
    {
        if (!m_fd.valid())
        {
            failErrno(std::string("cannot open ") + path);
        }
    }

    void send(uint8_t id, const uint8_t *packet, size_t length)
    {
        uint8_t report[kReportSize] = {id, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
        std::memcpy(report + kHeader, packet, length);
        if (::write(m_fd.get(), report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
        {
            failErrno("write failed");
        }
    }

    // The packet of the next input report, which must have id `id`; its length.
    size_t receive(uint8_t id, uint8_t *packet)
    {
        uint8_t report[64];
        const ssize_t got = ::read(m_fd.get(), report, sizeof(report));
        if (got < static_cast<ssize_t>(kHeader))
        {
            failErrno("read failed");
        }
        const size_t length = report[2] | (size_t(report[3]) << 8);
        if (report[0] != id || length > kMaxPacket || length > static_cast<size_t>(got) - kHeader)
        {
            fail("unexpected report of id " + std::to_string(report[0]));
        }
        std::memcpy(packet, report + kHeader, length);
        return length;
    }

    void sendCommand(uint8_t tag, uint8_t flags, uint32_t address, uint32_t count)
    {
        uint8_t packet[12] = {tag, flags, 0, 2};
        putLe32(packet + 4, address);
        putLe32(packet + 8, count);
        send(kCommandOut, packet, sizeof(packet));
    }

    // The word at offset 8 of a response of tag `tag` and status 0.
    uint32_t expectResponse(uint8_t tag)
    {
        uint8_t packet[kMaxPacket] = {};
        receive(kCommandIn, packet);
        const uint32_t status = le32(packet + 4);
        if (packet[0] != tag || status != 0)
        {
            fail("response tag " + std::to_string(packet[0]) + " with status " + std::to_string(status));
        }
        return le32(packet + 8);
    }

private:
    orvo::UniqueFd m_fd;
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

void writeMemory(Node &node, uint32_t address, const std::vector<uint8_t> &data)
{
    node.sendCommand(kTagWriteMemory, kFlagHasDataPhase, address, static_cast<uint32_t>(data.size()));
    node.expectResponse(kTagGenericResponse);
    for (size_t offset = 0; offset < data.size(); offset += kMaxPacket)
    {
        node.send(kDataOut, data.data() + offset, std::min(kMaxPacket, data.size() - offset));
    }
    node.expectResponse(kTagGenericResponse);
}

std::vector<uint8_t> readMemory(Node &node, uint32_t address, uint32_t count)
{
    node.sendCommand(kTagReadMemory, 0, address, count);
    const uint32_t announced = node.expectResponse(kTagReadMemoryResponse);
    std::vector<uint8_t> data(announced);
    size_t received = 0;
    while (received < announced)
    {
        uint8_t packet[kMaxPacket];
        const size_t length = node.receive(kDataIn, packet);
        if (length == 0 || length > announced - received)
        {
            fail("data phase ended or overran after " + std::to_string(received) + " bytes");
        }
        std::memcpy(data.data() + received, packet, length);
        received += length;
    }
    node.expectResponse(kTagGenericResponse);
    return data;
}

extern "C" void onAlarm(int)
{
    static const char kText[] = "hidminihost: the target did not finish within 10 s\n";
    ssize_t ignored = ::write(2, kText, sizeof(kText) - 1);
    (void)ignored;
    _exit(1);
}

int run(int argc, char **argv)
{
    const std::string verb = argc > 2 ? argv[2] : "";
    if (argc == 5 && verb == "write")
    {
        Node node(argv[1]);
        writeMemory(node, minihost::parseNumber(argv[3]), readFile(argv[4]));
        return 0;
    }
    if (argc == 6 && verb == "read")
    {
        std::vector<uint8_t> data;
        {
            Node node(argv[1]);
            data = readMemory(node, minihost::parseNumber(argv[3]), minihost::parseNumber(argv[4]));
        }
        writeFile(argv[5], data);
        return 0;
    }
    std::fprintf(stderr, "usage: hidminihost NODE write ADDRESS FILE\n       hidminihost NODE read ADDRESS COUNT FILE\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGALRM, onAlarm);
    alarm(kRunLimitSeconds);
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "hidminihost: %s\n", error.what());
        return 1;
    }
}
