// A scripted bus-bridge adapter on an in-memory serial line. It records every write
// call with the time it happened and plays back scripted replies: queued up front,
// arriving at a set time, or fed as the reaction to a particular write. Reads behave
// like serial_read on a line with a 0.1 s wait: they take what has arrived, and for
// missing bytes let the fake clock run in 0.1 s steps, giving up after ten empty
// waits; so a silent adapter costs a second of fake time per read and none of real time.
#ifndef NAVRIX_TESTS_SCRIPTEDSERIALLINE_H
#define NAVRIX_TESTS_SCRIPTEDSERIALLINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "FakeClock.h"
#include "orvo/Vantro.h"

namespace testsupport
{
class ScriptedSerialLine : public orvo::VantroSerialLine
{
public:
    typedef std::vector<uint8_t> Bytes;
    typedef orvo::Clock::duration duration;
    // Given the bytes of one complete write call, returns the bytes that arrive in answer.
    typedef std::function<Bytes(const Bytes &written)> Responder;

    struct WriteCall
    {
        Bytes bytes;    // what the caller asked to write
        int result;     // what the call returned
        duration at;    // the clock when it happened
    };

    struct ReadCall
    {
        int requested;
        int result;
        duration at; // the clock when the call began
    };

    explicit ScriptedSerialLine(FakeClock &clock) : m_clock(clock) {}

    // --- script
    // Bytes that are waiting on the line now.
    void feed(const Bytes &bytes) { feedAfter(duration(0), bytes); }
    // Bytes that arrive once `delay` has passed from now.
    void feedAfter(duration delay, const Bytes &bytes);
    // The first complete write call (from now on) whose bytes equal `written` makes
    // `reply` arrive after `delay`. Reactions are kept in order; each fires once.
    void replyTo(const Bytes &written, const Bytes &reply, duration delay = duration(0));
    // Answers every complete write call that no one-shot reaction claimed.
    void setResponder(Responder responder) { m_responder = responder; }
    // Write call number `index` (0 = the next one) returns `result`: -1 sends nothing,
    // a count sends only that many of the bytes.
    void limitWrite(size_t index, int result) { m_writeLimits[m_writeCalls + index] = result; }
    // The next `count` reads fail at once with -1, as on a device error.
    void failReads(int count) { m_failingReads = count; }
    // How long one empty wait of a read lasts; ten make a read give up.
    void setEmptyWait(duration wait) { m_emptyWait = wait; }

    // --- record
    const std::vector<WriteCall> &writes() const { return m_writes; }
    // The bytes of each write call, as asked to be written.
    std::vector<Bytes> writtenBytes() const;
    const std::vector<ReadCall> &reads() const { return m_reads; }
    // Bytes that have arrived or are still to arrive but were not read.
    size_t unreadBytes() const;
    size_t unusedReactions() const { return m_reactions.size(); }
    // Drops the records so far, so a test sees only the exchanges that follow.
    void forget()
    {
        m_writes.clear();
        m_reads.clear();
    }

    // --- VantroSerialLine
    int read(uint8_t *buffer, int count) override;
    int write(const uint8_t *buffer, int count) override;

    static const int kEmptyWaitsPerRead = 10;

private:
    struct Reaction
    {
        Bytes written;
        Bytes reply;
        duration delay;
    };

    // Moves what has arrived by now to the incoming queue; true when anything did.
    bool takeArrivals();
    int takeIncoming(uint8_t *buffer, int count);

    FakeClock &m_clock;
    duration m_emptyWait{ std::chrono::milliseconds(100) };
    std::multimap<duration, Bytes> m_arrivals;
    std::deque<uint8_t> m_incoming;
    std::vector<Reaction> m_reactions;
    Responder m_responder;
    std::map<size_t, int> m_writeLimits;
    int m_failingReads = 0;
    size_t m_writeCalls = 0;
    std::vector<WriteCall> m_writes;
    std::vector<ReadCall> m_reads;
};
} // namespace testsupport

#endif
