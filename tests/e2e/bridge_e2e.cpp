// navrix through the simulated bus-bridge adapter to the simulated target, over
// SPI, I2C and CAN: commands and a memory round trip, the set-up the adapter
// sees, every set-up failure it can answer with, and a silent target, a silent
// adapter and short reads, which must end the run rather than hang it.
#include <gtest/gtest.h>

#include <json/json.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
using Words = std::vector<std::string>;

// Compared as the exact start of standard output, so a lost, doubled or reordered set-up line
// fails the test. Runs that enter bit-bang mode twice expect this text twice in a row.
const std::string kSetUp = "Entering bit bang mode...\nEntered BB mode\n";
// Has no newline and is only searched for, because the transport's own error lines can stand
// around it in the output.
const std::string kPingFailure = "Error: Initial ping failure: No response received for ping command.";
// Generous: a silent adapter costs the host a few seconds of polling per exchange.
const int kRunBoundMs = 120000;

// One row of the parameter list for BridgeBusTest. The option is the bare bus name, so navrix
// fills in its own defaults, and setUpEvents pins those defaults as they arrive at the adapter.
struct Bus
{
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char *name;
    const char *option; // the -b value
    // What the adapter records of the set-up with the defaults of -b.
    std::vector<std::string> setUpEvents;
};

// The configuration byte is 0x80 plus polarity in bit 2, phase in bit 1 and lsb-first in bit 0.
// Here 0x80 + 4 + 2 + 0 gives 0x86.
const Bus kSpi{"Spi", "spi", {"adapter mode=spi", "adapter spi-speed khz=100",
                              "adapter spi-config=0x86 polarity=1 phase=1 direction=msb"}};
// The address is hexadecimal both on the command line and in messages, while the speed is decimal
// kHz.
const Bus kI2c{"I2c", "i2c", {"adapter mode=i2c", "adapter i2c-address=0x10", "adapter i2c-speed khz=100"}};
// The two default identifiers differ, so sending them in swapped order would show up in the
// events.
const Bus kCan{"Can", "can", {"adapter mode=can", "adapter can-speed=4", "adapter can-txid=0x321",
                              "adapter can-rxid=0x123"}};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Bus.
// Without it a failure message would show the parameter as raw bytes.
void PrintTo(const Bus &bus, std::ostream *os)
{
    *os << bus.name;
}

// Matches whole lines only: in "ping\nreset\nping\n" the line "ping" counts 2, while a line such
// as "ping again" would add nothing. A last line without a newline still counts.
size_t countLines(const std::string &text, const std::string &line)
{
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string each; std::getline(lines, each);)
    {
        // The comparison adds 1 or 0. getline drops the newline, so the expected line must be
        // passed without one.
        count += each == line;
    }
    return count;
}

// GoogleTest builds a new fixture for each test, so directory, target and event log are not shared
// between tests.
class BridgeTest : public ::testing::Test
{
protected:
    // Must be called before navrix() or expectEvents(), since both use m_target. It returns void
    // because ASSERT_TRUE contains a plain return. The faults are passed on as simulator options
    // after --adapter.
    void startAdapter(const Words &faults = {})
    {
        Words args{"--adapter"};
        args.insert(args.end(), faults.begin(), faults.end());
        // Each call uses the same state path inside the test's directory, also when one test
        // starts several adapters in turn.
        m_target.reset(new SimTarget(SIMTARGET_BIN, m_dir.file("state")));
        ASSERT_TRUE(m_target->start(args));
    }

    // navrix -p <adapter>,115200 -b <bus> <options> -- <command>
    ProcessResult navrix(const std::string &bus, const Words &command, const Words &options = {})
    {
        Words all{"-b", bus};
        all.insert(all.end(), options.begin(), options.end());
        // The run's working directory is the temporary one, so tests can pass bare file names such
        // as image.bin.
        ProcessResult r = runNavrix(m_target->port(), all, command, kRunBoundMs, m_dir.path());
        // An EXPECT is used because ASSERT macros do not compile in a function that returns a
        // value. The output so far is shown to tell where the run got stuck.
        EXPECT_FALSE(r.timedOut) << "-b " << bus << " did not end:\n" << r.out;
        return r;
    }

    // Each line must occur exactly once, so a repeated set-up step fails just as a missing one
    // does. The order of the lines is not checked. The log covers the target's whole life, so a
    // test with several runs would count the lines of all of them.
    void expectEvents(const std::vector<std::string> &lines)
    {
        std::string events = m_target->events();
        for (const std::string &line : lines)
        {
            EXPECT_EQ(1u, countLines(events, line)) << "expected once: " << line << "\nin:\n" << events;
        }
    }

    TempDir m_dir;
    // Declared after m_dir, so it is destroyed first, while the directory with its state still
    // exists.
    std::unique_ptr<SimTarget> m_target;
};

class BridgeBusTest : public BridgeTest, public ::testing::WithParamInterface<Bus>
{
};

// Checks the same exchange from both ends: the exact text navrix prints, and what adapter and
// target recorded. The text after the set-up must be the same on each bus.
TEST_P(BridgeBusTest, PingAndGetPropertyThroughTheAdapter)
{
    const Bus &bus = GetParam();
    startAdapter();
    ProcessResult r = navrix(bus.option, {"get-property", "1"});
    // The version word decodes byte by byte: 0x4b is the letter K, then 2, 1 and 0, which gives
    // K2.1.0.
    EXPECT_EQ(kSetUp +
                  "Ping responded in 1 attempt(s)\n"
                  "Inject command 'get-property'\n"
                  "Response status = 0 (0x0) Success.\n"
                  "Response word 1 = 1258422528 (0x4b020100)\n"
                  "Current Version = K2.1.0\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.exitStatus);
    expectEvents(bus.setUpEvents);
    // The response tag is the command tag plus 0xa0, so 0x7 is answered by 0xa7. The second
    // parameter is 0 because no memory id was typed. As each line may occur only once, a command
    // that was sent again would fail here.
    expectEvents({"adapter reset", "ping", "command tag=0x7 flags=0x0 params=0x1,0x0",
                  "response tag=0xa7 status=0 values=0x4b020100"});
}

TEST_P(BridgeBusTest, WrittenMemoryReadsBackByteForByte)
{
    const Bus &bus = GetParam();
    // Flash takes whole words; the last data frame is a short one.
    const std::string image = randomText(5 * 1024 + 16, 11);
    // 5 * 1024 + 16 is 5136 bytes, or 0x1410, the count that the later messages and the read-back
    // must repeat.
    testsupport::writeFile(m_dir.file("image.bin"), image);
    startAdapter();

    ProcessResult write = navrix(bus.option, {"write-memory", "0x10000", "image.bin"});
    EXPECT_TRUE(contains(write.out, "Response status = 0 (0x0) Success.\nWrote 5136 of 5136 bytes.\n")) << write.out;
    EXPECT_EQ(0, write.exitStatus);

    // This is a second navrix process that goes through the whole set-up again. The simulated
    // target keeps running between the two, so the written bytes are still there to be read.
    ProcessResult read = navrix(bus.option, {"read-memory", "0x10000", "5136", "readback.bin"});
    EXPECT_TRUE(contains(read.out, "Response status = 0 (0x0) Success.\n"
                                   "Response word 1 = 5136 (0x1410)\n"
                                   "Read 5136 of 5136 bytes.\n"))
        << read.out;
    EXPECT_EQ(0, read.exitStatus);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 5 KB texts.
    EXPECT_TRUE(testsupport::readFile(m_dir.file("readback.bin")) == image) << "read-back differs from the image";
    // The target receives data only in the write. The read goes the other way and adds no such
    // line, so the count stays 1 after both runs.
    EXPECT_EQ(1u, countLines(m_target->events(), "data-phase-end received=5136")) << m_target->events();
}

// The adapter works and only the target behind it stays mute, so set-up succeeds and the failure
// comes from the ping.
TEST_P(BridgeBusTest, SilentTargetIsPingedFourTimes)
{
    const Bus &bus = GetParam();
    startAdapter({"--silent"});
    ProcessResult r = navrix(bus.option, {"get-property", "1"});
    EXPECT_TRUE(contains(r.out, kPingFailure)) << r.out;
    EXPECT_EQ(1, r.exitStatus);
    // The target logs a ping even when it does not answer, so this counts the attempts navrix
    // makes before it gives up.
    EXPECT_EQ(4u, countLines(m_target->events(), "ping")) << m_target->events();
}

// The adapter's data trace carries the whole frame, so the unlock key and the CRC
// computed over it must be masked there as on a plain serial line.
TEST_P(BridgeBusTest, UnlockTraceShowsNeitherTheKeyNorTheCrcOverIt)
{
    const Bus &bus = GetParam();
    const std::string key = "3C5A7E91D2B4F608";
    startAdapter({"--secure", "--key", key});
    ProcessResult r = navrix(bus.option, {"flash-security-disable", key}, {"-d"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Response status = 0 (0x0) Success.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[5a a4 0c 00 ** ** 06 00 00 02 ** ** ** ** ** ** ** **]\n"
                                "(the CRC of a frame that carries a secret is shown as ** too"))
        << r.out;
    for (const std::string &form : {std::string("91 7e 5a 3c"), std::string("08 f6 b4 d2"),
                                    testsupport::securityDisableCrcAsTraced(key)})
    {
        EXPECT_FALSE(contains(r.out + r.err, form)) << form << " shown:\n" << r.out;
    }
    expectEvents({"command tag=0x6 flags=0x0 params=0x3c5a7e91,0xd2b4f608"});
}

// The lambda turns the row's name into the test's suffix, giving names that end in /Spi, /I2c or
// /Can instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Buses, BridgeBusTest, ::testing::Values(kSpi, kI2c, kCan),
                         [](const ::testing::TestParamInfo<Bus> &info) { return std::string(info.param.name); });

TEST_F(BridgeTest, SetUpValuesFromTheCommandLineReachTheAdapter)
{
    struct Case
    {
        Words options; // -n: set up only, nothing crosses to the target
        std::string out;
        std::vector<std::string> events;
    };
    // The GPIO and clock functions enter bit-bang mode once more, and never reach a target.
    const std::string twice = kSetUp + kSetUp;
    const Case cases[] = {
        {{"-b", "spi,1000,0,1,lsb", "-n"},
         kSetUp,
         {"adapter spi-speed khz=1000", "adapter spi-config=0x83 polarity=0 phase=1 direction=lsb"}},
        {{"-b", "spi,250,1,0", "-n"},
         kSetUp,
         {"adapter spi-speed khz=250", "adapter spi-config=0x84 polarity=1 phase=0 direction=msb"}},
        {{"-b", "i2c,7f,400", "-n"}, kSetUp, {"adapter i2c-address=0x7f", "adapter i2c-speed khz=400"}},
        {{"-b", "can,2,7ff,fff", "-n"},
         kSetUp,
         {"adapter can-speed=2", "adapter can-txid=0x7ff", "adapter can-rxid=0x7ff"}},
        {{"-b", "gpio,config,A,16,3"}, twice + "Set PORTA pin 16 to mux mode 3\n",
         {"adapter gpio-config port=A pin=16 mux=3"}},
        {{"-b", "gpio,set,B,4,1"}, twice + "Set PORTB pin 4 to logic level 1\n",
         {"adapter gpio-set port=B pin=4 level=1"}},
        {{"-b", "clock,48"}, twice + "Set the FPGA clock to 48 MHz\n", {"adapter fpga-clock mhz=48"}},
    };
    for (const Case &c : cases)
    {
        startAdapter();
        ProcessResult r = runNavrix(m_target->port(), c.options, {}, kRunBoundMs, m_dir.path());
        SCOPED_TRACE(c.options[1]);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(0, r.exitStatus);
        expectEvents(c.events);
        std::string events = m_target->events();
        EXPECT_FALSE(contains(events, "adapter write")) << events;
        EXPECT_FALSE(contains(events, "adapter read")) << events;
        m_target->stop();
    }
}

// A pin or clock set-up is the whole run: with -j it still ends in one document,
// and one that failed in none, its error on standard error.
TEST_F(BridgeTest, PinAndClockSetUpsEndInOneJsonDocument)
{
    struct Case
    {
        std::string bus;
        const char *command;
        std::vector<std::pair<const char *, Json::Value>> fields;
        const char *event;
    };
    const Case cases[] = {
        {"gpio,config,A,16,3", "gpio,config", {{"port", "A"}, {"pin", 16}, {"mux", 3}},
         "adapter gpio-config port=A pin=16 mux=3"},
        {"gpio,set,B,4,1", "gpio,set", {{"port", "B"}, {"pin", 4}, {"level", 1}}, "adapter gpio-set port=B pin=4 level=1"},
        {"clock,48", "clock", {{"mhz", 48}}, "adapter fpga-clock mhz=48"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.bus);
        startAdapter();
        ProcessResult r = runNavrix(m_target->port(), {"-j", "-b", c.bus}, {}, kRunBoundMs, m_dir.path());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("", r.err);
        Json::Value document;
        ASSERT_TRUE(Json::Reader().parse(r.out, document, false)) << r.out;
        EXPECT_EQ(c.command, document["command"].asString()) << r.out;
        for (const auto &field : c.fields)
        {
            EXPECT_EQ(field.second, document[field.first]) << field.first << "\n" << r.out;
        }
        EXPECT_EQ(0, document["status"]["value"].asInt()) << r.out;
        EXPECT_EQ("0 (0x0) Success.", document["status"]["description"].asString()) << r.out;
        EXPECT_EQ(1u, countLines(r.out, "{")) << "one document\n" << r.out;
        expectEvents({c.event});
        m_target->stop();
    }

    startAdapter({"--adapter-bad-status", "0x20=0"});
    ProcessResult failed = runNavrix(m_target->port(), {"-j", "-b", "clock,48"}, {}, kRunBoundMs, m_dir.path());
    EXPECT_EQ(1, failed.exitStatus) << failed.out << failed.err;
    EXPECT_EQ("", failed.out);
    EXPECT_TRUE(contains(failed.err, "Error: VantroUartPeripheral() cannot set FPGA clock to 48 MHz")) << failed.err;
}

// One fault and its expected effect. The fault is injected on the adapter's side, and outLines and
// event describe it as seen by navrix and by the adapter.
struct SetUpFailure
{
    const char *name;
    Words faults;
    // The whole value of -b, which may carry settings, such as "spi,1000", when the message has to
    // repeat them.
    std::string bus;
    std::vector<std::string> outLines; // each must appear in standard output
    const char *event;                  // the adapter's record of the fault
};

// Lets GoogleTest show the row's name instead of its bytes.
void PrintTo(const SetUpFailure &c, std::ostream *os)
{
    *os << c.name;
}

class BridgeSetUpFailureTest : public BridgeTest, public ::testing::WithParamInterface<SetUpFailure>
{
};

// The command is a valid one, so exit status 1 can only come from the set-up. The test also
// requires that the run stops there and does not go on to the target.
TEST_P(BridgeSetUpFailureTest, EndsTheRunWithItsMessage)
{
    const SetUpFailure &c = GetParam();
    startAdapter(c.faults);
    ProcessResult r = navrix(c.bus, {"get-property", "1"});
    for (const std::string &line : c.outLines)
    {
        EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\nin:\n" << r.out;
    }
    EXPECT_FALSE(contains(r.out, "Inject command")) << r.out;
    EXPECT_EQ(1, r.exitStatus) << r.out;
    // Shows that the planned fault took place and that the run did not fail for some other reason.
    EXPECT_TRUE(contains(m_target->events(), c.event)) << m_target->events();
    // No ping means the target was not contacted after the failed set-up.
    EXPECT_EQ(0u, countLines(m_target->events(), "ping")) << m_target->events();
}

// A plain array, so the table wraps it in std::string before adding text: two character pointers
// cannot be joined with +.
const char kCannot[] = "Error: VantroUartPeripheral() cannot ";

// The byte before "=" in a bad-status fault is the adapter command, and its meaning depends on the
// mode: 0x60 sets the speed in SPI and I2C, 0x40 is the CAN speed or the GPIO configuration, 0x80
// the SPI configuration or a GPIO level, 0x20 the CAN rxid or the clock. Fault and bus must
// therefore be chosen together. The byte after "=" is the answer and comes back in the message, as
// 0x2 for "0x60=2". GPIO messages print hexadecimal, so pin 16 shows as 10.
INSTANTIATE_TEST_SUITE_P(
    Failures, BridgeSetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"WrongBitBangReply",
                     {"--adapter-wrong-mode", "bitbang"},
                     "spi",
                     {"Error: enter bit bang mode failed\nDumping any remaining data...\n",
                      std::string(kCannot) + "enter BitBang Mode."},
                     "adapter fault wrong-mode-reply mode=bitbang"},
        SetUpFailure{"ShortBitBangReply",
                     {"--adapter-wrong-mode", "bitbang=BBIO"},
                     "i2c",
                     {"Error: enter bit bang mode failed\n", std::string(kCannot) + "enter BitBang Mode."},
                     "adapter fault wrong-mode-reply mode=bitbang"},
        SetUpFailure{"WrongSpiReply",
                     {"--adapter-wrong-mode", "spi"},
                     "spi",
                     {std::string(kCannot) + "enter SPI Mode."},
                     "adapter fault wrong-mode-reply mode=spi"},
        SetUpFailure{"WrongI2cReply",
                     {"--adapter-wrong-mode", "i2c=I2C2"},
                     "i2c",
                     {std::string(kCannot) + "enter I2C Mode."},
                     "adapter fault wrong-mode-reply mode=i2c"},
        SetUpFailure{"WrongCanReply",
                     {"--adapter-wrong-mode", "can"},
                     "can",
                     {std::string(kCannot) + "enter CAN Mode."},
                     "adapter fault wrong-mode-reply mode=can"},
        SetUpFailure{"SpiSpeed",
                     {"--adapter-bad-status", "0x60=0"},
                     "spi,1000",
                     {"Error: bad response to Spi Set Speed, response byte = 0x0\n",
                      std::string(kCannot) + "set SPI speed(1000 kHz)."},
                     "adapter fault bad-status command=0x60 status=0x0"},
        SetUpFailure{"SpiConfig",
                     {"--adapter-bad-status", "0x80=0"},
                     "spi",
                     {"Error: bad response from Set Spi Config\n",
                      std::string(kCannot) +
                          "set SPI polarity(ActiveLow(1)), phase(SecondEdge(1)), and direction(MsbFirst(0))."},
                     "adapter fault bad-status command=0x80 status=0x0"},
        SetUpFailure{"I2cAddress",
                     {"--adapter-bad-status", "0x70=0"},
                     "i2c",
                     {"Error: bad response to Set I2c Address, response byte = 0x0\n",
                      std::string(kCannot) + "set I2C address 10."},
                     "adapter fault bad-status command=0x70 status=0x0"},
        SetUpFailure{"I2cSpeed",
                     {"--adapter-bad-status", "0x60=2"},
                     "i2c,10,400",
                     {"Error: bad response to I2c Set Speed, response byte = 0x2\n",
                      std::string(kCannot) + "set I2C speed(400 KHz)."},
                     "adapter fault bad-status command=0x60 status=0x2"},
        SetUpFailure{"CanSpeed",
                     {"--adapter-bad-status", "0x40=0"},
                     "can",
                     {"Error: bad response to Can Set Speed, response byte = 0x0\n",
                      std::string(kCannot) + "set CAN speed(4)."},
                     "adapter fault bad-status command=0x40 status=0x0"},
        SetUpFailure{"CanTxid",
                     {"--adapter-bad-status", "0x30=0xff"},
                     "can",
                     {"Error: bad response to Can Set Txid, response byte = 0xff\n",
                      std::string(kCannot) + "set CAN txid(0x321)."},
                     "adapter fault bad-status command=0x30 status=0xff"},
        SetUpFailure{"CanRxid",
                     {"--adapter-bad-status", "0x20=0"},
                     "can",
                     {"Error: bad response to Can Set Rxid, response byte = 0x0\n",
                      std::string(kCannot) + "set CAN rxid(0x123)."},
                     "adapter fault bad-status command=0x20 status=0x0"},
        SetUpFailure{"GpioConfig",
                     {"--adapter-bad-status", "0x40=0"},
                     "gpio,config,A,16,3",
                     {"Error: bad response to Gpio Set, response byte = 0x0\n",
                      std::string(kCannot) + "configure GPIO A,10,03"},
                     "adapter fault bad-status command=0x40 status=0x0"},
        SetUpFailure{"GpioSet",
                     {"--adapter-bad-status", "0x80=0"},
                     "gpio,set,B,4,1",
                     {"Error: bad response to Gpio Set, response byte = 0x0\n",
                      std::string(kCannot) + "set GPIO B,04,01"},
                     "adapter fault bad-status command=0x80 status=0x0"},
        SetUpFailure{"FpgaClock",
                     {"--adapter-bad-status", "0x20=0"},
                     "clock,48",
                     {"Error: bad response to FPGA Set Clock, response byte = 0x0\n",
                      std::string(kCannot) + "set FPGA clock to 48 MHz"},
                     "adapter fault bad-status command=0x20 status=0x0"},
        // Silent from its first exchange: the reset gets no answer.
        SetUpFailure{"SilentAdapter",
                     {"--adapter-silent-from", "1"},
                     "spi",
                     {"Error: enter bit bang mode failed\n", std::string(kCannot) + "enter BitBang Mode."},
                     "adapter fault silent exchange=1"},
        // Exchanges: reset, SPI mode, speed; the configuration byte gets no answer.
        SetUpFailure{"AdapterFallsSilentDuringSetUp",
                     {"--adapter-silent-from", "4"},
                     "spi",
                     {std::string(kCannot) + "set SPI polarity("},
                     "adapter fault silent exchange=4"}),
    [](const ::testing::TestParamInfo<SetUpFailure> &info) { return std::string(info.param.name); });

// Faults of the data exchanges: they must end the run, with the transport's message.
TEST_F(BridgeTest, ShortReadsEndTheRunAtThePing)
{
    // Reads of one byte come back empty, which the adapter logs as len=1 sent=0 and navrix reports
    // as a read that returned 0.
    startAdapter({"--adapter-short-read", "1"});
    ProcessResult r = navrix("spi", {"get-property", "1"});
    EXPECT_TRUE(contains(r.out, "Error: Vantro read returned 0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, kPingFailure)) << r.out;
    EXPECT_EQ(1, r.exitStatus);
    // Only the way back is broken, so each ping still reaches the target and is logged there.
    EXPECT_EQ(4u, countLines(m_target->events(), "ping")) << m_target->events();
    EXPECT_TRUE(contains(m_target->events(), "adapter fault short-read len=1 sent=0")) << m_target->events();
}

// Set-up succeeds in full here, so the failure belongs to the data path and is reported in the
// transport's words, not as a set-up error.
TEST_F(BridgeTest, AdapterFallingSilentAtTheFirstTransferEndsTheRun)
{
    // Exchanges: reset, I2C mode, address, speed; the ping's write is the fifth.
    startAdapter({"--adapter-silent-from", "5"});
    ProcessResult r = navrix("i2c", {"get-property", "1"});
    // The host gives up polling for the write's status and takes it as a failure.
    EXPECT_TRUE(contains(r.out, "Error: bad response to i2c write, response byte = 0x0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, kPingFailure)) << r.out;
    EXPECT_EQ(1, r.exitStatus);
    // The adapter went silent before passing the write on, so the target saw no ping, unlike in
    // the short-read case.
    EXPECT_EQ(0u, countLines(m_target->events(), "ping")) << m_target->events();
}

// The adapter does answer here, but with status 0 for command 0x04, the SPI transfer. The message
// has the same form as for a silent adapter, with the name of the bus changed.
TEST_F(BridgeTest, BadTransferStatusEndsTheRunWithTheAdaptersMessage)
{
    startAdapter({"--adapter-bad-status", "0x04=0"});
    ProcessResult r = navrix("spi", {"get-property", "1"});
    EXPECT_TRUE(contains(r.out, "Error: bad response to spi write, response byte = 0x0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, kPingFailure)) << r.out;
    EXPECT_EQ(1, r.exitStatus);
    // A refused write is not forwarded, so the target's log holds no ping.
    EXPECT_EQ(0u, countLines(m_target->events(), "ping")) << m_target->events();
}
} // namespace
