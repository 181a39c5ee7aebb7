/*
 * Exercises a packetizer that sends and receives framed payloads over a byte line: framing,
 * acknowledgement, resends, draining of damaged frames, time-outs and pings. The fixture builds it
 * over a scripted line and a fake clock; a test feeds bytes or scripts answers to writes, calls
 * the packetizer, then checks the status, the bytes sent, the pauses and the log. Calls are linked
 * by the deferred Ack: a frame read successfully is acknowledged by the next write, read or
 * finalize. Log text accumulates across open(), so a test that opens several lines must compare
 * from a mark or order its cases accordingly. Apart from the system clock test, time is simulated,
 * which is why exact milliseconds can be expected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "FakeCanBus.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "ScriptedPeripheral.h"
#include "TestBytes.h"
#include "crc16.h"
#include "orvo/ByteTrace.h"
#include "orvo/CANPeripheral.h"
#include "orvo/SerialPacketizer.h"
#include "orvo/utils.h"

using namespace orvo;
using testsupport::FakeClock;
using testsupport::LogCapture;
using testsupport::ScriptedPeripheral;
using testsupport::frame;

namespace
{
using Bytes = std::vector<uint8_t>;

// Sync packets are just the start byte and a type, with no length and no CRC, so a two-byte
// comparison covers the whole packet.
const Bytes kAck = { 0x5A, 0xA1 };
const Bytes kNak = { 0x5A, 0xA2 };
const Bytes kAckAbort = { 0x5A, 0xA3 };
const Bytes kPing = { 0x5A, 0xA6 };
// The host's answer to a ping: P1.2.3, no options, CRC over 5A A7 and the six bytes.
const Bytes kHostPingResponse = { 0x5A, 0xA7, 0x03, 0x02, 0x01, 0x50, 0x00, 0x00, 0x4A, 0x24 };
// A target's answer: K1.4.0, no options.
const Bytes kTargetPingResponse = { 0x5A, 0xA7, 0x00, 0x04, 0x01, 0x4B, 0x00, 0x00, 0xBD, 0x94 };

// The shared frame() helper adds the header and CRC. FramesGoOutByteForByte checks that helper
// against literal bytes, which is what lets the other tests use these builders as their reference.
Bytes commandFrame(const Bytes &payload)
{
    return frame(0xA4, payload);
}

Bytes dataFrame(const Bytes &payload)
{
    return frame(0xA5, payload);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Counts up from `first` in uint8_t, so values wrap after 0xFF. With the default start, lengths up
// to 40 stay clear of the start byte 0x5A, and a damaged frame built on them leaves no accidental
// start byte in its payload.
Bytes sequence(size_t count, uint8_t first = 1)
{
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Zero repeats give an empty vector, which compares equal to a line on which nothing was sent.
Bytes repeated(const Bytes &bytes, size_t times)
{
    Bytes all;
    for (size_t i = 0; i < times; ++i)
    {
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// Twelve bytes long, so a read of this payload can be told from the four-byte read of length and
// CRC by its requested size alone.
const Bytes kResponse = { 0xA0, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00 };
const Bytes kCommand = { 0x07, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 };

// Holds one packetizer with its line and clock. References from line(), clock() and packetizer()
// are good until the next open(), which replaces all three; the log capture is the one member that
// carries over.
class SerialPacketizerTest : public ::testing::Test
{
public:
    // Five start-byte polls of 10 ms on the fake clock; silence ends a read after them.
    static const uint32_t kTimeoutMs = 50;

    void SetUp() override { open(kTimeoutMs); }

    // A fresh packetizer over a fresh line, on a fresh clock.
    SerialPacketizer &open(uint32_t timeoutMs)
    {
        // The old packetizer goes first because it was given a reference to the old clock, and the
        // next statement destroys that clock.
        m_packetizer.reset();
        m_clock.reset(new FakeClock);
        // The new clock has no recorded sleeps yet; a mark left from the old one would make
        // pauses() skip the first entries.
        m_pauseMark = 0;
        // Kept as a raw pointer for scripting, while the next statement hands ownership to the
        // packetizer. Deleting it here as well would free it twice.
        m_line = new ScriptedPeripheral;
        m_packetizer.reset(new SerialPacketizer(std::unique_ptr<Peripheral>(m_line), timeoutMs, *m_clock));
        return *m_packetizer;
    }

    ScriptedPeripheral &line() { return *m_line; }

    // Answers the packetizer's Nak with `resend` and records when the Nak went out.
    void resendOnNak(const Bytes &resend, FakeClock::duration &nakAt)
    {
        // `resend` is captured by value because the responder outlives this call; `nakAt` is
        // captured by reference, so the caller's variable must live as long as writes can happen.
        // Each later write also lands here and fails the check unless it is a Nak, so a test using
        // this cannot go on to finalize() a good frame.
        m_line->setResponder([this, resend, &nakAt](const Bytes &written) {
            EXPECT_EQ(kNak, written);
            nakAt = clock().now();
            return resend;
        });
    }

    SerialPacketizer &packetizer() { return *m_packetizer; }
    FakeClock &clock() { return *m_clock; }
    // Returns everything logged since the test began, including the output of packetizers that
    // open() has already replaced.
    std::string logText() const { return m_logger.text(); }

    // The pauses the packetizer took on its clock, in milliseconds, since the last forgetPauses.
    std::vector<uint32_t> pauses() const
    {
        std::vector<uint32_t> result;
        const std::vector<FakeClock::duration> &sleeps = m_clock->sleeps();
        // Starts at the mark, so sleeps recorded before forgetPauses() stay on the clock but are
        // not reported.
        for (size_t i = m_pauseMark; i < sleeps.size(); ++i)
        {
            // The cast truncates to whole milliseconds: a sleep of 10.9 ms would be reported as
            // 10.
            const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sleeps[i]);
            result.push_back(static_cast<uint32_t>(milliseconds.count()));
        }
        return result;
    }

    // The pauses other than the 10 ms polls of the start-byte wait.
    std::vector<uint32_t> longPauses() const
    {
        std::vector<uint32_t> result;
        for (uint32_t pause : pauses())
        {
            // The filter goes by value alone. A pause of exactly 10 ms taken for another reason
            // would be dropped too, so tests that care about the polls use pauses() instead.
            if (pause != 10)
            {
                result.push_back(pause);
            }
        }
        return result;
    }

    void forgetPauses() { m_pauseMark = m_clock->sleeps().size(); }

    status_t write(const Bytes &payload, packet_type_t type)
    {
        // An empty payload still needs a valid pointer.
        static const uint8_t kNothing = 0;
        // data() on an empty vector is allowed to return null, hence the stand-by byte; the length
        // passed on is still 0.
        const uint8_t *bytes = payload.empty() ? &kNothing : payload.data();
        return m_packetizer->writePacket(bytes, static_cast<uint32_t>(payload.size()), type);
    }

    status_t read(packet_type_t type, Bytes *payload = nullptr, uint32_t *lengthOut = nullptr)
    {
        uint8_t *packet = nullptr;
        // Preset to a value no frame can have, so a test that expects 0 after a ping or a refused
        // frame proves that readPacket wrote the length itself.
        uint32_t length = 0xFFFFFFFF;
        status_t status = m_packetizer->readPacket(&packet, &length, type);
        if (lengthOut)
        {
            *lengthOut = length;
        }
        if (payload)
        {
            payload->clear();
            // The packet pointer is used on success alone; after another status it may still be
            // null. The bytes are copied out here, so the test does not depend on how long the
            // packetizer's buffer stays unchanged.
            if (status == kStatus_Success)
            {
                payload->assign(packet, packet + length);
            }
        }
        return status;
    }

    // Reads one command frame that the target sent, leaving its Ack pending.
    void receiveResponse()
    {
        // The ASSERT macros return from this helper, not from the test that called it, and they
        // are the reason it returns void. After a failure here the calling test still runs on.
        line().feed(commandFrame(kResponse));
        Bytes payload;
        ASSERT_EQ(kStatus_Success, read(kPacketType_Command, &payload));
        ASSERT_EQ(kResponse, payload);
    }

private:
    // Declared first so that it still captures while the packetizer is destroyed.
    LogCapture m_logger{ Logger::kDebug };
    // Members are destroyed in reverse order of declaration, so the clock has to stand before the
    // packetizer that refers to it.
    std::unique_ptr<FakeClock> m_clock;
    size_t m_pauseMark = 0;
    ScriptedPeripheral *m_line = nullptr; // owned by the packetizer
    std::unique_ptr<SerialPacketizer> m_packetizer;
};

// --- writing

TEST_F(SerialPacketizerTest, FramesGoOutByteForByte)
{
    struct Case
    {
        const char *name;
        packet_type_t type;
        Bytes payload;
        Bytes wire;
    };
    // On the wire a frame is the start byte, the type, the length low byte first, the CRC low byte
    // first, then the payload. In the first case 04 00 is length 4 and 73 55 is CRC 0x5573. The
    // two empty frames differ in type alone and still have different CRCs, so the type is covered
    // by the CRC.
    const Case cases[] = {
        { "four-byte command", kPacketType_Command, { 1, 2, 3, 4 }, { 0x5A, 0xA4, 0x04, 0x00, 0x73, 0x55, 1, 2, 3, 4 } },
        { "eight-byte command", kPacketType_Command, kCommand,
          { 0x5A, 0xA4, 0x08, 0x00, 0x73, 0xD4, 0x07, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 } },
        { "empty data frame", kPacketType_Data, {}, { 0x5A, 0xA5, 0x00, 0x00, 0xFC, 0x4B } },
        { "empty command frame", kPacketType_Command, {}, { 0x5A, 0xA4, 0x00, 0x00, 0xCC, 0x7C } },
        { "three-byte data frame", kPacketType_Data, { 0x10, 0x20, 0x30 },
          { 0x5A, 0xA5, 0x03, 0x00, 0xF4, 0x26, 0x10, 0x20, 0x30 } },
        { "full data frame", kPacketType_Data, sequence(32),
          concat({ { 0x5A, 0xA5, 0x20, 0x00, 0x00, 0x8B }, sequence(32) }) },
        { "any other type as data", static_cast<packet_type_t>(7), { 0x10, 0x20, 0x30 },
          { 0x5A, 0xA5, 0x03, 0x00, 0xF4, 0x26, 0x10, 0x20, 0x30 } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        // The Ack is scripted as the answer to exactly these bytes. A frame that differed in one
        // byte would get no answer, and the write would time out instead of succeeding.
        line().replyTo(c.wire, kAck);
        EXPECT_EQ(kStatus_Success, write(c.payload, c.type));
        ASSERT_EQ(1u, line().writes().size()) << "a frame goes out in one write";
        EXPECT_EQ(c.wire, line().writes()[0]);
        EXPECT_EQ(0u, line().unusedReactions());
        EXPECT_TRUE(longPauses().empty());
        // The test's own framing agrees with the fixed bytes.
        EXPECT_EQ(c.wire, frame(c.wire[1], c.payload));
    }
}

// A refused write must have no side effect at all: nothing goes on the line, and the Ack owed for
// the earlier frame is neither sent nor forgotten.
TEST_F(SerialPacketizerTest, InvalidPacketsAreRefusedBeforeAnythingIsSent)
{
    receiveResponse(); // the pending Ack must stay pending too
    // One byte above the 32 that getMaxPacketSize() reports.
    const Bytes tooLong = sequence(33);
    EXPECT_EQ(kStatus_InvalidArgument, write(tooLong, kPacketType_Data));
    EXPECT_EQ(kStatus_InvalidArgument, packetizer().writePacket(nullptr, 4, kPacketType_Command));
    EXPECT_TRUE(line().sent().empty());
    // Both refusals share one message that prints the length passed in, so the null pointer shows
    // up as size 4 and not as a complaint of its own.
    EXPECT_EQ("Error: invalid packet or packet size 33\r\n"
              "Error: invalid packet or packet size 4\r\n",
              logText());

    // finalize() still finds the Ack to send, which shows that the refused writes left it pending.
    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(kAck, line().sent());
}

TEST_F(SerialPacketizerTest, NakMakesTheHostSendTheIdenticalFrameAgain)
{
    // Three scripted answers are used up in order, Nak, Nak, Ack, so one call to write() has to
    // put the frame on the line three times.
    const Bytes wire = commandFrame(kCommand);
    line().replyTo(wire, kNak);
    line().replyTo(wire, kNak);
    line().replyTo(wire, kAck);
    EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
    EXPECT_EQ(repeated(wire, 3), line().sent());
    EXPECT_EQ(3u, line().writes().size());
    EXPECT_TRUE(longPauses().empty()) << "a resend follows the Nak at once";
}

// The CRC is computed over the payload: a trace that showed it beside a masked key
// would give 16 bits of the key away, on the first send and on every resend.
TEST_F(SerialPacketizerTest, ATraceHidesTheCrcOfAFrameThatCarriesASecretOnEveryResend)
{
    const Bytes key = { 0x91, 0x7E, 0x5A, 0x3C, 0x08, 0xF6, 0xB4, 0xD2 };
    // Four plain header bytes and the eight key bytes make a 12-byte payload, which is the 0c in
    // the expected trace.
    const Bytes unlock = concat({ { 0x06, 0x00, 0x00, 0x02 }, key });
    std::vector<std::string> traced;
    size_t naks = 0;
    // The trace text is made inside the write, while the packetizer is still sending. Making it
    // after write() returned would not show what a transport tracing the same buffer sees.
    line().setResponder([&](const Bytes &written) {
        traced.push_back(trace_text("[", written.data(), written.size(), "]"));
        // Despite its name the counter counts writes: the first gets a Nak, and the resend and the
        // second frame each get an Ack. That gives the three traces checked below.
        return ++naks == 1 ? kNak : kAck;
    });
    {
        // Masking depends on the lifetime of this object, so the block ends before the last check,
        // which needs the same bytes to print in full again.
        const SecretBytes secret(key.data(), key.size());
        EXPECT_EQ(kStatus_Success, write(unlock, kPacketType_Command));
        // Another frame while the secret lives keeps its CRC.
        EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
    }
    // The two masked bytes after the length are the CRC; the next four are the command header,
    // which is not secret, and the last eight are the key.
    const std::string hidden = "[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]";
    const Bytes other = commandFrame(kCommand);
    ASSERT_EQ(3u, traced.size());
    EXPECT_EQ(hidden, traced[0]);
    EXPECT_EQ(hidden, traced[1]) << "the resend after the Nak";
    EXPECT_EQ(trace_text("[", other.data(), other.size(), "]"), traced[2]);
    EXPECT_NE(std::string::npos, traced[2].find(format_string("%02x %02x", other[4], other[5]))) << traced[2];
    const Bytes wire = commandFrame(unlock);
    EXPECT_EQ(concat({ wire, wire, other }), line().sent()) << "the line carries the real CRC";
    EXPECT_EQ(std::string::npos, trace_text("[", wire.data(), wire.size(), "]").find("*"))
        << "nothing stays hidden once the secret is gone";
}

// The CAN transport traces what the packetizer hands it, before cutting it into frames.
TEST_F(SerialPacketizerTest, TheCanTransportsTraceHidesTheCrcOfAFrameThatCarriesASecret)
{
    const Bytes key = { 0x91, 0x7E, 0x5A, 0x3C, 0x08, 0xF6, 0xB4, 0xD2 };
    const Bytes unlock = concat({ { 0x06, 0x00, 0x00, 0x02 }, key });
    testsupport::FakeCanBus bus;
    bus.queueAnswer(5, kAck);
    SerialPacketizer overCan(new CANPeripheral(bus, "vcan0", 100, 5), kTimeoutMs, clock());
    // A second capture at kDebug2, since the fixture's own one is set to kDebug. It starts before
    // the write so that the transport's trace of the frame is in it.
    LogCapture trace(Logger::kDebug2);
    {
        const SecretBytes secret(key.data(), key.size());
        EXPECT_EQ(kStatus_Success, overCan.writePacket(unlock.data(), static_cast<uint32_t>(unlock.size()),
                                                       kPacketType_Command));
    }
    const Bytes wire = commandFrame(unlock);
    // The bus must have carried the real frame, CRC included; hiding applies to the text and not
    // to the bytes.
    EXPECT_EQ(wire, bus.sentBytes());
    const std::string crc = format_string("%02x %02x", wire[4], wire[5]);
    EXPECT_TRUE(trace.contains("[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]\n")) << trace.text();
    EXPECT_TRUE(trace.contains(kHiddenCheckNote)) << trace.text();
    // Searches the whole trace and not just the masked line, so the CRC printed anywhere else at
    // this level would fail the test too.
    EXPECT_EQ(std::string::npos, trace.text().find(crc)) << trace.text();
}

// The bound counts repeats, not sends: with kMaxFrameRepeats at 20 a frame goes out at most 21
// times. Twenty Naks therefore still end in success on the 21st send, and the 21st Nak ends the
// write with kStatus_Fail.
TEST_F(SerialPacketizerTest, RetransmissionGivesUpAfterTheBound)
{
    static_assert(SerialPacketizer::kMaxFrameRepeats >= 10, "the bound must leave room for a noisy line");
    struct Case
    {
        int naks;
        status_t status;
    };
    // The success case has to stay first. The check for the giving-up message searches the log of
    // the whole test, so after a failing case the message would be found for a later success as
    // well.
    const Case cases[] = {
        { SerialPacketizer::kMaxFrameRepeats, kStatus_Success },
        { SerialPacketizer::kMaxFrameRepeats + 1, kStatus_Fail },
        { 1000, kStatus_Fail }, // a target that never accepts the frame
    };
    const Bytes payload = sequence(16);
    const Bytes wire = dataFrame(payload);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.naks);
        open(kTimeoutMs);
        int naksSent = 0;
        // Answers the first c.naks writes with a Nak and the rest with an Ack.
        line().setResponder([&](const Bytes &) { return ++naksSent <= c.naks ? kNak : kAck; });
        EXPECT_EQ(c.status, write(payload, kPacketType_Data));
        // The number of sends is the same in each case: the 21st is either acknowledged or the
        // last one allowed, even with 1000 Naks on offer.
        const size_t sends = SerialPacketizer::kMaxFrameRepeats + 1;
        EXPECT_EQ(repeated(wire, sends), line().sent());
        const bool gaveUp = logText().find("Error: frame rejected by the target 21 times, giving up\r\n") !=
                            std::string::npos;
        EXPECT_EQ(c.status != kStatus_Success, gaveUp) << logText();
    }
}

// AckAbort ends the write with its own status after a single send, so a caller can tell it from a
// rejected frame, which would have been sent again.
TEST_F(SerialPacketizerTest, AckAbortEndsTheDataPhase)
{
    line().replyTo(dataFrame({ 1, 2, 3 }), kAckAbort);
    EXPECT_EQ(kStatus_AbortDataPhase, write({ 1, 2, 3 }, kPacketType_Data));
    EXPECT_EQ(dataFrame({ 1, 2, 3 }), line().sent());
}

TEST_F(SerialPacketizerTest, AnythingButASyncPacketInReplyIsRefused)
{
    // Framing types only: a start byte followed by anything else is noise, and the wait
    // goes on (StrayStartBytesAreSkippedUntilTheRealFrame).
    const uint8_t types[] = { 0xA4, 0xA5, 0xA6, 0xA7 };
    for (uint8_t type : types)
    {
        SCOPED_TRACE(static_cast<int>(type));
        open(kTimeoutMs);
        // The log already holds the errors of the earlier types, so the comparison starts at its
        // present end.
        const std::string before = logText();
        // The reply is just a start byte and a framing type. The host must judge it by the type
        // and return at once, without waiting for the rest of such a frame and without resending
        // its own.
        line().replyTo(commandFrame(kCommand), { 0x5A, type });
        EXPECT_EQ(kStatus_InvalidPacketType, write(kCommand, kPacketType_Command));
        EXPECT_EQ(commandFrame(kCommand), line().sent());
        char expected[128];
        snprintf(expected, sizeof(expected),
                 "Error: Unexpected sync byte 0x%x received, expected Ack, AckAbort or Nak\r\n", type);
        EXPECT_EQ(expected, logText().substr(before.size()));
    }
}

// With a 50 ms time-out the host reads, finds nothing, and pauses 10 ms, five times over; after
// the fifth pause the time is up. Hence five reads and five pauses, and the frame is not sent
// again on silence.
TEST_F(SerialPacketizerTest, SilenceAfterAFrameTimesOut)
{
    EXPECT_EQ(kStatus_Timeout, write(kCommand, kPacketType_Command));
    EXPECT_EQ(commandFrame(kCommand), line().sent());
    EXPECT_EQ("Error: read_start_byte() timedout after 0.050 seconds\n", logText());
    EXPECT_EQ(std::vector<uint32_t>(5, 10), pauses()) << "the wait polls every 10 ms";
    EXPECT_EQ(5u, line().reads().size());
}

TEST_F(SerialPacketizerTest, WriteFailuresArePassedOn)
{
    // An arbitrary value that has to come back unchanged from write(). It appears as 0x11 in the
    // logged status.
    const status_t kBroken = 17;
    struct Case
    {
        const char *name;
        std::function<void(SerialPacketizerTest &)> arrange;
        Bytes sent;
        std::string log;
    };
    const Case cases[] = {
        { "frame", [&](SerialPacketizerTest &t) { t.line().failWrite(0, kBroken); }, {}, "" },
        { "resend after Nak",
          [&](SerialPacketizerTest &t) {
              t.line().replyTo(commandFrame(kCommand), kNak);
              // Write 0 is the frame itself and succeeds; write 1 is the resend. `sent` then holds
              // the frame once, because a failed write contributes no bytes.
              t.line().failWrite(1, kBroken);
          },
          commandFrame(kCommand), "" },
        { "deferred Ack",
          [&](SerialPacketizerTest &t) {
              t.receiveResponse();
              // Receiving the response wrote nothing, so the deferred Ack is write 0. Its failure
              // ends the call before the frame goes out, and unlike a failed frame it is logged.
              t.line().failWrite(0, kBroken);
          },
          {}, "Error: cannot send sync packet 0xa1, status = 0x11\r\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        c.arrange(*this);
        EXPECT_EQ(kBroken, write(kCommand, kPacketType_Command));
        EXPECT_EQ(c.sent, line().sent());
        EXPECT_EQ(c.log, logText().substr(logStart));
    }
}

// --- reading

TEST_F(SerialPacketizerTest, ReadsAFrameIntoAnAlignedBufferAndDefersTheAck)
{
    // The payload is checked through the pointer and length that readPacket gives back, and not
    // through the read() helper, so that the alignment can be seen as well.
    struct Case
    {
        const char *name;
        packet_type_t type;
        Bytes wire;
        Bytes payload;
    };
    const Case cases[] = {
        { "response", kPacketType_Command, commandFrame(kResponse), kResponse },
        { "full data packet", kPacketType_Data, dataFrame(sequence(32, 0x80)), sequence(32, 0x80) },
        { "empty data packet", kPacketType_Data, { 0x5A, 0xA5, 0x00, 0x00, 0xFC, 0x4B }, {} },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        line().feed(c.wire);
        uint8_t *packet = nullptr;
        // A value other than 0, so the empty data packet shows that the length is really set to 0.
        uint32_t length = 99;
        ASSERT_EQ(kStatus_Success, packetizer().readPacket(&packet, &length, c.type));
        // Holds for the empty payload too: a caller gets a usable pointer together with length 0.
        ASSERT_NE(nullptr, packet);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(packet) % 4);
        EXPECT_EQ(c.payload, Bytes(packet, packet + length));
        EXPECT_EQ(0u, line().pendingIncoming());
        EXPECT_TRUE(line().sent().empty()) << "the Ack waits for the next operation";
        EXPECT_TRUE(pauses().empty()) << "a sound frame is read without a pause";

        // The Ack comes out here and not earlier, as the empty sent() above shows.
        EXPECT_EQ(kStatus_Success, packetizer().finalize());
        EXPECT_EQ(kAck, line().sent());
    }
}

TEST_F(SerialPacketizerTest, DeferredAckGoesOutAtTheNextOperation)
{
    struct Case
    {
        const char *name;
        std::function<status_t(SerialPacketizerTest &)> next;
        Bytes sent;
        std::vector<uint32_t> pauses;
    };
    // A write sends the Ack, pauses 100 ms and then sends the frame. A read sends it before
    // looking for the next frame, and the Ack for that new frame stays pending in turn, so one Ack
    // is expected and not two. finalize() sends it and nothing else.
    const Case cases[] = {
        { "write",
          [](SerialPacketizerTest &t) {
              t.line().replyTo(commandFrame(kCommand), kAck);
              return t.write(kCommand, kPacketType_Command);
          },
          concat({ kAck, commandFrame(kCommand) }), { 100 } },
        { "read",
          [](SerialPacketizerTest &t) {
              t.line().feed(dataFrame({ 9 }));
              return t.read(kPacketType_Data);
          },
          kAck, {} },
        { "finalize", [](SerialPacketizerTest &t) { return t.packetizer().finalize(); }, kAck, {} },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        receiveResponse();
        EXPECT_EQ(kStatus_Success, c.next(*this));
        EXPECT_EQ(c.sent, line().sent());
        EXPECT_EQ(c.pauses, longPauses());
    }
}

// Sending the Ack clears the debt, so the second finalize() and the following write add none.
TEST_F(SerialPacketizerTest, AckIsSentOnlyOnce)
{
    receiveResponse();
    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    line().replyTo(commandFrame(kCommand), kAck);
    EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
    EXPECT_EQ(concat({ kAck, commandFrame(kCommand) }), line().sent());
}

// The 100 ms pause is owed when the last thing the host itself sent is a sync packet. Received
// Acks do not count, and the debt is paid by the write or cleared by a read begun later.
TEST_F(SerialPacketizerTest, FrameFollowsASyncPacketOnlyAfterAPause)
{
    struct Case
    {
        const char *name;
        std::function<void(SerialPacketizerTest &)> before;
        std::vector<uint32_t> pauses;
    };
    const Case cases[] = {
        { "nothing before", [](SerialPacketizerTest &) {}, {} },
        { "sync", [](SerialPacketizerTest &t) { EXPECT_EQ(kStatus_Success, t.packetizer().sync()); }, { 100 } },
        { "sync, then a read", // a read that starts after the sync clears the need to wait
          [](SerialPacketizerTest &t) {
              EXPECT_EQ(kStatus_Success, t.packetizer().sync());
              EXPECT_EQ(kStatus_Timeout, t.read(kPacketType_Command));
          },
          {} },
        { "an acknowledged frame",
          [](SerialPacketizerTest &t) {
              t.line().replyTo(dataFrame({ 1 }), kAck);
              EXPECT_EQ(kStatus_Success, t.write({ 1 }, kPacketType_Data));
          },
          {} },
        { "a Nak for a damaged frame that never came again",
          [](SerialPacketizerTest &t) {
              Bytes damaged = dataFrame({ 1 });
              damaged.back() ^= 0xFF;
              t.line().feed(damaged);
              // The Nak goes out in the middle of this read, which then waits in vain for the
              // resend. Carrying on with the same read does not clear the need to pause, unlike a
              // read begun after the sync packet, so the next write still waits 100 ms.
              EXPECT_EQ(kStatus_Timeout, t.read(kPacketType_Data));
              EXPECT_EQ(kNak, t.line().sent());
          },
          { 100 } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        c.before(*this);
        // Drops the polls and pauses of the preparation, leaving those of the write below.
        forgetPauses();
        line().replyTo(commandFrame(kCommand), kAck);
        EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
        EXPECT_EQ(c.pauses, longPauses());
    }
}

// sync() sends an Ack of its own and does not count as the one owed for the received frame.
// finalize() therefore sends a second, and a frame followed by sync() and finalize() puts two on
// the line.
TEST_F(SerialPacketizerTest, SyncSendsAnAckAndLeavesThePendingOne)
{
    receiveResponse();
    EXPECT_EQ(kStatus_Success, packetizer().sync());
    EXPECT_EQ(kAck, line().sent());
    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(repeated(kAck, 2), line().sent());
}

TEST_F(SerialPacketizerTest, DamagedFrameIsAnsweredWithNakAndReadAgain)
{
    Bytes damaged = commandFrame({ 1, 2, 3, 4 });
    // The payload's last byte changes from 4 to 5 while the header keeps the CRC of the sound
    // frame. The log names the received CRC first, 0x5573, and then the one computed over the
    // damaged bytes, 0x4552.
    damaged.back() = 5;
    line().feed(damaged);
    line().replyTo(kNak, commandFrame({ 1, 2, 3, 4 }));

    Bytes payload;
    ASSERT_EQ(kStatus_Success, read(kPacketType_Command, &payload));
    EXPECT_EQ(Bytes({ 1, 2, 3, 4 }), payload);
    EXPECT_EQ(kNak, line().sent());
    EXPECT_EQ("Error: invalid crc 0x5573, expected 0x4552\r\n", logText());

    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(concat({ kNak, kAck }), line().sent());
}

// The first frame and up to 20 repeats are read. With 20 damaged frames each gets a Nak and the
// 21st arrives intact; with 21 the last one gets no Nak, because no repeat would be read any more,
// and the read ends with kStatus_InvalidCRC. The number of Naks is 20 in both cases.
TEST_F(SerialPacketizerTest, DamagedFramesEndTheReadAfterTheBound)
{
    struct Case
    {
        int damagedFrames;
        status_t status;
        size_t naks;
    };
    const int bound = SerialPacketizer::kMaxFrameRepeats;
    const Case cases[] = {
        { bound, kStatus_Success, static_cast<size_t>(bound) }, // the last repeat arrives intact
        { bound + 1, kStatus_InvalidCRC, static_cast<size_t>(bound) },
        { 1000, kStatus_InvalidCRC, static_cast<size_t>(bound) }, // a line that damages every frame
    };
    const Bytes good = dataFrame(sequence(8));
    Bytes damaged = good;
    // Index 6 is the first payload byte, after the six header bytes. The length stays right, so
    // the damage is seen in the CRC.
    damaged[6] ^= 0x01;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.damagedFrames);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        // Starts at 1 because the first damaged frame is fed directly and not through the
        // responder.
        int framesSent = 1;
        line().feed(damaged);
        line().setResponder([&](const Bytes &written) {
            EXPECT_EQ(kNak, written);
            // Counts the frame about to be sent: for 20 damaged frames the answers 2 to 20 are
            // damaged and the 21st is good.
            return ++framesSent <= c.damagedFrames ? damaged : good;
        });

        Bytes payload;
        EXPECT_EQ(c.status, read(kPacketType_Data, &payload));
        EXPECT_EQ(repeated(kNak, c.naks), line().sent());
        const std::string log = logText().substr(logStart);
        const bool gaveUp = log.find("Error: frame still damaged after 20 repeats, giving up\r\n") != std::string::npos;
        if (c.status == kStatus_Success)
        {
            EXPECT_EQ(sequence(8), payload);
            EXPECT_FALSE(gaveUp) << log;
        }
        else
        {
            EXPECT_TRUE(gaveUp) << log;
            // The damaged frame is never acknowledged.
            EXPECT_EQ(kStatus_Success, packetizer().finalize());
            EXPECT_EQ(repeated(kNak, c.naks), line().sent());
        }
    }
}

// A payload that carries a complete empty data frame: leftovers of a damaged copy of it
// look like a frame of their own.
const Bytes kPayloadWithAFrameInside = concat({ { 0x11, 0x22 }, { 0x5A, 0xA5, 0x00, 0x00, 0xFC, 0x4B } });

// Works on a copy, so `good` can still serve as the resend. The callback may insert or erase bytes
// as well as change them, which leaves the declared length at odds with the real one.
Bytes damagedCopy(const Bytes &bytes, const std::function<void(Bytes &)> &damage)
{
    Bytes copy = bytes;
    damage(copy);
    return copy;
}

// Whatever is wrong with the frame, the read must end in the same place: what is left of the
// damaged copy is drained, one Nak goes out, one error line is logged, and the resend is returned.
TEST_F(SerialPacketizerTest, DamagedFrameIsDrainedNakedOnceAndTheResendAccepted)
{
    const Bytes good = dataFrame(kPayloadWithAFrameInside); // 6 header bytes, 8 payload bytes
    struct Case
    {
        const char *name;
        Bytes wire;
        const char *report; // the start of the one error line
    };
    // Byte 0 is the start, 1 the type, 2 and 3 the length, 4 and 5 the CRC, and the payload begins
    // at 6. Length 0x18 declares 24 bytes where 8 follow, so the frame stays incomplete; 0x88 is
    // 136, and 08 01 reads as 264, both above the 32 allowed. An inserted byte leaves eight wrong
    // bytes to check and one to drain, while a lost byte leaves the payload one short.
    const Case cases[] = {
        { "flipped payload byte", damagedCopy(good, [](Bytes &b) { b[7] ^= 0x40; }), "Error: invalid crc 0x" },
        { "flipped CRC byte", damagedCopy(good, [](Bytes &b) { b[4] ^= 0x01; }), "Error: invalid crc 0x" },
        // The six bytes after the short payload are a sound empty data frame.
        { "length damaged downward", damagedCopy(good, [](Bytes &b) { b[2] = 0x02; }), "Error: invalid crc 0x" },
        { "length damaged upward", damagedCopy(good, [](Bytes &b) { b[2] = 0x18; }), "Error: incomplete frame\r\n" },
        { "length above 32", damagedCopy(good, [](Bytes &b) { b[2] = 0x88; }),
          "Error: invalid frame length 136\r\n" },
        { "high length byte flipped", damagedCopy(good, [](Bytes &b) { b[3] = 0x01; }),
          "Error: invalid frame length 264\r\n" },
        { "cut short in the payload", Bytes(good.begin(), good.end() - 3), "Error: incomplete frame\r\n" },
        { "cut short in the header", Bytes(good.begin(), good.begin() + 5), "Error: incomplete frame\r\n" },
        { "byte inserted", damagedCopy(good, [](Bytes &b) { b.insert(b.begin() + 6, 0x77); }),
          "Error: invalid crc 0x" },
        { "byte lost", damagedCopy(good, [](Bytes &b) { b.erase(b.begin() + 8); }), "Error: incomplete frame\r\n" },
        { "type byte damaged into no framing type", damagedCopy(good, [](Bytes &b) { b[1] = 0xE5; }),
          "Error: damaged frame type 0xe5\r\n" },
        { "start byte damaged", damagedCopy(good, [](Bytes &b) { b[0] = 0x1A; }),
          "Error: frame without its start byte (0x1a)\r\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        line().feed(c.wire);
        // Preset to a value that is not 0, so the check below fails if the responder never ran.
        size_t leftAtNak = 99;
        int writes = 0;
        line().setResponder([&](const Bytes &) {
            // The first write is the Nak and brings the resend. The second is the Ack from
            // finalize() and must bring nothing.
            if (++writes > 1)
            {
                return Bytes();
            }
            leftAtNak = line().pendingIncoming();
            return good;
        });

        Bytes payload;
        ASSERT_EQ(kStatus_Success, read(kPacketType_Data, &payload));
        EXPECT_EQ(kPayloadWithAFrameInside, payload);
        EXPECT_EQ(kNak, line().sent()) << "one Nak";
        EXPECT_EQ(0u, leftAtNak) << "the Nak goes out once the damaged frame is drained";
        const std::string log = logText().substr(logStart);
        EXPECT_EQ(0u, log.find(c.report)) << log;
        // A leftover taken for a frame of its own would be reported separately or returned as the
        // payload, so the single line shows that the drain swallowed it.
        EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;

        EXPECT_EQ(kStatus_Success, packetizer().finalize());
        EXPECT_EQ(concat({ kNak, kAck }), line().sent());
    }
}

TEST_F(SerialPacketizerTest, DrainWaitsUntilTheLineHasBeenQuiet)
{
    // A damaged frame followed by bytes that trickle in: each gap is shorter than the
    // quiet time, and the last piece is a sound frame of its own. (A frame's own rest
    // arriving in pieces is read as part of the frame: see FrameBytesPausingLonger...)
    const Bytes payload = concat({ { 0x33 }, kPayloadWithAFrameInside });
    // With a nine-byte payload the indices are 6 for 0x33, 7 for 0x11, 8 for 0x22 and 9 to 14 for
    // the inner frame. The late pieces below are thus the single byte 0x22 and then a complete
    // empty data frame.
    const Bytes good = dataFrame(payload);
    const Bytes damaged = damagedCopy(good, [](Bytes &b) { b[7] ^= 0x10; });
    // Ten milliseconds short of the quiet time, so each late piece arrives just before the drain
    // would end and has to start its wait afresh.
    const auto gap = std::chrono::milliseconds(SerialPacketizer::kDrainQuietMs - 10);
    const FakeClock::duration start = clock().now();
    line().feed(damaged);
    line().feedAt(clock(), start + gap, Bytes(good.begin() + 8, good.begin() + 9));
    // If the drain had stopped before this piece, the search for the resend would meet it first
    // and accept it as an empty data packet.
    line().feedAt(clock(), start + 2 * gap, Bytes(good.begin() + 9, good.end()));
    FakeClock::duration nakAt(0);
    line().setResponder([&](const Bytes &written) {
        EXPECT_EQ(kNak, written);
        nakAt = clock().now();
        // The resend follows whatever of the first copy is still on its way.
        line().feedAt(clock(), clock().now(), good);
        // The resend was queued on the line above through feedAt, so there is nothing to answer
        // with here.
        return Bytes();
    });

    Bytes received;
    ASSERT_EQ(kStatus_Success, read(kPacketType_Data, &received));
    EXPECT_EQ(payload, received);
    EXPECT_EQ(kNak, line().sent());
    // The last piece arrives after two gaps, and a full quiet time must follow it before the Nak.
    EXPECT_GE(nakAt - start, 2 * gap + std::chrono::milliseconds(SerialPacketizer::kDrainQuietMs));
}

TEST_F(SerialPacketizerTest, DrainOfALineThatNeverGoesQuietIsBounded)
{
    // The usual 50 ms would not do: about 200 ms of noise are still to come when the drain gives
    // up, and the search for the resend has to outlast them.
    open(5000);
    const Bytes good = dataFrame(sequence(8));
    const Bytes damaged = damagedCopy(good, [](Bytes &b) { b[9] ^= 0x10; });
    // Each byte read moves the clock by 1 ms, so the number of bytes read is also the time spent.
    line().takeTimePerByte(clock(), std::chrono::milliseconds(1));
    const FakeClock::duration start = clock().now();
    // Noise that keeps coming for longer than any drain may take.
    line().feed(concat({ damaged, Bytes(SerialPacketizer::kMaxDrainMs + 200, 0x00) }));
    FakeClock::duration nakAt(0);
    resendOnNak(good, nakAt);

    Bytes received;
    ASSERT_EQ(kStatus_Success, read(kPacketType_Data, &received));
    EXPECT_EQ(sequence(8), received);
    EXPECT_EQ(kNak, line().sent());
    // The drain starts once the damaged frame has been read, which for 6 header and 8 payload
    // bytes is 14 ms after the start.
    const FakeClock::duration frameEnd = start + std::chrono::milliseconds(damaged.size());
    const auto bound = std::chrono::milliseconds(SerialPacketizer::kMaxDrainMs);
    EXPECT_GE(nakAt - frameEnd, bound) << "the noise is drained while it comes";
    EXPECT_LE(nakAt - frameEnd, bound + std::chrono::milliseconds(10)) << "but not for longer than the bound";
}

TEST_F(SerialPacketizerTest, DamagedFrameCostsTheQuietTimeNotTheLinesReadWait)
{
    // A serial line's default read waits about a second for bytes that never come;
    // the drain must not wait that out before its Nak.
    const auto lineWait = std::chrono::milliseconds(1000);
    const auto quiet = std::chrono::milliseconds(SerialPacketizer::kDrainQuietMs);
    const Bytes good = dataFrame(sequence(32));
    struct Case
    {
        const char *name;
        Bytes wire;
    };
    // Each case keeps the number of bytes unchanged, so no wait for the rest of a frame adds to
    // the quiet time. The length becomes 0x20 ^ 0x08 = 0x28, or 40, above the limit of 32; the
    // type becomes 0xE5 and the start byte 0x58.
    const Case cases[] = {
        { "flipped payload byte", damagedCopy(good, [](Bytes &b) { b[20] ^= 0x04; }) },
        { "flipped CRC byte", damagedCopy(good, [](Bytes &b) { b[5] ^= 0x80; }) },
        { "length above 32", damagedCopy(good, [](Bytes &b) { b[2] ^= 0x08; }) },
        { "type byte damaged into no framing type", damagedCopy(good, [](Bytes &b) { b[1] ^= 0x40; }) },
        { "start byte damaged", damagedCopy(good, [](Bytes &b) { b[0] ^= 0x02; }) },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        // Reads left on the line's own wait now cost a full second when bytes run out. One such
        // read before the Nak would break the exact comparison with the quiet time.
        line().waitOnShortReads(clock(), lineWait);
        const FakeClock::duration start = clock().now();
        line().feed(c.wire);
        FakeClock::duration nakAt(0);
        resendOnNak(good, nakAt);

        Bytes received;
        ASSERT_EQ(kStatus_Success, read(kPacketType_Data, &received));
        EXPECT_EQ(sequence(32), received);
        EXPECT_EQ(kNak, line().sent());
        // The bytes are all there at once, so the one wait is the quiet time after them.
        EXPECT_EQ(quiet, nakAt - start);
        // A time-out of 0 stands for the peripheral's own wait. The other two values are the
        // limits the packetizer sets itself, for the drain and for the rest of a frame.
        for (const ScriptedPeripheral::ReadCall &call : line().reads())
        {
            EXPECT_TRUE(call.timeoutMs == 0 || call.timeoutMs == SerialPacketizer::kDrainQuietMs ||
                        call.timeoutMs == SerialPacketizer::kFrameGapMs)
                << call.timeoutMs;
        }
    }
}

TEST_F(SerialPacketizerTest, NoiseEndingInTheTypeValueIsNotTakenForADamagedFrame)
{
    // A byte and the data type, then no length but a start byte: noise before a sound
    // frame, not a frame that lost its start byte.
    struct Case
    {
        const char *name;
        Bytes noise;
    };
    // A lost start byte is assumed for some byte, a frame type and then a believable length. In
    // the first case the byte after the type is 0x5A, a length of 90, and in the second 0x77, or
    // 119, both above 32. In the third no byte precedes the type.
    const Case cases[] = {
        { "followed by the frame's start byte", { 0x13, 0xA5 } },
        { "followed by a byte too large for a length", { 0x13, 0xA5, 0x77 } },
        { "the type value without a byte before it", { 0xA5, 0x02 } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        line().feed(concat({ c.noise, dataFrame({ 4, 5 }) }));
        Bytes payload;
        EXPECT_EQ(kStatus_Success, read(kPacketType_Data, &payload));
        EXPECT_EQ(Bytes({ 4, 5 }), payload);
        EXPECT_TRUE(line().sent().empty()) << "noise is not answered";
        EXPECT_EQ("", logText().substr(logStart));
    }
}

// The declared length alone condemns the frame, before any payload is read: 40 is above 32, and a
// matching CRC does not save it. The bytes are drained, the Nak goes out, and the resend is read
// as usual.
TEST_F(SerialPacketizerTest, OverlongFrameIsRejectedWithoutReadingItAsAPayload)
{
    // Declares 40 bytes, with the CRC a 40-byte frame would carry.
    line().feed(commandFrame(sequence(40)));
    line().replyTo(kNak, commandFrame(kResponse));

    Bytes payload;
    ASSERT_EQ(kStatus_Success, read(kPacketType_Command, &payload));
    EXPECT_EQ(kResponse, payload);
    EXPECT_EQ(kNak, line().sent());
    EXPECT_EQ("Error: invalid frame length 40\r\n", logText());
    for (const ScriptedPeripheral::ReadCall &call : line().reads())
    {
        // The length and CRC are read together and the 40 bytes drained one by one;
        // only the resend is read as a payload.
        EXPECT_TRUE(call.requested <= 4 || call.requested == kResponse.size()) << call.requested;
    }
    EXPECT_EQ(0u, line().pendingIncoming());
}

// A ping takes the place of the packet asked for: the read returns kStatus_Ping with length 0,
// having already sent the answer, and the caller has to read again for its packet.
TEST_F(SerialPacketizerTest, TargetPingIsAnsweredInsteadOfAPacket)
{
    line().feed(kPing);
    Bytes payload;
    uint32_t length = 99;
    EXPECT_EQ(kStatus_Ping, read(kPacketType_Command, &payload, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(kHostPingResponse, line().sent());
    // The answer goes out as two writes, the start byte and type first and the remaining eight
    // bytes after them.
    ASSERT_EQ(2u, line().writes().size());
    EXPECT_EQ(Bytes({ 0x5A, 0xA7 }), line().writes()[0]);

    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(kHostPingResponse, line().sent()) << "a ping is not acknowledged";
}

// A sound frame of the other type is not a damaged one: it gets no Nak, and no Ack is owed for it.
// The read stops right after the type, leaving the rest of the frame on the line for the next read
// to skip.
TEST_F(SerialPacketizerTest, FrameOfTheWrongTypeIsRefusedAndItsRestSkipped)
{
    line().feed(dataFrame({ 0x10, 0x20, 0x30 }));
    line().feed(commandFrame(kResponse));

    uint32_t length = 99;
    EXPECT_EQ(kStatus_Fail, read(kPacketType_Command, nullptr, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ("Error: read_data_packet found unexpected packet type 0xa5\r\n", logText());
    EXPECT_TRUE(line().sent().empty());

    // The rest of the data frame (7 bytes without a start byte) is dropped on the way.
    Bytes payload;
    EXPECT_EQ(kStatus_Success, read(kPacketType_Command, &payload));
    EXPECT_EQ(kResponse, payload);
    EXPECT_TRUE(pauses().empty()) << "bytes already waiting are skipped without a poll";
}

// Stray bytes where a start byte is expected are dropped as fast as they come: a pause
// per byte would let a few noisy bytes per frame stretch a transfer a hundredfold.
TEST_F(SerialPacketizerTest, BytesBeforeTheStartByteAreDroppedWithoutAPause)
{
    Bytes longRun;
    for (int i = 0; i < 300; ++i)
    {
        // The values run from 0 to 255 and then from 0 to 43. The start byte is replaced, since it
        // would otherwise begin a frame in the middle of the noise.
        longRun.push_back(static_cast<uint8_t>(i) == kFramingPacketStartByte ? 0x00 : static_cast<uint8_t>(i));
    }
    struct Case
    {
        const char *name;
        Bytes stray;
    };
    const Case cases[] = {
        { "a few", { 0x00, 0xFF, 0xA5 } },
        { "more than the packet time-out has polls for", longRun },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        line().feed(concat({ c.stray, dataFrame({ 4, 5 }) }));
        Bytes payload;
        EXPECT_EQ(kStatus_Success, read(kPacketType_Data, &payload));
        EXPECT_EQ(Bytes({ 4, 5 }), payload);
        EXPECT_TRUE(pauses().empty());

        line().replyTo(commandFrame(kCommand), concat({ c.stray, kAck }));
        EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
        // The Ack is the one owed for the data frame just read. The stray bytes cause no Nak and
        // no resend.
        EXPECT_EQ(concat({ kAck, commandFrame(kCommand) }), line().sent());
        EXPECT_EQ(std::vector<uint32_t>({ 100 }), pauses()) << "only the pause after the Ack";
        EXPECT_EQ("", logText());
    }
}

TEST_F(SerialPacketizerTest, StrayStartBytesAreSkippedUntilTheRealFrame)
{
    struct Case
    {
        const char *name;
        Bytes noise;
        bool frameComesLater; // the noise ends with a lone start byte and the line goes quiet
        // Waiting for a frame, a start byte and a byte of no framing type are a frame
        // whose type was damaged: the host drains the line and Naks once, then reads the
        // resend. Waiting for an Ack, nothing can be answered and the search goes on.
        const char *damagedType;
    };
    // After a stray 0x5A the frame's own 0x5A is taken as a new start, so nothing is lost. In the
    // third case the first pair that matters is 5A 37, which is why the log names 0x37 although
    // other odd pairs follow it.
    const Case cases[] = {
        { "a stray start byte", { 0x5A }, false, nullptr },
        { "a start byte and a byte of no framing type", { 0x5A, 0x00 }, false, "0x0" },
        { "start bytes amid noise", { 0x13, 0x5A, 0x37, 0x5A, 0x5A, 0xFF, 0x5A, 0x10 }, false, "0x37" },
        { "a lone start byte, the frame a while later", { 0x5A }, true, nullptr },
    };
    // Delivers the noise and the frame together, or the noise now and the frame 30 ms later. The
    // delay has to stay below the 50 ms time-out, or the wait would end before the frame arrives.
    const auto arrive = [this](const Case &c, const Bytes &frameBytes) {
        if (c.frameComesLater)
        {
            line().feed(c.noise);
            line().feedAt(clock(), clock().now() + std::chrono::milliseconds(30), frameBytes);
        }
        else
        {
            line().feed(concat({ c.noise, frameBytes }));
        }
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        size_t logStart = logText().size();
        arrive(c, commandFrame(kResponse));
        // Scripted for all cases, but used just where the noise looks like a frame with a damaged
        // type; otherwise the first copy is accepted and no Nak is sent.
        line().replyTo(kNak, commandFrame(kResponse));
        Bytes payload;
        EXPECT_EQ(kStatus_Success, read(kPacketType_Command, &payload));
        EXPECT_EQ(kResponse, payload);
        if (c.damagedType)
        {
            EXPECT_EQ(kNak, line().sent());
            EXPECT_EQ(std::string("Error: damaged frame type ") + c.damagedType + "\r\n", logText().substr(logStart));
            EXPECT_EQ(0u, line().pendingIncoming()) << "the first copy was drained before the Nak";
        }
        else
        {
            EXPECT_TRUE(line().sent().empty()) << "noise is not answered";
            EXPECT_EQ("", logText().substr(logStart));
        }

        open(kTimeoutMs);
        logStart = logText().size();
        // Noise and Ack are put on the line when the frame is written, so the host meets both
        // while it waits for its answer. The lambda returns nothing because arrive() feeds the
        // line itself.
        line().setResponder([&](const Bytes &) {
            arrive(c, kAck);
            return Bytes();
        });
        EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
        EXPECT_EQ(commandFrame(kCommand), line().sent());
        EXPECT_EQ("", logText().substr(logStart));
    }
}

TEST_F(SerialPacketizerTest, StartByteWaitEndsOnTimeWhileNoiseKeepsComing)
{
    struct Case
    {
        const char *name;
        Bytes noise;
        int byteTimeMs; // how long each byte takes to arrive
        size_t polls;
    };
    // At 1 ms per byte, 3000 bytes last 3 s, far beyond the 50 ms time-out. A byte is always
    // ready, so no poll happens and the clock itself has to end the wait. The lone start byte
    // takes no time to arrive, and the silence after it is passed in five polls of 10 ms.
    const Case cases[] = {
        { "noise without a start byte", repeated({ 0x00, 0xFF, 0xA5 }, 1000), 1, 0 },
        { "start bytes only", Bytes(3000, 0x5A), 1, 0 },
        { "a lone start byte, then silence", { 0x5A }, 0, 5 },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool waitingForAck : { false, true })
        {
            SCOPED_TRACE(waitingForAck ? "waiting for an Ack" : "waiting for a frame");
            open(kTimeoutMs);
            const size_t logStart = logText().size();
            line().takeTimePerByte(clock(), std::chrono::milliseconds(c.byteTimeMs));
            const FakeClock::duration start = clock().now();
            if (waitingForAck)
            {
                line().replyTo(dataFrame({ 1 }), c.noise);
                EXPECT_EQ(kStatus_Timeout, write({ 1 }, kPacketType_Data));
            }
            else
            {
                line().feed(c.noise);
                EXPECT_EQ(kStatus_Timeout, read(kPacketType_Command));
            }
            // The wait ends exactly on the time-out: the byte or poll that reaches 50 ms is the
            // last one.
            EXPECT_EQ(std::chrono::milliseconds(static_cast<int>(kTimeoutMs)), clock().now() - start);
            EXPECT_EQ(std::vector<uint32_t>(c.polls, 10), pauses());
            EXPECT_EQ("Error: read_start_byte() timedout after 0.050 seconds\n", logText().substr(logStart));
        }
    }
}

TEST_F(SerialPacketizerTest, StrayStartBytesAmidNoiseThatKeepsComing)
{
    // 3 s of noise, a byte a millisecond, with a start byte and a byte of no framing
    // type every three bytes.
    const Bytes noise = repeated({ 0x5A, 0x00, 0x13 }, 1000);
    // One millisecond per byte, so 3000 bytes make 3000 ms.
    const auto noiseTime = std::chrono::milliseconds(noise.size());
    const auto timeout = std::chrono::milliseconds(static_cast<int>(kTimeoutMs));
    for (bool waitingForAck : { false, true })
    {
        SCOPED_TRACE(waitingForAck ? "waiting for an Ack" : "waiting for a frame");
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        line().takeTimePerByte(clock(), std::chrono::milliseconds(1));
        const FakeClock::duration start = clock().now();
        const std::string timedOut = "Error: read_start_byte() timedout after 0.050 seconds\n";
        if (waitingForAck)
        {
            // Nothing to answer: the packet time-out ends the wait while the noise goes on.
            line().replyTo(dataFrame({ 1 }), noise);
            EXPECT_EQ(kStatus_Timeout, write({ 1 }, kPacketType_Data));
            // The frame stands alone here: no Nak is sent while an Ack is awaited, and the noise
            // does not trigger a resend.
            EXPECT_EQ(dataFrame({ 1 }), line().sent());
            EXPECT_EQ(timeout, clock().now() - start);
            EXPECT_EQ(timedOut, logText().substr(logStart));
            continue;
        }
        // Each start byte with a damaged type is a frame to Nak; the drain before each
        // Nak ends after its bound while the noise keeps coming, so the search for the
        // resend begins anew every kMaxDrainMs until the noise stops, and the packet
        // time-out then ends the read.
        line().feed(noise);
        EXPECT_EQ(kStatus_Timeout, read(kPacketType_Command));
        // Dividing two durations gives a plain count rounded down, here the number of full drain
        // periods that fit into the noise.
        const size_t naks = noiseTime / std::chrono::milliseconds(SerialPacketizer::kMaxDrainMs);
        EXPECT_EQ(repeated(kNak, naks), line().sent());
        EXPECT_GE(clock().now() - start, noiseTime + timeout);
        // After the noise stops, what can remain is the end of a drain, at most one quiet time,
        // and then the full packet time-out.
        EXPECT_LE(clock().now() - start, noiseTime + timeout + std::chrono::milliseconds(SerialPacketizer::kDrainQuietMs));
        std::string expected;
        for (size_t i = 0; i < naks; ++i)
        {
            expected += "Error: damaged frame type 0x0\r\n";
        }
        EXPECT_EQ(expected + timedOut, logText().substr(logStart));
    }
}

TEST_F(SerialPacketizerTest, ReadsUseTheDefaultWaitAndNoCount)
{
    // Looking for a frame waits the peripheral's own wait; the rest of a frame begun
    // (length and CRC in one read, then the payload) waits only the pause between its bytes.
    receiveResponse();
    // One byte for the start, one for the type, four for length and CRC, then the 12 payload
    // bytes. The first two look for a frame and use the line's own wait; the last two belong to a
    // frame already begun.
    const std::vector<uint32_t> frameReads = { 1, 1, 4, static_cast<uint32_t>(kResponse.size()) };
    ASSERT_EQ(frameReads.size(), line().reads().size());
    for (size_t i = 0; i < frameReads.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(frameReads[i], line().reads()[i].requested);
        EXPECT_EQ(i < 2 ? 0u : SerialPacketizer::kFrameGapMs, line().reads()[i].timeoutMs);
    }
    line().replyTo(commandFrame(kCommand), kAck);
    EXPECT_EQ(kStatus_Success, write(kCommand, kPacketType_Command));
    // Without this check the loop below could run over nothing and pass.
    ASSERT_GT(line().reads().size(), frameReads.size());
    for (size_t i = frameReads.size(); i < line().reads().size(); ++i)
    {
        EXPECT_EQ(0u, line().reads()[i].timeoutMs) << "waiting for the Ack";
    }
    for (const ScriptedPeripheral::ReadCall &call : line().reads())
    {
        EXPECT_FALSE(call.countWanted);
    }
}

// Counts the packetizer's clock reads, precise and coarse apart: on a real line a
// precise one is a system call in some virtual machines, and a clean exchange needs
// no more than one coarse reading per frame looked for.
class CountingClock : public FakeClock
{
public:
    // Counts and then calls the base class by name, so simulated time still moves just as in
    // FakeClock.
    duration now() override
    {
        ++m_preciseReads;
        return FakeClock::now();
    }
    duration coarseNow() override
    {
        ++m_coarseReads;
        // Calls FakeClock::now() explicitly. A plain now() would reach the override above and
        // count each coarse reading as a precise one too.
        return FakeClock::now();
    }
    int preciseReads() const { return m_preciseReads; }
    int coarseReads() const { return m_coarseReads; }

private:
    int m_preciseReads = 0;
    int m_coarseReads = 0;
};

TEST(SerialPacketizerClock, ACleanExchangeReadsOnlyTheCoarseClockOncePerFrameLookedFor)
{
    // Declared before the packetizer so that it is still alive when the packetizer is destroyed.
    CountingClock clock;
    ScriptedPeripheral *line = new ScriptedPeripheral;
    SerialPacketizer packetizer(std::unique_ptr<Peripheral>(line), 1000, clock);
    // The Ack and the response arrive together, so neither search runs into an empty line, where
    // further clock readings would be needed.
    line->replyTo(commandFrame(kCommand), concat({ kAck, commandFrame(kResponse) }));
    ASSERT_EQ(kStatus_Success, packetizer.writePacket(kCommand.data(), 8, kPacketType_Command));
    EXPECT_EQ(1, clock.coarseReads()) << "the Ack";
    uint8_t *packet = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(kStatus_Success, packetizer.readPacket(&packet, &length, kPacketType_Command));
    EXPECT_EQ(kResponse, Bytes(packet, packet + length));
    // The counter is not reset between the calls: 1 for the Ack and 1 for the response make 2.
    EXPECT_EQ(2, clock.coarseReads()) << "the response frame";
    EXPECT_EQ(0, clock.preciseReads());
}

// The search's deadline is kept on the coarse reading: a packet time-out still ends it.
TEST(SerialPacketizerClock, TheCoarseClockBoundsTheSearchOfASilentLine)
{
    CountingClock clock;
    ScriptedPeripheral *line = new ScriptedPeripheral;
    SerialPacketizer packetizer(std::unique_ptr<Peripheral>(line), 50, clock);
    // The qualified call goes around the counting override, so the test's own look at the time
    // does not show up in preciseReads().
    const FakeClock::duration start = clock.FakeClock::now();
    uint8_t *packet = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kStatus_Timeout, packetizer.readPacket(&packet, &length, kPacketType_Command));
    EXPECT_EQ(std::chrono::milliseconds(50), clock.FakeClock::now() - start);
    EXPECT_EQ(6, clock.coarseReads()) << "the search's start, then one after each empty poll of 10 ms";
    EXPECT_EQ(0, clock.preciseReads());
}

// The real clock's coarse reading is the same time as its precise one, at most a
// tick (a few milliseconds) behind it, never ahead.
TEST(SystemClock, TheCoarseReadingTrailsThePreciseOneByLessThanATick)
{
    Clock &clock = Clock::system();
    for (int i = 0; i < 100; ++i)
    {
        // The coarse reading has to be taken first. In the other order, time passing between the
        // two calls could put the coarse value ahead of the precise one.
        const Clock::duration coarse = clock.coarseNow();
        const Clock::duration precise = clock.now();
        ASSERT_LE(coarse, precise);
        // The limit is well above a tick because any delay of the test process between the two
        // readings is included in the difference.
        ASSERT_LT(precise - coarse, std::chrono::milliseconds(50));
    }
}

TEST_F(SerialPacketizerTest, FrameBytesPausingLongerThanTheFrameGapEndTheFrameAsDamaged)
{
    // A line whose plain reads wait a second for bytes that never come, as a serial
    // line's do; each piece of the frame arrives `gap` after the one before it.
    const auto lineWait = std::chrono::milliseconds(1000);
    const auto frameGap = std::chrono::milliseconds(SerialPacketizer::kFrameGapMs);
    const auto quiet = std::chrono::milliseconds(SerialPacketizer::kDrainQuietMs);
    const Bytes good = dataFrame(sequence(8));
    // The length damaged upward, 8 -> 24: the frame's payload never comes in full.
    const Bytes longer = damagedCopy(good, [](Bytes &b) { b[2] ^= 0x10; });
    struct Case
    {
        const char *name;
        Bytes wire;
        size_t splitAt; // the bytes from here on arrive after `gap`
        std::chrono::milliseconds gap;
        bool damaged;
    };
    // The split positions fall inside the length at 3, inside the CRC at 5, and after three
    // payload bytes at 9. One millisecond under the gap the frame is still joined up and accepted.
    // One over, the read gives up first, and the late piece falls into the drain.
    const Case cases[] = {
        { "length damaged upward", longer, longer.size(), std::chrono::milliseconds(0), true },
        { "payload pausing just under the gap", good, 9, frameGap - std::chrono::milliseconds(1), false },
        { "CRC pausing just under the gap", good, 5, frameGap - std::chrono::milliseconds(1), false },
        { "payload pausing just over the gap", good, 9, frameGap + std::chrono::milliseconds(1), true },
        { "length pausing just over the gap", good, 3, frameGap + std::chrono::milliseconds(1), true },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        line().waitOnShortReads(clock(), lineWait);
        const FakeClock::duration start = clock().now();
        line().feed(Bytes(c.wire.begin(), c.wire.begin() + static_cast<long>(c.splitAt)));
        if (c.splitAt < c.wire.size())
        {
            line().feedAt(clock(), start + c.gap, Bytes(c.wire.begin() + static_cast<long>(c.splitAt), c.wire.end()));
        }
        FakeClock::duration nakAt(0);
        resendOnNak(good, nakAt);

        Bytes received;
        ASSERT_EQ(kStatus_Success, read(kPacketType_Data, &received));
        EXPECT_EQ(sequence(8), received);
        // A frame that arrives within the gap is accepted without an answer; its Ack stays
        // pending, so nothing has been sent.
        EXPECT_EQ(c.damaged ? kNak : Bytes(), line().sent());
        if (c.damaged)
        {
            // The frame ends after one gap of quiet, then the drain's quiet time: not the line's second.
            const FakeClock::duration pause = c.splitAt < c.wire.size() ? c.gap : FakeClock::duration(0);
            EXPECT_LE(nakAt - start, std::max<FakeClock::duration>(pause, frameGap) + quiet);
            // Even the shortest path needs one full gap to notice that the bytes stopped and one
            // quiet time to drain the line.
            EXPECT_GE(nakAt - start, frameGap + quiet);
        }
    }
}

// With a time-out of 0 the time is already up at the first check, so a start byte search ends
// without a single read. A write still sends its frame and then reports a time-out, even with an
// Ack waiting.
TEST_F(SerialPacketizerTest, ZeroTimeoutEndsEveryWaitAtOnce)
{
    open(0);
    EXPECT_EQ(kStatus_Timeout, read(kPacketType_Command));
    EXPECT_TRUE(line().reads().empty());
    EXPECT_EQ("Error: read_start_byte() timedout after 0.000 seconds\n", logText());

    line().feed(kAck); // waiting, but never looked at
    EXPECT_EQ(kStatus_Timeout, write(kCommand, kPacketType_Command));
    EXPECT_EQ(commandFrame(kCommand), line().sent());
    EXPECT_EQ(kAck.size(), line().pendingIncoming());
}

TEST_F(SerialPacketizerTest, StartByteWaitEndsWhenThePacketTimeHasPassedOnTheClock)
{
    struct Case
    {
        uint32_t timeoutMs;
        uint32_t readWaitMs; // how long each empty read of the line takes
        size_t polls;
        const char *report;
    };
    // Time is checked after each whole round, so the wait may overrun. With 55 ms, five polls make
    // 50 and the sixth makes 60. A line that waits 100 ms per empty read takes 110 ms a round:
    // three rounds are 330 ms for a limit of 250, and 46 rounds are 5060 ms for a limit of 5000,
    // as 45 reach just 4950.
    const Case cases[] = {
        { 50, 0, 5, "Error: read_start_byte() timedout after 0.050 seconds\n" },
        { 55, 0, 6, "Error: read_start_byte() timedout after 0.060 seconds\n" },
        { 10, 0, 1, "Error: read_start_byte() timedout after 0.010 seconds\n" },
        // A line that waits a tenth of a second per empty read: its waits count too.
        { 250, 100, 3, "Error: read_start_byte() timedout after 0.330 seconds\n" },
        { 5000, 100, 46, "Error: read_start_byte() timedout after 5.060 seconds\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.timeoutMs);
        open(c.timeoutMs);
        const size_t logStart = logText().size();
        line().waitOnShortReads(clock(), std::chrono::milliseconds(c.readWaitMs));
        EXPECT_EQ(kStatus_Timeout, read(kPacketType_Command));
        EXPECT_EQ(c.polls, line().reads().size());
        EXPECT_EQ(std::vector<uint32_t>(c.polls, 10), pauses());
        EXPECT_EQ(c.report, logText().substr(logStart));
    }
}

// An error from the line is not treated as silence: there is one read, no further poll and no
// time-out message, and the status goes to the caller as it is.
TEST_F(SerialPacketizerTest, ReadFailureOfThePeripheralIsReturnedAtOnce)
{
    line().failReads(kStatus_Fail);
    EXPECT_EQ(kStatus_Fail, read(kPacketType_Command));
    EXPECT_EQ(1u, line().reads().size());
    EXPECT_EQ("", logText());
}

// Both output pointers are checked before the line is touched, so a refused call consumes no
// bytes.
TEST_F(SerialPacketizerTest, InvalidReadArgumentsAreRefused)
{
    uint8_t *packet = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kStatus_InvalidArgument, packetizer().readPacket(nullptr, &length, kPacketType_Command));
    EXPECT_EQ(kStatus_InvalidArgument, packetizer().readPacket(&packet, nullptr, kPacketType_Command));
    EXPECT_TRUE(line().reads().empty());
    EXPECT_EQ("Error: invalid packet\r\nError: invalid packet\r\n", logText());
}

// --- aborting

TEST_F(SerialPacketizerTest, AbortTurnsThePendingAckIntoAckAbort)
{
    receiveResponse();
    // The AckAbort takes the place of the Ack owed for the response. It goes out ahead of the next
    // frame and is followed by the same 100 ms pause.
    packetizer().abortPacket();
    line().replyTo(dataFrame({ 1 }), kAck);
    EXPECT_EQ(kStatus_Success, write({ 1 }, kPacketType_Data));
    EXPECT_EQ(concat({ kAckAbort, dataFrame({ 1 }) }), line().sent());
    EXPECT_EQ(std::vector<uint32_t>({ 100 }), longPauses());

    EXPECT_EQ(kStatus_Success, packetizer().finalize());
    EXPECT_EQ(concat({ kAckAbort, dataFrame({ 1 }) }), line().sent()) << "sent once only";
}

// abortPacket() changes an Ack that is still owed and does not create one. Without a debt the
// following finalize() sends nothing, so an abort that comes too late leaves the line as it was.
TEST_F(SerialPacketizerTest, AbortWithoutAPendingAckDoesNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(SerialPacketizerTest &)> before;
        Bytes sentBefore;
    };
    const Case cases[] = {
        { "fresh packetizer", [](SerialPacketizerTest &) {}, {} },
        { "Ack already sent",
          [](SerialPacketizerTest &t) {
              t.receiveResponse();
              EXPECT_EQ(kStatus_Success, t.packetizer().finalize());
          },
          kAck },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        c.before(*this);
        packetizer().abortPacket();
        EXPECT_EQ(kStatus_Success, packetizer().finalize());
        EXPECT_EQ(c.sentBefore, line().sent());
    }
}

// --- ping

TEST_F(SerialPacketizerTest, SilentTargetGetsRetriesPlusOnePings)
{
    struct Case
    {
        int retries;
        size_t pings;
    };
    // Retries come on top of the first ping, so 2 retries mean 3 pings. A negative count behaves
    // like 0, and one ping is still sent.
    const Case cases[] = { { 0, 1 }, { 2, 3 }, { 3, 4 }, { -1, 1 } };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.retries);
        open(kTimeoutMs);
        EXPECT_EQ(kStatus_NoPingResponse, packetizer().ping(c.retries, 500, nullptr, 0));
        EXPECT_EQ(repeated(kPing, c.pings), line().sent());
        // Without an answer the version keeps its default value, the same as a newly made
        // StandardVersion.
        EXPECT_EQ(StandardVersion().toWord(), packetizer().getVersion().toWord());
    }
    EXPECT_EQ("", logText());
}

TEST_F(SerialPacketizerTest, PingAnsweredAtTheSecondAttempt)
{
    struct Case
    {
        const char *name;
        std::function<void(ScriptedPeripheral &)> firstAnswer;
    };
    // Three ways for the first attempt to fail, each followed by a sound reply to the second. A
    // ping that could not be written counts as an attempt too, which is why the log says 2 in each
    // case.
    const Case cases[] = {
        { "silence", [](ScriptedPeripheral &l) { l.replyTo(kPing, {}); } },
        { "a byte other than the start byte", [](ScriptedPeripheral &l) { l.replyTo(kPing, { 0xA7 }); } },
        { "a failed ping write", [](ScriptedPeripheral &l) { l.failWrite(0, kStatus_Fail); } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        c.firstAnswer(line());
        line().replyTo(kPing, { 0x5A, 0xA7, 0x00, 0x03, 0x01, 0x50, 0x05, 0x00, 0x0E, 0xBF });

        PingResponse response;
        EXPECT_EQ(kStatus_Success, packetizer().ping(2, 0, &response, 0));
        EXPECT_EQ("Ping responded in 2 attempt(s)\n"
                  "Framing protocol version = 0x50010300, options = 0x5\n",
                  logText().substr(logStart));
        // The version is sent low byte first: 00 03 01 50 reads as 0x50010300. Options 05 00 give
        // 5, and CRC 0E BF gives 0xBF0E.
        EXPECT_EQ(0x50010300u, packetizer().getVersion().toWord());
        EXPECT_EQ(5u, packetizer().getOptions());
        EXPECT_EQ(0x50010300u, response.version.toWord());
        EXPECT_EQ(5u, response.options);
        EXPECT_EQ(0xBF0Eu, response.crc16);
        EXPECT_EQ(0u, line().pendingIncoming());
        EXPECT_TRUE(line().reads()[0].countWanted) << "the ping reply is read with a count";
    }
}

TEST_F(SerialPacketizerTest, PingWaitsForTheReplyAtTheLineSpeed)
{
    struct Case
    {
        int speed;
        std::vector<uint32_t> pauses;
    };
    // The pause before the reply is read grows as the line gets slower, from 20 ms at 115200 to 29
    // ms at 9600. Speed 0 takes no pause at all.
    const Case cases[] = { { 0, {} }, { 115200, { 20 } }, { 57600, { 21 } }, { 9600, { 29 } } };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.speed);
        open(kTimeoutMs);
        line().replyTo(kPing, kTargetPingResponse);
        EXPECT_EQ(kStatus_Success, packetizer().ping(0, 0, nullptr, c.speed));
        EXPECT_EQ(c.pauses, pauses());
        EXPECT_EQ(0x4B010400u, packetizer().getVersion().toWord());
    }
}

TEST_F(SerialPacketizerTest, PingReplyFailures)
{
    Bytes badCrc = kTargetPingResponse;
    // Changes the low CRC byte from 0xBD to 0xBE, so the log shows 0x94be as received against
    // 0x94bd as computed.
    badCrc[8] ^= 0x03;
    struct Case
    {
        const char *name;
        Bytes reply;
        status_t status;
        std::string log;
    };
    const Case cases[] = {
        { "bad crc", badCrc, kStatus_InvalidCRC,
          "Ping responded in 1 attempt(s)\nError: ping crc16 failed, received 0x94be, expected 0x94bd\n" },
        { "not a ping response", { 0x5A, 0xA1, 0x00, 0x04, 0x01, 0x4B, 0x00, 0x00, 0xBD, 0x94 },
          kStatus_InvalidPacketType, "Ping responded in 1 attempt(s)\n" },
        { "start byte only", { 0x5A }, kStatus_Timeout, "Ping responded in 1 attempt(s)\n" },
        { "cut short", { 0x5A, 0xA7, 0x00, 0x04, 0x01 }, kStatus_Timeout, "Ping responded in 1 attempt(s)\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        open(kTimeoutMs);
        const size_t logStart = logText().size();
        line().replyTo(kPing, c.reply);
        PingResponse response;
        // Three retries are allowed, yet one ping goes out: once a start byte has come, the
        // attempt counts as answered, and a fault in the rest ends the call with its own status.
        EXPECT_EQ(c.status, packetizer().ping(3, 0, &response, 0));
        EXPECT_EQ(kPing, line().sent()) << "only a missing start byte is retried";
        EXPECT_EQ(c.log, logText().substr(logStart));
        // The version fields in a rejected reply must not be taken over, neither by the packetizer
        // nor by the caller's response.
        EXPECT_EQ(0u, packetizer().getVersion().toWord());
        EXPECT_EQ(0u, response.version.toWord());
    }
}

// --- the rest of the interface

TEST_F(SerialPacketizerTest, PeripheralIsRevealedOnlyForCan)
{
    EXPECT_EQ(nullptr, packetizer().getPeripheral()) << "a serial line stays hidden";
    EXPECT_EQ(32u, packetizer().getMaxPacketSize());

    testsupport::FakeCanBus bus;
    CANPeripheral *can = new CANPeripheral(bus, "vcan0", 100, 5);
    SerialPacketizer overCan(can, kTimeoutMs, clock());
    EXPECT_EQ(can, overCan.getPeripheral());

    // Handed over as any transport, a CAN peripheral is still one.
    CANPeripheral *anyCan = new CANPeripheral(bus, "vcan0", 100, 5);
    // Here the argument is typed as a plain Peripheral, so the packetizer has to recognise CAN by
    // the object itself and not by the constructor that was called.
    SerialPacketizer overAnyCan(std::unique_ptr<Peripheral>(anyCan), kTimeoutMs, clock());
    EXPECT_EQ(anyCan, overAnyCan.getPeripheral());
}
} // namespace
