/*
 * Runs the adapter from within the target's own read calls: each round sends the adapter's pending
 * reply, looks for bytes for the target, and only then waits on the host for more input. Nothing
 * moves between the host and the adapter outside read().
 */
#include "BridgeLink.h"

#include <chrono>

namespace simtarget
{
namespace
{
// Room for the largest command: a transfer header and its 4096 bytes.
constexpr size_t kHostChunk = BridgeAdapter::kTransferHeaderSize + BridgeAdapter::kMaxTransfer;
} // namespace

BridgeLink::BridgeLink(ByteLink &host, EventLog &log, const AdapterSettings &settings)
    : m_host(host), m_log(log), m_adapter(log, settings)
{
}

size_t BridgeLink::read(uint8_t *buffer, size_t maxCount, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int left = timeoutMs;
    for (;;)
    {
        answerHost();
        if (m_adapter.hasBytesForTarget())
        {
            return m_adapter.takeForTarget(buffer, maxCount);
        }
        if (left < 0)
        {
            return 0;
        }
        uint8_t chunk[kHostChunk];
        size_t count = m_host.read(chunk, sizeof(chunk), left);
        if (count == 0)
        {
            return 0;
        }
        m_adapter.receive(chunk, count);
        // Every wait draws on the one deadline, so adapter commands that bring the target nothing
        // cannot stretch the call. The cast truncates toward zero, so the value turns negative
        // only a full millisecond past the deadline.
        left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    }
}

bool BridgeLink::write(const uint8_t *bytes, size_t count)
{
    m_adapter.fromTarget(bytes, count);
    return true;
}

void BridgeLink::answerHost()
{
    BridgeAdapter::Reply reply;
    m_adapter.process(reply);
    if (!reply.empty() && !m_host.write(reply.data(), reply.size()))
    {
        m_log.event("adapter write-failed count=%zu", reply.size());
    }
}
} // namespace simtarget
