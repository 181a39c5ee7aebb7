/*
 * Simulates an adapter on a serial line whose replies are all scheduled on a fake clock. Anything
 * fed goes into a time-ordered map first, and reads move it to the incoming queue once its time
 * has come. A complete write schedules the reply of the first matching reaction, or else the
 * responder's answer, so a reply becomes readable at the next read at the earliest.
 */
#include "ScriptedSerialLine.h"

#include <cassert>

namespace testsupport
{
void ScriptedSerialLine::feedAfter(duration delay, const Bytes &bytes)
{
    // The key is an absolute time, fixed when the bytes are scripted. Entries with equal times
    // keep the order in which they were added.
    m_arrivals.emplace(m_clock.now() + delay, bytes);
}

void ScriptedSerialLine::replyTo(const Bytes &written, const Bytes &reply, duration delay)
{
    m_reactions.push_back(Reaction{ written, reply, delay });
}

std::vector<ScriptedSerialLine::Bytes> ScriptedSerialLine::writtenBytes() const
{
    std::vector<Bytes> all;
    for (const WriteCall &call : m_writes)
    {
        all.push_back(call.bytes);
    }
    return all;
}

size_t ScriptedSerialLine::unreadBytes() const
{
    size_t count = m_incoming.size();
    for (const auto &arrival : m_arrivals)
    {
        count += arrival.second.size();
    }
    return count;
}

bool ScriptedSerialLine::takeArrivals()
{
    bool any = false;
    while (!m_arrivals.empty() && m_arrivals.begin()->first <= m_clock.now())
    {
        // This refers into the map entry, so the bytes must be moved over before the erase.
        const Bytes &bytes = m_arrivals.begin()->second;
        m_incoming.insert(m_incoming.end(), bytes.begin(), bytes.end());
        any = any || !bytes.empty();
        m_arrivals.erase(m_arrivals.begin());
    }
    return any;
}

int ScriptedSerialLine::takeIncoming(uint8_t *buffer, int count)
{
    int taken = 0;
    while (taken < count && !m_incoming.empty())
    {
        buffer[taken++] = m_incoming.front();
        m_incoming.pop_front();
    }
    return taken;
}

int ScriptedSerialLine::read(uint8_t *buffer, int count)
{
    assert(buffer);
    m_reads.push_back(ReadCall{ count, 0, m_clock.now() });
    if (m_failingReads > 0)
    {
        --m_failingReads;
        m_reads.back().result = -1;
        return -1;
    }
    takeArrivals();
    int got = takeIncoming(buffer, count);
    int emptyWaits = 0;
    while (got < count && emptyWaits < kEmptyWaitsPerRead)
    {
        m_clock.advance(m_emptyWait);
        // Only steps that bring nothing count towards the limit, and an arrival does not reset the
        // count. With 100 ms steps and bytes due at 250 ms, two waits are empty and the third
        // delivers; if more is still missing, eight further empty waits end the read at 1100 ms.
        if (!takeArrivals())
        {
            ++emptyWaits;
        }
        got += takeIncoming(buffer + got, count - got);
    }
    m_reads.back().result = got;
    return got;
}

int ScriptedSerialLine::write(const uint8_t *buffer, int count)
{
    assert(buffer);
    const Bytes bytes(buffer, buffer + count);
    int result = count;
    auto limit = m_writeLimits.find(m_writeCalls++);
    if (limit != m_writeLimits.end())
    {
        result = limit->second;
    }
    // Holds all the bytes asked for, even when the scripted result is short or -1.
    m_writes.push_back(WriteCall{ bytes, result, m_clock.now() });
    // An incomplete write leaves the reactions unused, so a retry of the same bytes can still
    // match.
    if (result != count)
    {
        return result;
    }

    for (auto it = m_reactions.begin(); it != m_reactions.end(); ++it)
    {
        if (it->written == bytes)
        {
            feedAfter(it->delay, it->reply);
            m_reactions.erase(it);
            return result;
        }
    }
    if (m_responder)
    {
        feed(m_responder(bytes));
    }
    return result;
}
} // namespace testsupport
