// The target's side of the framing: ping answers, acknowledgements, Naks and
// resends, and the framing-level faults.
#include "TargetRig.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

using namespace simtarget;
using namespace simtarget_test;

namespace
{
// Two parameter words make the packet 12 bytes (4 of header, 8 of parameters) and the frame 18,
// behind a 6-byte frame header. The damage and cut-short tests below depend on these sizes, for
// example in the expected log text len=12.
const Bytes kGetCurrentVersion = commandFrame(kCommandTag_GetProperty, {kProperty_CurrentVersion, 0});

// Flips one bit of the low CRC byte: a frame is start byte, type, two length bytes, two CRC bytes,
// then the payload. Length and payload stay valid, so the CRC check alone can reject the result.
// The argument must hold at least five bytes, so a two-byte Ack will not do.
Bytes withBadCrc(Bytes frameBytes)
{
    frameBytes[4] ^= 0x01;
    return frameBytes;
}
} // namespace

TEST(Framing, PingIsAnsweredWithVersionOptionsAndCrc)
{
    TargetRig rig;
    rig.start();
    rig.link.queue(kPing);
    rig.server->serveOnce(0);
    // P1.2.0, options 0, CRC-16/XMODEM of the first eight bytes.
    EXPECT_EQ(rig.link.takeOutput(), (Bytes{0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0xAA, 0xEA}));
    EXPECT_TRUE(rig.logged("ping"));
}

TEST(Framing, PingReportsTheConfiguredVersionAndOptions)
{
    TargetRig rig;
    rig.settings.pingVersion = 0x50010300;
    rig.settings.pingOptions = 0x0102;
    rig.start();
    std::vector<WireItem> items = rig.exchange(kPing);
    ASSERT_EQ(describe(items), (std::vector<std::string>{"pingresp"}));
    // The last two bytes are the CRC and are compared with themselves here; its check is the plain
    // pingresp above, which would read pingresp! on a mismatch. The settings go out low byte
    // first: 0x50010300 as 00 03 01 50 and 0x0102 as 02 01.
    EXPECT_EQ(items[0].payload, (Bytes{0x00, 0x03, 0x01, 0x50, 0x02, 0x01, items[0].payload[6], items[0].payload[7]}));
}

TEST(Framing, CommandFrameIsAckedAndAnsweredByteForByte)
{
    TargetRig rig;
    rig.start();
    // get-property with only the tag, as a host frames it.
    Bytes hostFrame{0x5A, 0xA4, 0x08, 0x00, 0x73, 0xD4, 0x07, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
    rig.link.queue(concat({hostFrame, kAck}));
    // Looping until the queue is drained keeps the test independent of whether the Ack is consumed
    // by the same serveOnce() call as the command.
    while (!rig.link.drained())
    {
        rig.server->serveOnce(0);
    }
    Bytes response{0x5A, 0xA4, 0x0C, 0x00, 0x64, 0x18, 0xA7, 0x00, 0x00, 0x02,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x4B};
    EXPECT_EQ(rig.link.takeOutput(), concat({kAck, response}));
    EXPECT_TRUE(rig.logged("command tag=0x7 flags=0x0 params=0x1"));
    EXPECT_TRUE(rig.logged("response tag=0xa7 status=0 values=0x4b020100"));
    EXPECT_TRUE(rig.logged("ack-received"));
}

TEST(Framing, NoiseBeforeTheStartByteIsSkipped)
{
    TargetRig rig;
    rig.start();
    EXPECT_EQ(describe(rig.exchange(concat({Bytes{0x00, 0x13, 0xA6}, kPing}))),
              (std::vector<std::string>{"pingresp"}));
    EXPECT_TRUE(rig.logged("bytes-skipped count=3"));
}

// One scripted conversation. The whole host side, Acks and Naks included, is queued before the
// target runs, so host must list its answers in the order the target will wait for them. name
// becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
struct FramingCase
{
    const char *name;
    std::function<void(FaultSettings &)> faults;
    Bytes host;
    std::vector<std::string> expected;
};

void PrintTo(const FramingCase &value, std::ostream *out)
{
    *out << value.name;
}

class FramingCases : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(FramingCases, TargetSendsExactlyThis)
{
    TargetRig rig;
    GetParam().faults(rig.faults);
    rig.start();
    EXPECT_EQ(describe(rig.exchange(GetParam().host)), GetParam().expected);
}

const auto kNone = [](FaultSettings &) {};
const std::string kVersionAnswer = "a7/0/4b020100";

// nakFrame counts the frames received, not the Acks between them: in NakSecondFrameOnly the queue
// is command, Ack, command, command, Ack, and the second command gets the Nak. corruptCrc spoils
// one send, so the resend after a Nak is good, while corruptAlways gives three bad sends for two
// Naks. A ping in place of the Ack ends the wait without a resend and is then answered itself.
INSTANTIATE_TEST_SUITE_P(
    Target, FramingCases,
    ::testing::Values(
        FramingCase{"HostNakMakesTheTargetSendAgain", kNone, concat({kGetCurrentVersion, kNak, kAck}),
                    {"ack", kVersionAnswer, kVersionAnswer}},
        FramingCase{"NakFirstFrame", [](FaultSettings &f) { f.nakFrame = 1; },
                    concat({kGetCurrentVersion, kGetCurrentVersion, kAck}), {"nak", "ack", kVersionAnswer}},
        FramingCase{"NakSecondFrameOnly", [](FaultSettings &f) { f.nakFrame = 2; },
                    concat({kGetCurrentVersion, kAck, kGetCurrentVersion, kGetCurrentVersion, kAck}),
                    {"ack", kVersionAnswer, "nak", "ack", kVersionAnswer}},
        FramingCase{"NakAlways", [](FaultSettings &f) { f.nakAlways = true; },
                    concat({kGetCurrentVersion, kGetCurrentVersion, kGetCurrentVersion}), {"nak", "nak", "nak"}},
        FramingCase{"CorruptFirstFrameSent", [](FaultSettings &f) { f.corruptCrc = 1; },
                    concat({kGetCurrentVersion, kNak, kAck}), {"ack", kVersionAnswer + "!", kVersionAnswer}},
        FramingCase{"CorruptAlwaysSendsAgainOnEveryNak", [](FaultSettings &f) { f.corruptAlways = true; },
                    concat({kGetCurrentVersion, kNak, kNak}),
                    {"ack", kVersionAnswer + "!", kVersionAnswer + "!", kVersionAnswer + "!"}},
        FramingCase{"CorruptSecondPingResponse", [](FaultSettings &f) { f.corruptPing = 2; },
                    concat({kPing, kPing, kPing}), {"pingresp", "pingresp!", "pingresp"}},
        FramingCase{"PingInsteadOfAckEndsTheExchange", kNone, concat({kGetCurrentVersion, kPing}),
                    {"ack", kVersionAnswer, "pingresp"}},
        FramingCase{"SilentSendsNothing", [](FaultSettings &f) { f.silent = true; },
                    concat({kPing, kGetCurrentVersion, kAck}), {}},
        FramingCase{"NoResponseOnlyAcks", [](FaultSettings &f) { f.noResponse = true; },
                    concat({kGetCurrentVersion}), {"ack"}}),
    [](const ::testing::TestParamInfo<FramingCase> &info) { return info.param.name; });

TEST(Framing, ResendAfterNakIsTheIdenticalFrame)
{
    TargetRig rig;
    rig.start();
    std::vector<WireItem> items = rig.exchange(concat({kGetCurrentVersion, kNak, kAck}));
    ASSERT_EQ(items.size(), 3u);
    // Item 0 is the Ack, items 1 and 2 are the two sends of the response. describe() shows just
    // the tag, status and first value, so the payloads are compared whole.
    EXPECT_EQ(items[1].payload, items[2].payload);
    EXPECT_TRUE(rig.logged("nak-received"));
}

TEST(Framing, CorruptedFrameCarriesTheSamePayloadAsItsResend)
{
    TargetRig rig;
    rig.faults.corruptCrc = 1;
    rig.start();
    std::vector<WireItem> items = rig.exchange(concat({kGetCurrentVersion, kNak, kAck}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[1].crcGood);
    EXPECT_EQ(items[1].payload, items[2].payload);
}

TEST(Framing, FrameWhileWaitingForAckIsServedNext)
{
    TargetRig rig;
    rig.start();
    // The host skips the Ack and sends its next command: that command is answered.
    Bytes readOnce = commandFrame(kCommandTag_FlashReadOnce, {0, 4});
    EXPECT_EQ(describe(rig.exchange(concat({kGetCurrentVersion, readOnce, kAck}))),
              (std::vector<std::string>{"ack", kVersionAnswer, "ack", "af/0/4"}));
    EXPECT_TRUE(rig.logged("frame-while-waiting type=0xa4"));
}

TEST(Framing, NoiseEndingInAFrameTypeIsSkippedWithoutANak)
{
    // A byte and the command type, but then no length: noise, not a frame that lost
    // its start byte.
    for (const Bytes &noise : {Bytes{0x13, 0xA4}, Bytes{0x13, 0xA4, 0x77}, Bytes{0xA5, 0x02}})
    {
        // A new rig for each noise pattern, since the log is checked for what must be absent. Read
        // as a low-byte-first length, the two bytes after the type would give 0xA45A, 0x5A77 and
        // 0x5A02 here, all far above the limit of 32.
        TargetRig rig;
        rig.start();
        EXPECT_EQ(describe(rig.exchange(concat({noise, kGetCurrentVersion, kAck}))),
                  (std::vector<std::string>{"ack", kVersionAnswer}));
        EXPECT_FALSE(rig.logged("frame-start-damaged"));
    }
}

TEST(Framing, ADamagedFrameIsDrainedAndNakedOnceThenTheResendAccepted)
{
    // The host sends a frame and waits for its answer, so nothing but the rest of the
    // damaged frame is on the line before the Nak. Here that rest holds a complete
    // command frame: answered, it would be a command the host never sent.
    const Bytes sound = frame(kFramingCommand, concat({{0x11, 0x22}, kGetCurrentVersion}));
    const auto damaged = [&sound](size_t index, uint8_t value) {
        Bytes copy = sound;
        copy[index] = value;
        return copy;
    };
    // The intact payload is 20 bytes (0x14): two filler bytes and the 18-byte command frame. With
    // the length lowered to 2 the payload ends after 11 22, and the bytes that follow are that
    // whole command, which must be discarded and not parsed. 0x94 is 148, over the limit of 32.
    // event is the log line that tells which check caught the damage.
    const struct
    {
        const char *what;
        Bytes wire;
        const char *event;
    } cases[] = {
        {"bad CRC", withBadCrc(kGetCurrentVersion), "frame-crc-bad type=0xa4 len=12"},
        {"length damaged downward", damaged(2, 0x02), "frame-crc-bad type=0xa4 len=2"},
        {"length above 32", damaged(2, 0x94), "frame-too-long type=0xa4 len=148"},
        {"type byte damaged into no framing type", damaged(1, 0xE4), "frame-type-damaged type=0xe4"},
        {"start byte damaged", damaged(0, 0x1A), "frame-start-damaged"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TargetRig rig;
        rig.start();
        rig.link.queue(c.wire);
        rig.server->serveOnce(0);
        EXPECT_EQ(rig.link.takeOutput(), kNak);
        EXPECT_TRUE(rig.link.drained());
        EXPECT_TRUE(rig.logged(c.event));
        EXPECT_FALSE(rig.logged("response tag=0xa7 status=0 values=0x4b020100"));

        rig.link.queue(concat({kGetCurrentVersion, kAck}));
        while (!rig.link.drained())
        {
            rig.server->serveOnce(0);
        }
        EXPECT_EQ(describe(parseWire(rig.link.takeOutput())), (std::vector<std::string>{"ack", kVersionAnswer}));
    }
}

TEST(Framing, AFrameCutShortIsNakedSoTheHostSendsItAgain)
{
    // A byte lost on the way leaves the target waiting for the rest; when it does
    // not come, a Nak makes the host resend instead of waiting for an Ack for ever.
    const struct
    {
        const char *what;
        // Bytes of the 18-byte frame that arrive. Keeping 3 stops after the low length byte, so
        // the log line has no length to report; keeping 17 loses just the last payload byte, and
        // the line gives 18 - 6 = 12, the length without the frame header.
        size_t keep;
        std::string incompleteEvent;
    } cases[] = {
        {"inside the length", 3, "frame-incomplete type=0xa4"},
        {"inside the payload", kGetCurrentVersion.size() - 1,
         "frame-incomplete type=0xa4 len=" + std::to_string(kGetCurrentVersion.size() - 6)},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TargetRig rig;
        rig.start();
        rig.link.queue(Bytes(kGetCurrentVersion.begin(), kGetCurrentVersion.begin() + c.keep));
        rig.server->serveOnce(0);
        EXPECT_EQ(rig.link.takeOutput(), kNak);
        EXPECT_TRUE(rig.logged(c.incompleteEvent));
        // The resent frame is taken as if nothing had happened.
        rig.link.queue(concat({kGetCurrentVersion, kAck}));
        while (!rig.link.drained())
        {
            rig.server->serveOnce(0);
        }
        EXPECT_TRUE(rig.logged("response tag=0xa7 status=0 values=0x4b020100"));
    }
}

namespace
{
// A line whose bytes arrive in timed chunks, on simulated time: a read that waits
// less than the time left to the next chunk uses up its wait and finds nothing.
class StallingLink : public ByteLink
{
public:
    // afterMs counts from the moment the chunk before this one has been read to its end, not from
    // the start of the test.
    void queue(const Bytes &bytes, int afterMs) { m_chunks.push_back({bytes, afterMs}); }
    // Time passes through the waits of reads that find nothing. With a chunk due in 300 ms and
    // reads of 100 ms, the first two return 0 and lower afterMs to 200 and 100; the third
    // delivers, because a chunk due exactly at the time-out still arrives. No read crosses a chunk
    // boundary, so a caller may get fewer bytes than it asked for.
    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override
    {
        if (m_chunks.empty())
        {
            return 0;
        }
        Chunk &next = m_chunks.front();
        if (next.afterMs > timeoutMs)
        {
            next.afterMs -= timeoutMs;
            return 0;
        }
        size_t count = std::min(maxCount, next.bytes.size());
        std::copy(next.bytes.begin(), next.bytes.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<std::ptrdiff_t>(count));
        // The rest of a chunk that was read in part is available at once.
        next.afterMs = 0;
        // next refers into the deque and is invalid after the pop, so this comes last.
        if (next.bytes.empty())
        {
            m_chunks.pop_front();
        }
        return count;
    }
    bool write(const uint8_t *bytes, size_t count) override
    {
        written.insert(written.end(), bytes, bytes + count);
        return true;
    }

    Bytes written;

private:
    struct Chunk
    {
        Bytes bytes;
        int afterMs;
    };
    std::deque<Chunk> m_chunks;
};

// framing is declared last because members are built in declaration order and its initializer uses
// link, log and faults.
struct StallRig
{
    StallingLink link;
    EventLog log;
    FaultSettings faults;
    FramingEngine framing{link, log, faults, 0x50010200, 0};
};
} // namespace

TEST(Framing, AnAckWhoseTypeByteStallsAFewHundredMillisecondsIsStillTheAck)
{
    // A host's Ack is two bytes; a line that holds the second back for 300 ms has
    // lost nothing, and taking it for a lost byte would stall the read phase.
    StallRig rig;
    rig.link.queue({kFramingStart}, 0);
    rig.link.queue({kFramingAck}, 300);
    const Bytes payload{1, 2, 3};
    EXPECT_EQ(rig.framing.sendFrame(kFramingData, payload), FramingEngine::SendResult::Acked);
    // The frame went out once, unchanged.
    EXPECT_EQ(rig.link.written, frame(kFramingData, payload));
}

TEST(Framing, AHostFrameIsNakedOnlyWhenItStallsPastTheFrameGap)
{
    const Bytes &whole = kGetCurrentVersion;
    // Seven bytes are the 6-byte frame header and the first payload byte, so the stall falls
    // inside the payload, after the length is known.
    const Bytes head(whole.begin(), whole.begin() + 7);
    const Bytes tail(whole.begin() + 7, whole.end());
    {
        SCOPED_TRACE("a 300 ms stall");
        StallRig rig;
        rig.link.queue(head, 0);
        rig.link.queue(tail, 300);
        HostFrame received;
        // The time-out of 0 covers the wait for a frame to begin; the gap inside it has its own
        // limit, or the 300 ms would end the receive. receive() itself writes nothing for a sound
        // frame.
        EXPECT_EQ(rig.framing.receive(received, 0), FramingEngine::Incoming::Frame);
        EXPECT_EQ(received.payload, Bytes(whole.begin() + 6, whole.end()));
        EXPECT_TRUE(rig.link.written.empty());
    }
    {
        SCOPED_TRACE("a stall past the gap");
        StallRig rig;
        rig.link.queue(head, 0);
        rig.link.queue(tail, FramingEngine::kFrameGapMs + 100);
        HostFrame received;
        EXPECT_EQ(rig.framing.receive(received, 0), FramingEngine::Incoming::Nothing);
        EXPECT_EQ(rig.link.written, kNak);
    }
}
