// An in-memory serial line for packetizer tests. It records every byte the host
// writes and plays back scripted incoming bytes, either queued up front or fed as
// the reaction to a particular write. A read that finds too few bytes takes what
// there is and reports kStatus_Timeout, without waiting for real time; on a fake
// clock, a read given a time-out moves the clock on by it (or to the arrival of the
// next scripted bytes within it), and other short reads by the wait set below.
#ifndef NAVRIX_TESTS_SCRIPTEDPERIPHERAL_H
#define NAVRIX_TESTS_SCRIPTEDPERIPHERAL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "FakeClock.h"
#include "orvo/Peripheral.h"

namespace testsupport
{
class ScriptedPeripheral : public orvo::Peripheral
{
public:
    typedef std::vector<uint8_t> Bytes;
    // Given the bytes of one write call, returns the bytes that arrive in answer.
    typedef std::function<Bytes(const Bytes &written)> Responder;

    struct ReadCall
    {
        uint32_t requested;
        bool countWanted; // a place for the number of bytes read was passed
        uint32_t timeoutMs;
    };

    ScriptedPeripheral() {}

    // --- script
    // Bytes that are waiting on the line now.
    void feed(const Bytes &bytes);
    // Bytes that arrive once `clock` has reached `at`, as a slow line delivers them
    // in pieces; arrivals are kept in the order given.
    void feedAt(FakeClock &clock, FakeClock::duration at, const Bytes &bytes);
    // The first write call (from now on) whose bytes equal `written` makes `reply`
    // arrive. Reactions are kept in the order given; each one fires once.
    void replyTo(const Bytes &written, const Bytes &reply);
    // Answers every write call that no one-shot reaction claimed.
    void setResponder(Responder responder) { m_responder = responder; }
    // Write call number `index` (0 = the first from now on) fails with `status` and sends nothing.
    void failWrite(size_t index, status_t status) { m_writeFailures[m_writeCalls + index] = status; }
    // Every read from now on fails with `status` and reads nothing.
    void failReads(status_t status) { m_readFailure = status; }
    // Every read without a time-out of its own that finds too few bytes moves `clock`
    // on by `wait` before it gives up, as a real line waits for bytes that never come.
    void waitOnShortReads(FakeClock &clock, FakeClock::duration wait)
    {
        m_clock = &clock;
        m_shortReadWait = wait;
    }
    // Every byte read moves `clock` on by `perByte`, as bytes take time to cross a line.
    void takeTimePerByte(FakeClock &clock, FakeClock::duration perByte)
    {
        m_clock = &clock;
        m_byteTime = perByte;
    }

    // --- record
    // Every byte that went out, in order.
    const Bytes &sent() const { return m_sent; }
    // The bytes of each successful write call.
    const std::vector<Bytes> &writes() const { return m_writes; }
    const std::vector<ReadCall> &reads() const { return m_reads; }
    // Bytes that have arrived and were not read yet; arrivals still to come are not counted.
    size_t pendingIncoming() const { return m_incoming.size(); }
    size_t unusedReactions() const { return m_reactions.size(); }

    // --- Peripheral
    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override;
    status_t write(const uint8_t *buffer, uint32_t byteCount) override;

private:
    struct Reaction
    {
        Bytes written;
        Bytes reply;
    };
    struct Arrival
    {
        FakeClock::duration at;
        Bytes bytes;
    };

    void takeArrivals();

    std::deque<uint8_t> m_incoming;
    std::deque<Arrival> m_arrivals;
    std::vector<Reaction> m_reactions;
    Responder m_responder;
    std::map<size_t, status_t> m_writeFailures;
    status_t m_readFailure = 0;
    FakeClock *m_clock = nullptr;
    FakeClock::duration m_shortReadWait{ 0 };
    FakeClock::duration m_byteTime{ 0 };
    size_t m_writeCalls = 0;
    Bytes m_sent;
    std::vector<Bytes> m_writes;
    std::vector<ReadCall> m_reads;
};
} // namespace testsupport

#endif
