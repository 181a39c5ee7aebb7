#include "ScriptedPeripheral.h"

#include <cassert>
#include <chrono>

namespace testsupport
{
void ScriptedPeripheral::feed(const Bytes &bytes)
{
    m_incoming.insert(m_incoming.end(), bytes.begin(), bytes.end());
}

void ScriptedPeripheral::feedAt(FakeClock &clock, FakeClock::duration at, const Bytes &bytes)
{
    m_clock = &clock;
    m_arrivals.push_back(Arrival{ at, bytes });
}

void ScriptedPeripheral::takeArrivals()
{
    // Only the front entry is tested, so an arrival listed behind a later one waits for it.
    while (!m_arrivals.empty() && m_clock->now() >= m_arrivals.front().at)
    {
        feed(m_arrivals.front().bytes);
        m_arrivals.pop_front();
    }
}

void ScriptedPeripheral::replyTo(const Bytes &written, const Bytes &reply)
{
    m_reactions.push_back(Reaction{ written, reply });
}

status_t ScriptedPeripheral::read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes,
                                  uint32_t timeoutMs)
{
    assert(buffer);
    m_reads.push_back(ReadCall{ requestedBytes, actualBytes != nullptr, timeoutMs });
    if (m_readFailure != orvo::kStatus_Success)
    {
        if (actualBytes)
        {
            *actualBytes = 0;
        }
        return m_readFailure;
    }

    // A read given its own time-out waits just that long for bytes still to arrive.
    const bool ownWait = m_clock && timeoutMs != 0;
    const FakeClock::duration deadline = ownWait ? m_clock->now() + std::chrono::milliseconds(timeoutMs)
                                                 : FakeClock::duration(0);
    uint32_t count = 0;
    while (count < requestedBytes)
    {
        if (m_clock)
        {
            takeArrivals();
        }
        if (m_incoming.empty() && ownWait && !m_arrivals.empty() && m_arrivals.front().at <= deadline)
        {
            m_clock->advance(m_arrivals.front().at - m_clock->now());
            continue;
        }
        if (m_incoming.empty())
        {
            break;
        }
        buffer[count++] = m_incoming.front();
        m_incoming.pop_front();
        if (m_clock)
        {
            m_clock->advance(m_byteTime);
        }
    }
    if (actualBytes)
    {
        *actualBytes = count;
    }
    if (count == requestedBytes)
    {
        return orvo::kStatus_Success;
    }
    if (ownWait)
    {
        m_clock->advance(deadline > m_clock->now() ? deadline - m_clock->now() : FakeClock::duration(0));
    }
    else if (m_clock)
    {
        m_clock->advance(m_shortReadWait);
    }
    return orvo::kStatus_Timeout;
}

status_t ScriptedPeripheral::write(const uint8_t *buffer, uint32_t byteCount)
{
    assert(buffer);
    // A failing call uses up its number too, but is not recorded and sets off no reaction.
    const size_t call = m_writeCalls++;
    auto failure = m_writeFailures.find(call);
    if (failure != m_writeFailures.end())
    {
        return failure->second;
    }

    const Bytes written(buffer, buffer + byteCount);
    m_sent.insert(m_sent.end(), written.begin(), written.end());
    m_writes.push_back(written);

    for (auto it = m_reactions.begin(); it != m_reactions.end(); ++it)
    {
        if (it->written == written)
        {
            // Copied first, because erasing the reaction destroys its reply.
            const Bytes reply = it->reply;
            m_reactions.erase(it);
            feed(reply);
            return orvo::kStatus_Success;
        }
    }
    if (m_responder)
    {
        feed(m_responder(written));
    }
    return orvo::kStatus_Success;
}
} // namespace testsupport
