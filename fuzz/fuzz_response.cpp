// Response checking and printing on arbitrary response packets. The first input
// byte picks a command from a fixed list of command lines; the rest is what the
// target answers, read by a scripted packetizer as one packet after another: a
// length byte of 0 to 32 and that many payload bytes, or a larger length byte for
// a read that fails. The command is sent through the scripted packetizer, then its
// response is printed as text and as JSON, the way the driver reports it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzSupport.h"
#include "ResponseCommands.h"
#include "orvo/Command.h"
#include "orvo/Packetizer.h"

namespace
{
// Serves the input as the target's packets; every write is taken.
class InputPacketizer : public orvo::Packetizer
{
public:
    InputPacketizer(const uint8_t *data, size_t size) : Packetizer(nullptr, 5000), m_data(data), m_size(size) {}

    status_t readPacket(uint8_t **packet, uint32_t *packetLength, orvo::packet_type_t packetType) override
    {
        (void)packetType;
        // Like the real packetizer's buffer: cleared before each read, one packet long.
        std::memset(m_buffer, 0, sizeof(m_buffer));
        if (m_used == m_size)
        {
            return orvo::kStatus_Timeout;
        }
        const uint8_t length = m_data[m_used++];
        if (length > kMaxPacketSize)
        {
            return (length & 1) ? orvo::kStatus_Timeout : orvo::kStatus_Fail;
        }
        const size_t count = std::min<size_t>(length, m_size - m_used);
        std::memcpy(m_buffer, m_data + m_used, count);
        m_used += count;
        *packet = m_buffer;
        *packetLength = static_cast<uint32_t>(count);
        return orvo::kStatus_Success;
    }

    status_t writePacket(const uint8_t *packet, uint32_t byteCount, orvo::packet_type_t packetType) override
    {
        (void)packetType;
        if (packet == nullptr || byteCount > kMaxPacketSize)
        {
            std::abort();
        }
        return orvo::kStatus_Success;
    }

    void abortPacket() override {}
    status_t sync() override { return orvo::kStatus_Success; }
    status_t finalize() override { return orvo::kStatus_Success; }
    uint32_t getMaxPacketSize() override { return kMaxPacketSize; }
    // Only the connection pings; a command that did would be a fault worth a crash.
    status_t ping(int, unsigned int, orvo::PingResponse *, int) override { std::abort(); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_used = 0;
    alignas(4) uint8_t m_buffer[kMaxPacketSize] = {};
};

// A small regular file for the commands that send one, removed at exit.
class DataFile
{
public:
    DataFile()
    {
        char pattern[] = "/tmp/navrix-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0)
        {
            std::abort();
        }
        const uint8_t bytes[40] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 };
        if (write(fd, bytes, sizeof(bytes)) != static_cast<ssize_t>(sizeof(bytes)))
        {
            std::abort();
        }
        close(fd);
        m_path = pattern;
    }
    ~DataFile() { unlink(m_path.c_str()); }
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

void checkJson(const std::string &document)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(document.data(), document.data() + document.size(), &root, &errors) ||
        !root.isMember("status") || !root["response"].isArray())
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzzing::DiscardLogger &s_log = fuzzing::discardLog(Logger::kInfo);
    static const DataFile s_dataFile;
    static const std::vector<orvo::string_vector_t> s_lines = fuzzing::responseCommandLines(s_dataFile.path());
    if (size == 0)
    {
        return 0;
    }

    const orvo::string_vector_t &line = s_lines[data[0] % s_lines.size()];
    std::unique_ptr<orvo::Command> command(orvo::Command::create(&line));
    if (!command)
    {
        // Every line of the list is a valid command.
        std::abort();
    }
    s_log.setFilterLevel(Logger::kDebug2);
    InputPacketizer packetizer(data + 1, size - 1);
    try
    {
        command->sendTo(packetizer);
    }
    catch (const std::out_of_range &)
    {
        // get-property refuses a response too short for its text, and the driver
        // reports that as an error; any other command must not throw.
        if (line[0] != "get-property")
        {
            throw;
        }
        return 0;
    }

    const orvo::uint32_vector_t *values = command->getResponseValues();
    if (values->empty() || static_cast<status_t>(values->at(0)) == orvo::kStatus_NoResponseExpected)
    {
        return 0;
    }
    s_log.setFilterLevel(Logger::kInfo);
    command->logResponses();
    s_log.setFilterLevel(Logger::kJson);
    command->logResponses();
    checkJson(command->getResponse());
    command->getDataPhaseError();
    return 0;
}
