// navrix-flash's handling of a secure-boot file on arbitrary files: the checks it
// makes before connecting (readSecureBootFile), then the receive-sb-file that
// streams the file's bytes to a target, which may refuse it at any data packet.
// The first two input bytes pick the packet the target refuses (none when beyond
// the last); the rest is the file, made a memory-backed regular file named by its
// /proc path, and read under a small bound so that the bound is met too.
// An empty or oversized file must be refused before anything is sent; any other
// file must go out byte for byte in packets of 1 to 32 bytes, and the count sent,
// the progress reported and the target's verdict must agree with what it took.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "FuzzSupport.h"
#include "MemoryTransfer.h"
#include "orvo/Packetizer.h"

namespace
{
const uint64_t kFileBound = 8192;
// A status the target gives for a file it will not apply.
const uint32_t kRefusedStatus = 10101;

// The target's side of receive-sb-file: it answers the command, takes data packets
// until the one it refuses (AckAbort), then gives its verdict.
class SecureBootTarget : public orvo::Packetizer
{
public:
    explicit SecureBootTarget(size_t refusedPacket) : Packetizer(nullptr, 5000), m_refusedPacket(refusedPacket) {}

    status_t readPacket(uint8_t **packet, uint32_t *packetLength, orvo::packet_type_t packetType) override
    {
        (void)packetType;
        if (!m_commandSeen || m_responses == 2)
        {
            std::abort();
        }
        // The first answer takes the command; the second is the verdict on the file.
        const bool verdict = m_responses++ == 1;
        const uint32_t status = verdict && m_refused ? kRefusedStatus : 0;
        const uint32_t words[2] = {status, orvo::kCommand_ReceiveSbFile.tag};
        m_buffer[0] = 0xA0;
        m_buffer[1] = 0;
        m_buffer[2] = 0;
        m_buffer[3] = 2;
        std::memcpy(m_buffer + 4, words, sizeof(words));
        *packet = m_buffer;
        *packetLength = 12;
        return orvo::kStatus_Success;
    }

    status_t writePacket(const uint8_t *packet, uint32_t byteCount, orvo::packet_type_t packetType) override
    {
        if (packet == nullptr || byteCount == 0 || byteCount > kMaxPacketSize)
        {
            std::abort();
        }
        if (packetType == orvo::kPacketType_Command)
        {
            if (m_commandSeen || packet[0] != orvo::kCommand_ReceiveSbFile.tag)
            {
                std::abort();
            }
            m_commandSeen = true;
            std::memcpy(&m_announced, packet + 4, sizeof(m_announced));
            return orvo::kStatus_Success;
        }
        if (m_responses != 1 || m_refused || !isAbortEnabled())
        {
            std::abort();
        }
        if (m_dataPackets++ == m_refusedPacket)
        {
            m_refused = true;
            return orvo::kStatus_AbortDataPhase;
        }
        m_taken.insert(m_taken.end(), packet, packet + byteCount);
        return orvo::kStatus_Success;
    }

    void abortPacket() override {}
    status_t sync() override { return orvo::kStatus_Success; }
    status_t finalize() override { return orvo::kStatus_Success; }
    uint32_t getMaxPacketSize() override { return kMaxPacketSize; }
    status_t ping(int, unsigned int, orvo::PingResponse *, int) override { std::abort(); }

    bool commandSeen() const { return m_commandSeen; }
    uint32_t announced() const { return m_announced; }
    bool refused() const { return m_refused; }
    const std::vector<uint8_t> &taken() const { return m_taken; }

private:
    size_t m_refusedPacket;
    bool m_commandSeen = false;
    uint32_t m_announced = 0;
    int m_responses = 0;
    size_t m_dataPackets = 0;
    bool m_refused = false;
    std::vector<uint8_t> m_taken;
    alignas(4) uint8_t m_buffer[kMaxPacketSize] = {};
};

// Progress must only grow, within the whole.
class ProgressCheck : public orvo::ProgressListener
{
public:
    void onProgress(uint64_t done, uint64_t total) override
    {
        if (done < m_last || done > total)
        {
            std::abort();
        }
        m_last = done;
    }
    uint64_t last() const { return m_last; }

private:
    uint64_t m_last = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::discardLog(Logger::kInfo);
    if (size < 2)
    {
        return 0;
    }
    const size_t refusedPacket = data[0] | (data[1] << 8);
    const std::vector<uint8_t> content(data + 2, data + size);
    const int fd = fuzzing::fileHolding(content.data(), content.size());
    if (fd < 0)
    {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<uint8_t> file;
    bool refusedBeforeSending = false;
    try
    {
        file = navrixflash::readSecureBootFile(path, kFileBound);
    }
    catch (const std::runtime_error &)
    {
        refusedBeforeSending = true;
    }
    close(fd);
    if (refusedBeforeSending != (content.empty() || content.size() > kFileBound))
    {
        std::abort();
    }
    if (refusedBeforeSending)
    {
        return 0;
    }
    if (file != content)
    {
        std::abort();
    }

    SecureBootTarget target(refusedPacket);
    ProgressCheck progress;
    navrixflash::BufferReceiveSbFile command(file, navrixflash::PhaseShare{&progress, 0, file.size()});
    command.sendTo(target);
    const std::vector<uint8_t> &taken = target.taken();
    const size_t packets = (file.size() + orvo::Packetizer::kMaxPacketSize - 1) / orvo::Packetizer::kMaxPacketSize;
    const bool refused = refusedPacket < packets;
    if (!target.commandSeen() || target.announced() != file.size() || target.refused() != refused ||
        command.getSentCount() != taken.size() || progress.last() != taken.size() ||
        !std::equal(taken.begin(), taken.end(), file.begin()) ||
        taken.size() != (refused ? refusedPacket * orvo::Packetizer::kMaxPacketSize : file.size()))
    {
        std::abort();
    }
    const orvo::uint32_vector_t &values = *command.getResponseValues();
    if (values.empty() || values[0] != (refused ? kRefusedStatus : 0))
    {
        std::abort();
    }
    return 0;
}
