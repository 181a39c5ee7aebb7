// An in-memory host for the simulator core: bytes the test queues are what the
// target reads, and everything the target writes is kept for the test to parse.
#ifndef SIMTARGET_TESTS_TARGET_RIG_H
#define SIMTARGET_TESTS_TARGET_RIG_H

#include "ByteLink.h"
#include "CommandServer.h"
#include "EventLog.h"
#include "FramingEngine.h"
#include "Settings.h"
#include "TargetModel.h"
#include "TempDir.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace simtarget_test
{
using Bytes = std::vector<uint8_t>;

// An empty queue reads as a time-out at once, so a target waiting for an answer
// the test did not queue gives up without any real waiting.
class MemoryLink : public simtarget::ByteLink
{
public:
    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

    void queue(const Bytes &bytes) { m_toTarget.insert(m_toTarget.end(), bytes.begin(), bytes.end()); }
    Bytes takeOutput();
    bool drained() const { return m_toTarget.empty(); }

private:
    std::deque<uint8_t> m_toTarget;
    Bytes m_fromTarget;
};

using testsupport::TempDir;

extern const Bytes kAck;
extern const Bytes kNak;
extern const Bytes kAckAbort;
extern const Bytes kPing;

Bytes frame(uint8_t type, const Bytes &payload);
Bytes commandFrame(uint8_t tag, const std::vector<uint32_t> &params, uint8_t flags = 0);
Bytes dataFrame(const Bytes &payload);
Bytes concat(std::initializer_list<Bytes> parts);

// One thing the target sent, as the host would see it.
struct WireItem
{
    uint8_t type = 0;     // sync type, kFramingCommand, kFramingData, ping or ping response
    Bytes payload;        // command and data frames; the 8 bytes after A7 for a ping response
    bool crcGood = true;

    uint8_t tag() const { return payload.at(0); }
    uint32_t word(size_t index) const; // the packet's parameter at `index`
};
std::vector<WireItem> parseWire(const Bytes &bytes);
// The items as short words, for compact expectations: "ack", "nak", "abort",
// "ping", "pingresp", "data:LEN", and "TAG/STATUS/WORD1" for a response packet
// (WORD1 in hex, omitted when absent); a bad CRC appends "!".
std::vector<std::string> describe(const std::vector<WireItem> &items);

// A target model, framing engine and command server over a MemoryLink.
struct TargetRig
{
    TempDir state;
    simtarget::TargetSettings settings;
    simtarget::FaultSettings faults;
    simtarget::EventLog log;
    MemoryLink link;
    std::unique_ptr<simtarget::TargetModel> model;
    std::unique_ptr<simtarget::FramingEngine> framing;
    std::unique_ptr<simtarget::CommandServer> server;

    // Builds the parts from the settings and faults as they are now.
    void start();
    // Queues the bytes, serves until the queue is empty, returns what the target sent.
    std::vector<WireItem> exchange(const Bytes &hostBytes);
    bool logged(const std::string &line) const;
};
} // namespace simtarget_test

#endif
