// The simulated bus-bridge adapter: its serial command protocol byte for byte,
// the relaying of transfers to and from the target, its faults, and a target
// served through it.
#include "BridgeAdapter.h"
#include "BridgeLink.h"
#include "TargetRig.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

using namespace simtarget;
using namespace simtarget_test;

namespace
{
// Checks the adapter at two levels. In AdapterTest the test hands host bytes to the adapter, lets
// it process them, and stands in for the target by pushing and pulling bytes on the other side. In
// BridgedTarget a BridgeLink sits between an in-memory host line and the framing engine, so the
// same kind of host bytes reach a command server and a target model. Replies and log lines are
// checked together, which is why both fixtures start keeping lines before anything is sent. Faults
// are switched on by editing the settings object before the bytes they are meant to affect.
const Bytes kReset{0x00};
const Bytes kEnterSpi{0x01};
const Bytes kEnterI2c{0x02};
const Bytes kEnterCan{0x07};
const Bytes kOk{BridgeAdapter::kStatusOk};
const Bytes kFailed{BridgeAdapter::kStatusFailed};

// The length comes from the terminating zero, which is itself left out, so text("CAN1") is four
// bytes and two replies can be joined without a gap.
Bytes text(const char *reply)
{
    return Bytes(reply, reply + std::string(reply).size());
}

// A transfer header: command, write count and read count, little-endian.
Bytes header(uint8_t command, uint16_t writeCount, uint16_t readCount)
{
    // The narrowing cast keeps the low byte and the shift brings down the high one: header(0x04,
    // 4096, 0) gives 04 00 10 00 00.
    return {command, static_cast<uint8_t>(writeCount), static_cast<uint8_t>(writeCount >> 8),
            static_cast<uint8_t>(readCount), static_cast<uint8_t>(readCount >> 8)};
}

// Pairs the command that enters a mode with the transfer command valid there. The transfer byte
// differs from mode to mode, so a test that runs in several modes has to take both from here.
struct Mode
{
    const char *name;
    Bytes entry;
    uint8_t transfer;
};
const Mode kSpi{"spi", kEnterSpi, 0x04};
const Mode kI2c{"i2c", kEnterI2c, 0x08};
const Mode kCan{"can", kEnterCan, 0x03};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Mode;
// failures then show the name instead of a dump of the object.
void PrintTo(const Mode &mode, std::ostream *os)
{
    *os << mode.name;
}

// The adapter alone: the test plays both the host and the target.
class AdapterTest : public ::testing::Test
{
protected:
    // Done in the constructor so that the events of a test's first command are already there for
    // logged() to find.
    AdapterTest() { m_log.keepLines(); }

    // Sends the host's bytes and returns everything the adapter answered.
    Bytes send(const Bytes &bytes)
    {
        // Handing bytes over and running commands are two steps. Sending an empty vector therefore
        // still gives process() a chance to go on with a command that was held back earlier.
        m_adapter.receive(bytes.data(), bytes.size());
        Bytes reply;
        m_adapter.process(reply);
        return reply;
    }
    // Enters `mode` and drops its reply.
    void enter(const Bytes &entry) { ASSERT_EQ(send(concat({kReset, entry})).size(), 9u); }
    // Takes the bytes out of the adapter, which also lets a held-back command run at the next
    // send(). The buffer is larger than the 4096 bytes a single write may carry, so one call gets
    // a whole write; it is then cut to the count returned.
    Bytes targetReceived()
    {
        Bytes bytes(8192);
        bytes.resize(m_adapter.takeForTarget(bytes.data(), bytes.size()));
        return bytes;
    }
    // Successive calls append to one queue, whose bytes stay there until a read takes them or a
    // reset drops them.
    void targetSends(const Bytes &bytes) { m_adapter.fromTarget(bytes.data(), bytes.size()); }
    // The whole line must match, so an expected event has to spell out its values as well.
    bool logged(const std::string &line) const
    {
        const auto &lines = m_log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t countLogged(const std::string &prefix) const
    {
        size_t count = 0;
        for (const std::string &line : m_log.lines())
        {
            // The comparison is true only when the line starts with the prefix; a shorter line
            // compares unequal. The result adds 1 or 0 to the count.
            count += line.compare(0, prefix.size(), prefix) == 0;
        }
        return count;
    }

    // Members are built in the order they are declared, so the settings and the log must stand
    // before the adapter that is given both. Tests change the settings after that point and count
    // on the adapter seeing the change.
    AdapterSettings m_settings;
    EventLog m_log;
    BridgeAdapter m_adapter{m_log, m_settings};
};

TEST_F(AdapterTest, ModeEntriesAnswerTheirNamesAndResetAnswersFromEveryMode)
{
    EXPECT_EQ(send(kReset), text("BBIO1"));
    EXPECT_EQ(m_adapter.mode(), AdapterMode::BitBang);
    const struct
    {
        Bytes entry;
        const char *reply;
        AdapterMode mode;
        const char *event;
    } cases[] = {
        {kEnterSpi, "SPI1", AdapterMode::Spi, "adapter mode=spi"},
        {kEnterI2c, "I2C1", AdapterMode::I2c, "adapter mode=i2c"},
        {kEnterCan, "CAN1", AdapterMode::Can, "adapter mode=can"},
    };
    // Each pass starts and ends in bit-bang mode, so no case depends on the one before it.
    for (const auto &c : cases)
    {
        EXPECT_EQ(send(c.entry), text(c.reply)) << c.reply;
        EXPECT_EQ(m_adapter.mode(), c.mode) << c.reply;
        EXPECT_TRUE(logged(c.event)) << c.event;
        // Mode entries are bit-bang commands: from a transfer mode only the reset leads back.
        EXPECT_EQ(send(c.entry), kFailed) << c.reply;
        EXPECT_EQ(send(kReset), text("BBIO1")) << c.reply;
        EXPECT_EQ(m_adapter.mode(), AdapterMode::BitBang) << c.reply;
    }
}

TEST_F(AdapterTest, ParameterCommandsAnswerOkAndRecordTheirValues)
{
    // A reset right behind each command shows that exactly the command's bytes were taken.
    const struct
    {
        Bytes entry; // empty: stay in bit-bang mode
        // The mode decides what a command byte means and how many bytes follow it: 0x40 takes
        // three in bit-bang mode and four in CAN mode, and 0x20 sets a clock in one and an
        // identifier in the other.
        Bytes command;
        // The logged values show how parameters are put together: E8 03 00 00 is 0x000003E8, so
        // 1000 kHz, and 90 01 00 00 is 400. In the SPI configuration byte, bits 1 and 2 carry
        // polarity and phase, both set in 0x86, and bit 0 selects lsb first, set in 0x81.
        const char *event;
    } cases[] = {
        {{}, {0x40, 'A', 16, 3}, "adapter gpio-config port=A pin=16 mux=3"},
        {{}, {0x80, 'B', 4, 1}, "adapter gpio-set port=B pin=4 level=1"},
        {{}, {0x20, 48, 0, 0, 0}, "adapter fpga-clock mhz=48"},
        {{}, {0x0F}, "adapter hardware-reset"},
        {kEnterSpi, {0x60, 0xE8, 0x03, 0x00, 0x00}, "adapter spi-speed khz=1000"},
        {kEnterSpi, {0x86}, "adapter spi-config=0x86 polarity=1 phase=1 direction=msb"},
        {kEnterSpi, {0x81}, "adapter spi-config=0x81 polarity=0 phase=0 direction=lsb"},
        {kEnterSpi, {0x0F}, "adapter hardware-reset"},
        {kEnterI2c, {0x70, 0x10}, "adapter i2c-address=0x10"},
        {kEnterI2c, {0x60, 0x90, 0x01, 0x00, 0x00}, "adapter i2c-speed khz=400"},
        {kEnterCan, {0x40, 0x04, 0x00, 0x00, 0x00}, "adapter can-speed=4"},
        {kEnterCan, {0x30, 0x21, 0x03, 0x00, 0x00}, "adapter can-txid=0x321"},
        {kEnterCan, {0x20, 0x23, 0x01, 0x00, 0x00}, "adapter can-rxid=0x123"},
        {kEnterCan, {0x20, 0xFF, 0xFF, 0xFF, 0x1F}, "adapter can-rxid=0x1fffffff"},
    };
    for (const auto &c : cases)
    {
        // The cases without an entry rely on the adapter already being in bit-bang mode: a new one
        // starts there, and each case ends with a reset.
        if (!c.entry.empty())
        {
            enter(c.entry);
        }
        EXPECT_EQ(send(concat({c.command, kReset})), concat({kOk, text("BBIO1")})) << c.event;
        EXPECT_TRUE(logged(c.event)) << c.event;
    }
}

TEST_F(AdapterTest, CommandsArrivingByteByByteAreAnsweredOnceWhole)
{
    enter(kEnterCan);
    Bytes txid{0x30, 0x21, 0x03, 0x00, 0x00};
    // Stops one byte short of the end. An unfinished command gets no reply at all, not a failure,
    // so the host can pause inside it.
    for (size_t i = 0; i + 1 < txid.size(); ++i)
    {
        EXPECT_TRUE(send({txid[i]}).empty()) << i;
    }
    EXPECT_EQ(send({txid.back()}), kOk);
    EXPECT_TRUE(logged("adapter can-txid=0x321"));

    // A write comes as its header and then its data, as a host writes them.
    Bytes write = concat({header(0x03, 3, 0), {0x5A, 0xA1, 0x77}});
    // The five header bytes and three data bytes form one command, so the single status comes
    // after the eighth byte and not after the header.
    for (size_t i = 0; i + 1 < write.size(); ++i)
    {
        EXPECT_TRUE(send({write[i]}).empty()) << i;
    }
    EXPECT_EQ(send({write.back()}), kOk);
    EXPECT_EQ(targetReceived(), (Bytes{0x5A, 0xA1, 0x77}));
}

TEST_F(AdapterTest, UnknownCommandsAreRefusedWithoutDisturbingTheNext)
{
    // 0x60 sets a speed in SPI and I2C mode only; 0x04 transfers only in SPI mode.
    EXPECT_EQ(send({0x60}), kFailed);
    EXPECT_TRUE(logged("adapter unknown-command mode=bitbang byte=0x60"));
    enter(kEnterCan);
    // Just the unknown byte itself is dropped. If 0x04 were taken as a transfer header here, the
    // reset behind it would disappear into the write count and BBIO1 would be missing.
    EXPECT_EQ(send(concat({{0x04}, kReset})), concat({kFailed, text("BBIO1")}));
    EXPECT_TRUE(logged("adapter unknown-command mode=can byte=0x4"));
}

// Adds the mode as a parameter to the plain fixture, so each TEST_P below runs once for SPI, I2C
// and CAN, with a new adapter each time.
class AdapterTransferTest : public AdapterTest, public ::testing::WithParamInterface<Mode>
{
};

TEST_P(AdapterTransferTest, WriteRelaysExactlyItsBytesToTheTarget)
{
    const Mode &mode = GetParam();
    enter(mode.entry);
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i)
    {
        // As 13 is odd, the pattern runs through all 256 byte values before it repeats (5, 18, 31
        // and so on, with 252 followed by 9). A lost or swapped byte shows, and so does a data
        // byte mistaken for a command.
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    // 4096 is the largest count accepted; the test of the limit uses one more.
    EXPECT_EQ(send(concat({header(mode.transfer, 4096, 0), data})), kOk);
    EXPECT_EQ(targetReceived(), data);
    EXPECT_TRUE(logged(std::string("adapter write mode=") + mode.name + " len=4096"));
}

TEST_P(AdapterTransferTest, ReadAnswersStatusThenExactlyTheCountInTheOrderSent)
{
    const Mode &mode = GetParam();
    enter(mode.entry);
    // Two pushes, then reads of one and four bytes that cut across them: the second read takes A1
    // from the first push and the rest from the second. Reads see a stream without packet borders.
    targetSends({0x5A, 0xA1});
    targetSends({0x5A, 0xA4, 0x0C});
    EXPECT_EQ(send(header(mode.transfer, 0, 1)), (Bytes{0x01, 0x5A}));
    EXPECT_EQ(send(header(mode.transfer, 0, 4)), (Bytes{0x01, 0xA1, 0x5A, 0xA4, 0x0C}));
    EXPECT_EQ(m_adapter.queuedFromTarget(), 0u);
    EXPECT_TRUE(logged(std::string("adapter read mode=") + mode.name + " len=4 from-target=4"));
}

TEST_P(AdapterTransferTest, CountsAboveTheLimitFailAndMoveNothing)
{
    const Mode &mode = GetParam();
    enter(mode.entry);
    targetSends({0x5A});
    // The refused write must still swallow its 4097 data bytes. Otherwise each 0x5A would be
    // answered as a command of its own and the reply would hold more than one failure before
    // BBIO1.
    EXPECT_EQ(send(concat({header(mode.transfer, 4097, 0), Bytes(4097, 0x5A), kReset})),
              concat({kFailed, text("BBIO1")}));
    EXPECT_FALSE(m_adapter.hasBytesForTarget());
    enter(mode.entry);
    // The resets in between dropped the first 0x5A, so the single byte counted at the end is this
    // one, left in place by the refused read.
    targetSends({0x5A});
    EXPECT_EQ(send(header(mode.transfer, 0, 4097)), kFailed);
    EXPECT_EQ(m_adapter.queuedFromTarget(), 1u);
}

TEST_P(AdapterTransferTest, ShortReadsFromTheNthReadWithholdTheirLastByteForTheNext)
{
    const Mode &mode = GetParam();
    // Reads count from 1, so the first is complete and returns 11. The second asks for three
    // bytes, sends 22 33 and keeps 44; the third asks for two, sends 44 and keeps 55, the one byte
    // still queued at the end.
    m_settings.shortReadFrom = 2;
    enter(mode.entry);
    targetSends({0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(send(header(mode.transfer, 0, 1)), (Bytes{0x01, 0x11}));
    EXPECT_EQ(send(header(mode.transfer, 0, 3)), (Bytes{0x01, 0x22, 0x33}));
    EXPECT_EQ(send(header(mode.transfer, 0, 2)), (Bytes{0x01, 0x44}));
    EXPECT_TRUE(logged("adapter fault short-read len=3 sent=2"));
    EXPECT_EQ(m_adapter.queuedFromTarget(), 1u);
}

// GoogleTest builds test names from what this function returns, so the mode names must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, AdapterTransferTest, ::testing::Values(kSpi, kI2c, kCan),
                         [](const ::testing::TestParamInfo<Mode> &info) { return std::string(info.param.name); });

TEST_F(AdapterTest, SpiAndI2cReadsClockOutFillerWhenTheTargetHasNothingMore)
{
    for (const Mode &mode : {kSpi, kI2c})
    {
        enter(mode.entry);
        targetSends({0x5A, 0xA1});
        // The status stays good although three of the five bytes are filler, so the host can't
        // tell them from real zeros. The log can: from-target counts just what the target
        // supplied.
        EXPECT_EQ(send(header(mode.transfer, 0, 5)), (Bytes{0x01, 0x5A, 0xA1, 0x00, 0x00, 0x00})) << mode.name;
        EXPECT_EQ(send(header(mode.transfer, 0, 1)), (Bytes{0x01, 0x00})) << mode.name;
        EXPECT_TRUE(logged(std::string("adapter read mode=") + mode.name + " len=1 from-target=0")) << mode.name;
    }
}

TEST_F(AdapterTest, CanReadOfMoreThanTheTargetSentFailsAndKeepsWhatItSent)
{
    enter(kEnterCan);
    EXPECT_EQ(send(header(0x03, 0, 1)), kFailed);
    targetSends({0x5A, 0xA1});
    // A CAN read is all or nothing: the reply is the failure status alone, without the two bytes
    // at hand. The read of exactly two further down proves that they stayed queued.
    EXPECT_EQ(send(header(0x03, 0, 3)), kFailed);
    EXPECT_TRUE(logged("adapter read-failed mode=can len=3 queued=2"));
    EXPECT_EQ(send(header(0x03, 0, 2)), (Bytes{0x01, 0x5A, 0xA1}));
}

TEST_F(AdapterTest, NextCommandWaitsUntilTheTargetTookWhatWasWritten)
{
    enter(kSpi.entry);
    // Ping and the read of its answer in one go: the read must not run before the target.
    EXPECT_EQ(send(concat({header(0x04, 2, 0), {0x5A, 0xA6}, header(0x04, 0, 2)})), kOk);
    EXPECT_EQ(targetReceived(), (Bytes{0x5A, 0xA6}));
    targetSends({0x5A, 0xA7});
    EXPECT_EQ(send({}), (Bytes{0x01, 0x5A, 0xA7}));
}

TEST_F(AdapterTest, ResetDropsWhatNoReadTook)
{
    enter(kSpi.entry);
    targetSends({0x5A, 0xA1, 0x5A});
    EXPECT_EQ(send(concat({kReset, kEnterSpi})), text("BBIO1SPI1"));
    EXPECT_TRUE(logged("adapter reset dropped=3"));
    // The mode was entered anew after the reset, so filler here means the old bytes are really
    // gone and can't be mistaken for the answer to a later command.
    EXPECT_EQ(send(header(0x04, 0, 2)), (Bytes{0x01, 0x00, 0x00}));
}

TEST_F(AdapterTest, WrongModeReplyLeavesTheModeAsItWas)
{
    // The key is the mode being entered, so the entry under BitBang spoils the reply to a reset.
    // enter() can't be used in this test, as it expects the nine bytes of two proper replies.
    m_settings.modeReplies[AdapterMode::Spi] = "SPI0";
    m_settings.modeReplies[AdapterMode::BitBang] = "BBI";
    EXPECT_EQ(send(kEnterSpi), text("SPI0"));
    EXPECT_EQ(m_adapter.mode(), AdapterMode::BitBang);
    EXPECT_TRUE(logged("adapter fault wrong-mode-reply mode=spi"));
    EXPECT_EQ(send(kEnterCan), text("CAN1"));
    EXPECT_EQ(send(kReset), text("BBI"));
    EXPECT_EQ(m_adapter.mode(), AdapterMode::Can);
    EXPECT_TRUE(logged("adapter fault wrong-mode-reply mode=bitbang"));
}

TEST_F(AdapterTest, BadStatusAnswersEveryCommandWithThatByteAndTheValueIsStillRecorded)
{
    // The key is the command byte without regard to the mode, so 0x20 hits both the CAN identifier
    // and the bit-bang clock. The SPI configuration is looked up as 0x80 with its option bits
    // removed, which is how 0x83 gets 0x7E.
    m_settings.badStatus[0x20] = 0x00;
    m_settings.badStatus[0x80] = 0x7E;
    enter(kEnterCan);
    EXPECT_EQ(send({0x20, 0x23, 0x01, 0x00, 0x00}), kFailed);
    EXPECT_TRUE(logged("adapter can-rxid=0x123"));
    EXPECT_TRUE(logged("adapter fault bad-status command=0x20 status=0x0"));
    EXPECT_EQ(send({0x30, 0x21, 0x03, 0x00, 0x00}), kOk);
    // The same byte in bit-bang mode, and the SPI configuration whatever bits it carries.
    EXPECT_EQ(send(concat({kReset, {0x20, 48, 0, 0, 0}})), concat({text("BBIO1"), kFailed}));
    enter(kEnterSpi);
    EXPECT_EQ(send({0x83}), (Bytes{0x7E}));
    EXPECT_EQ(send({0x60, 100, 0, 0, 0}), kOk);
}

TEST_F(AdapterTest, BadTransferStatusMovesNothing)
{
    m_settings.badStatus[0x04] = 0x02;
    enter(kEnterSpi);
    // A single status byte shows that the two data bytes were consumed with their header, although
    // they go nowhere.
    EXPECT_EQ(send(concat({header(0x04, 2, 0), {0x5A, 0xA6}})), (Bytes{0x02}));
    EXPECT_FALSE(m_adapter.hasBytesForTarget());
    targetSends({0x5A});
    EXPECT_EQ(send(header(0x04, 0, 1)), (Bytes{0x02}));
    EXPECT_EQ(m_adapter.queuedFromTarget(), 1u);
}

TEST_F(AdapterTest, SilenceFromTheNthExchangeAnswersAndRelaysNothing)
{
    m_settings.silentFrom = 4; // reset, SPI, speed answered; the first transfer is not
    EXPECT_EQ(send(concat({kReset, kEnterSpi, {0x60, 100, 0, 0, 0}})), concat({text("BBIO1SPI1"), kOk}));
    targetSends({0x5A});
    EXPECT_TRUE(send(concat({header(0x04, 2, 0), {0x5A, 0xA6}})).empty());
    EXPECT_FALSE(m_adapter.hasBytesForTarget());
    EXPECT_TRUE(send(header(0x04, 0, 1)).empty());
    EXPECT_TRUE(send(kReset).empty());
    // Three exchanges go unanswered, the reset among them, but the event is logged just once,
    // where the silence begins.
    EXPECT_EQ(countLogged("adapter fault silent"), 1u);
    EXPECT_TRUE(logged("adapter fault silent exchange=4"));
}

// A whole target behind the adapter, the host played by the test.
class BridgedTarget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log.keepLines();
        // Built from the bottom up, since each part takes references to those before it. The ping
        // version and options are passed here, so a test that wants others would have to set them
        // before SetUp runs.
        m_model = std::make_unique<TargetModel>(m_settings, m_state.path());
        m_bridge = std::make_unique<BridgeLink>(m_host, m_log, m_adapter);
        m_framing = std::make_unique<FramingEngine>(*m_bridge, m_log, m_faults, m_settings.pingVersion,
                                                    m_settings.pingOptions);
        m_server = std::make_unique<CommandServer>(*m_framing, *m_model, m_log, m_faults);
    }
    // Queues the host's adapter commands, serves until they are used up, and returns
    // what the adapter answered on the host's line.
    Bytes exchange(const Bytes &hostBytes)
    {
        m_host.queue(hostBytes);
        // serveOnce() stands first so that it runs on each pass, even when the host queue is
        // already empty. The loop ends when it reports false and no host bytes are left.
        while (m_server->serveOnce(0) || !m_host.drained())
        {
        }
        return m_host.takeOutput();
    }

    // Members are destroyed in reverse order, so the server goes before the parts it refers to and
    // the directory outlives the model that uses it.
    TempDir m_state;
    TargetSettings m_settings;
    FaultSettings m_faults;
    AdapterSettings m_adapter;
    EventLog m_log;
    MemoryLink m_host;
    std::unique_ptr<TargetModel> m_model;
    std::unique_ptr<BridgeLink> m_bridge;
    std::unique_ptr<FramingEngine> m_framing;
    std::unique_ptr<CommandServer> m_server;
};

TEST_F(BridgedTarget, PingAndGetPropertyOverI2cAreAnsweredAsOnAPlainLine)
{
    Bytes ping = concat({header(0x08, 2, 0), kPing, header(0x08, 0, 10)});
    EXPECT_EQ(exchange(concat({kReset, kEnterI2c, {0x70, 0x10}, ping})),
              concat({text("BBIO1I2C1"), kOk, kOk, {0x01}, pingResponseBytes(m_settings.pingVersion, 0)}));

    Bytes command = commandFrame(kCommandTag_GetProperty, {kProperty_CurrentVersion, 0});
    // The Ack (2 bytes), then the 18-byte response frame, then the host's Ack of it.
    Bytes reply = exchange(concat({header(0x08, static_cast<uint16_t>(command.size()), 0), command,
                                   header(0x08, 0, 2), header(0x08, 0, 18), header(0x08, 2, 0), kAck}));
    // One status for the command write, a status and two Ack bytes, a status and the 18-byte
    // frame, and one status for writing the host's Ack: 24 bytes.
    ASSERT_EQ(reply.size(), 1u + 3u + 19u + 1u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), concat({kOk, {0x01}, kAck}));
    // Offset 4 holds the status of the second read, so the frame starts at 5; the last byte is the
    // status of the Ack write and is left out too.
    std::vector<WireItem> items = parseWire(Bytes(reply.begin() + 5, reply.end() - 1));
    EXPECT_EQ(describe(items), (std::vector<std::string>{"a7/0/4b020100"}));
    EXPECT_EQ(reply.back(), BridgeAdapter::kStatusOk);
    EXPECT_TRUE(std::find(m_log.lines().begin(), m_log.lines().end(), "ack-received") != m_log.lines().end());
}

TEST_F(BridgedTarget, SilentTargetFaultStillHoldsBehindTheAdapter)
{
    // The framing engine exists already at this point, so the fault works because it is looked up
    // when the target is about to answer.
    m_faults.silent = true;
    Bytes reply = exchange(concat({kReset, kEnterSpi, header(0x04, 2, 0), kPing, header(0x04, 0, 1)}));
    EXPECT_EQ(reply, concat({text("BBIO1SPI1"), kOk, {0x01, BridgeAdapter::kFiller}}));
    // The logged ping shows that the bytes did get through the adapter and that the target held
    // back its answer, which the SPI read then fills up.
    EXPECT_TRUE(std::find(m_log.lines().begin(), m_log.lines().end(), "ping") != m_log.lines().end());
}
} // namespace
