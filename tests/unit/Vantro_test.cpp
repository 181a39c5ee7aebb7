/*
 * Drives a Vantro adapter object against a scripted serial line and a fake clock, and checks the
 * exact bytes it writes, the reads it issues, the time it spends, what it logs and what it
 * returns. Most tests build a fresh Rig, optionally enter a transfer mode, script the replies,
 * make one call and compare the records kept by the line, the clock and the log capture. The
 * global allocation operators are replaced for the entire program so that one test can compare a
 * counter before and after a run of exchanges. The last tests need no line at all: they check how
 * an option value, split at its commas, becomes a configuration record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScriptedSerialLine.h"
#include "TestBytes.h"
#include "orvo/Vantro.h"
#include "orvo/utils.h"

// Every allocation of this test program is counted, so a test can show that an
// exchange with the adapter allocates nothing.
namespace
{
// A plain counter without synchronisation, so a stretch of code that is measured with it has to
// run while no other thread allocates. It only grows; a test takes the difference of two readings.
size_t g_allocations = 0;

void *countedAllocation(std::size_t size)
{
    // Counted before the memory is obtained, so an attempt that fails counts as well.
    ++g_allocations;
    // A request for zero bytes must still yield a usable, non-null pointer. malloc(0) may return
    // null, which the throwing operator new would turn into bad_alloc, so one byte is asked for
    // instead.
    return std::malloc(size == 0 ? 1 : size);
}

// Kept out of line so the compiler does not pair the free with a new it can see.
__attribute__((noinline)) void countedRelease(void *memory)
{
    std::free(memory);
}
} // namespace

// The throwing form may not return null, so a failed malloc becomes bad_alloc here, while the
// nothrow forms below hand the null on to their caller.
void *operator new(std::size_t size)
{
    if (void *memory = countedAllocation(size))
    {
        return memory;
    }
    throw std::bad_alloc();
}
// Goes through the scalar form, which does the counting; counting here too would record one array
// allocation as two.
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return countedAllocation(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return countedAllocation(size);
}
// Every form of delete is replaced along with the forms of new, because the memory comes from
// malloc and has to go back through free. A form left to the library could hand it to a different
// allocator.
void operator delete(void *memory) noexcept
{
    countedRelease(memory);
}
void operator delete[](void *memory) noexcept
{
    countedRelease(memory);
}
// The size the compiler passes is not needed, as free finds the extent of the block itself.
void operator delete(void *memory, std::size_t) noexcept
{
    countedRelease(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    countedRelease(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    countedRelease(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    countedRelease(memory);
}

using orvo::Vantro;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::FakeClock;
using testsupport::LogCapture;
using testsupport::ScriptedSerialLine;

namespace
{
using Bytes = std::vector<uint8_t>;
using Mode = Vantro::vantro_function_t;

// The terminating zero of a literal is not part of the result: "SPI1" gives four bytes, exactly
// what the adapter sends as a mode reply.
Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// An adapter on a scripted line, with time standing still until the line waits.
struct Rig
{
    // The order of these three members matters. They are constructed from top to bottom, the line
    // is built on the clock and the adapter on both, and destruction runs the other way round, so
    // the adapter goes first.
    FakeClock clock;
    ScriptedSerialLine line{ clock };
    Vantro vantro{ line, clock };

    // Switches the adapter into a transfer mode and forgets that exchange.
    void enter(Mode mode)
    {
        // Ties a mode to the byte that requests it, the text that confirms it and the member
        // function that performs the exchange.
        struct Entry
        {
            Mode mode;
            uint8_t command;
            const char *reply;
            bool (Vantro::*enter)();
        };
        const Entry entries[] = {
            { Vantro::kVantroFunction_Spi, 0x01, "SPI1", &Vantro::enterSpiMode },
            { Vantro::kVantroFunction_I2c, 0x02, "I2C1", &Vantro::enterI2cMode },
            { Vantro::kVantroFunction_Can, 0x07, "CAN1", &Vantro::enterCanMode },
        };
        // A mode that is not in the table matches no entry, so nothing is sent and the check after
        // the loop reports the difference.
        for (const Entry &entry : entries)
        {
            if (entry.mode == mode)
            {
                line.replyTo({ entry.command }, bytesOf(entry.reply));
                // The real entry function is used instead of setting the mode directly, since the
                // object records a mode only after reading the confirming text.
                EXPECT_TRUE((vantro.*entry.enter)());
            }
        }
        EXPECT_EQ(mode, vantro.getMode());
        // With the entry exchange dropped, a test counts its own writes from 0: limitWrite(0, ...)
        // then concerns the first write after the mode change, and writtenBytes() holds nothing of
        // the entry.
        line.forget();
    }

    orvo::Clock::duration elapsedSince(orvo::Clock::duration start) { return clock.now() - start; }
};

// Joins the error messages without a separator, as each message already ends in its own newline.
// Two errors in a row can thus be compared with a single literal, which also fixes their order.
std::string errors(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.lines(Logger::kError))
    {
        text += line;
    }
    return text;
}

// Joins the Debug2 messages in the same way, so the byte trace of a complete exchange reads as one
// string, such as "-70 10-\n+01+\n".
std::string trace(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.lines(Logger::kDebug2))
    {
        text += line;
    }
    return text;
}

// --- parameter commands

TEST(VantroCommands, EachParameterCommandSendsItsBytesAndWantsStatusOne)
{
    // One row describes both runs of a command: the status 1 that means success, and the status
    // 0xa5 that must fail with the given message.
    struct Case
    {
        const char *name;
        std::function<bool(Vantro &)> call;
        Bytes command;
        const char *badStatusMessage; // for the status 0xa5
    };
    // Numbers travel low byte first: 1000 is 0x03E8 and goes out as E8 03 00 00. Several calls
    // share a leading byte, for example 0x60 for both the SPI and the I2C speed, or 0x20 for the
    // CAN receive id and the FPGA clock, so the complete byte sequence is compared and not just
    // the first byte.
    const Case cases[] = {
        { "resetHardware", [](Vantro &v) { return v.resetHardware(); }, { 0x0F },
          "Error: bad response from hard reset\n" },
        { "setSpiSpeed 1000", [](Vantro &v) { return v.setSpiSpeed(1000); }, { 0x60, 0xE8, 0x03, 0x00, 0x00 },
          "Error: bad response to Spi Set Speed, response byte = 0xa5\n" },
        { "setSpiConfig low, second, msb",
          [](Vantro &v) {
              // The command is a single byte: 0x80 with the polarity in bit 2, the phase in bit 1
              // and the direction in bit 0. Active low gives 4, second edge 2 and MSB first 0,
              // together 0x86.
              return v.setSpiConfig(Vantro::kSpiClockPolarity_ActiveLow, Vantro::kSpiClockPhase_SecondEdge,
                                    Vantro::kSpiShiftDirection_MsbFirst);
          },
          { 0x86 }, "Error: bad response from Set Spi Config\n" },
        { "setSpiConfig high, first, lsb",
          [](Vantro &v) {
              // The opposite of the row above: polarity and phase contribute 0 and LSB first sets
              // bit 0, which leaves 0x81.
              return v.setSpiConfig(Vantro::kSpiClockPolarity_ActiveHigh, Vantro::kSpiClockPhase_FirstEdge,
                                    Vantro::kSpiShiftDirection_LsbFirst);
          },
          { 0x81 }, "Error: bad response from Set Spi Config\n" },
        // Values stored from -b as typed: only bit 0 of each reaches the adapter.
        { "setSpiConfig 2, 3, 4",
          [](Vantro &v) {
              // Traced through the masking: 2 has bit 0 clear, 3 has it set and 4 has it clear, so
              // only the phase bit survives and the byte is 0x80 + 2 = 0x82. Unmasked values would
              // spill into the neighbouring bits.
              return v.setSpiConfig(static_cast<Vantro::spi_clock_polarity_t>(2),
                                    static_cast<Vantro::spi_clock_phase_t>(3),
                                    static_cast<Vantro::spi_shift_direction_t>(4));
          },
          { 0x82 }, "Error: bad response from Set Spi Config\n" },
        { "setI2cAddress 0x10", [](Vantro &v) { return v.setI2cAddress(0x10); }, { 0x70, 0x10 },
          "Error: bad response to Set I2c Address, response byte = 0xa5\n" },
        { "setI2cSpeed 400", [](Vantro &v) { return v.setI2cSpeed(400); }, { 0x60, 0x90, 0x01, 0x00, 0x00 },
          "Error: bad response to I2c Set Speed, response byte = 0xa5\n" },
        { "setCanSpeed 4", [](Vantro &v) { return v.setCanSpeed(4); }, { 0x40, 0x04, 0x00, 0x00, 0x00 },
          "Error: bad response to Can Set Speed, response byte = 0xa5\n" },
        { "setCanTxid 0x321", [](Vantro &v) { return v.setCanTxid(0x321); }, { 0x30, 0x21, 0x03, 0x00, 0x00 },
          "Error: bad response to Can Set Txid, response byte = 0xa5\n" },
        { "setCanRxid 0x123", [](Vantro &v) { return v.setCanRxid(0x123); }, { 0x20, 0x23, 0x01, 0x00, 0x00 },
          "Error: bad response to Can Set Rxid, response byte = 0xa5\n" },
        { "setCanRxid 0x12345678", [](Vantro &v) { return v.setCanRxid(0x12345678); },
          { 0x20, 0x78, 0x56, 0x34, 0x12 }, "Error: bad response to Can Set Rxid, response byte = 0xa5\n" },
        { "rawConfigurePins A,16,3", [](Vantro &v) { return v.rawConfigurePins('A', 16, 3); },
          { 0x40, 0x41, 0x10, 0x03 }, "Error: bad response to Gpio Set, response byte = 0xa5\n" },
        { "rawSetPins B,4,1", [](Vantro &v) { return v.rawSetPins('B', 4, 1); }, { 0x80, 0x42, 0x04, 0x01 },
          "Error: bad response to Gpio Set, response byte = 0xa5\n" },
        { "setFPGAClock 48", [](Vantro &v) { return v.setFPGAClock(48); }, { 0x20, 0x30, 0x00, 0x00, 0x00 },
          "Error: bad response to FPGA Set Clock, response byte = 0xa5\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps scripted replies and recorded writes of one command out of
        // the next.
        Rig rig;
        LogCapture log(Logger::kInfo);
        rig.line.replyTo(c.command, { 0x01 });
        EXPECT_TRUE(c.call(rig.vantro));
        EXPECT_EQ(std::vector<Bytes>{ c.command }, rig.line.writtenBytes());
        // Success is silent at this level. The byte trace is logged at Debug2, so a capture at
        // Info does not see it.
        EXPECT_EQ("", log.text());

        // Clears the first run's write, so the comparison after the second run again expects
        // exactly one command.
        rig.line.forget();
        rig.line.replyTo(c.command, { 0xA5 });
        EXPECT_FALSE(c.call(rig.vantro));
        EXPECT_EQ(std::vector<Bytes>{ c.command }, rig.line.writtenBytes());
        EXPECT_EQ(std::vector<std::string>{ c.badStatusMessage }, log.lines(Logger::kError));
        // The bad status has been consumed although it was refused. Left on the line, it would be
        // taken for the reply to the next command.
        EXPECT_EQ(0u, rig.line.unreadBytes());
    }
}

// 100 is 0x64 in the lowest byte. The status is printed without padding, as 0x0, which is the same
// text that a missing reply produces in the polling tests: the log alone does not tell the two
// apart.
TEST(VantroCommands, AZeroStatusAfterSetSpiSpeedIsReportedAsZero)
{
    Rig rig;
    LogCapture log(Logger::kInfo);
    rig.line.replyTo({ 0x60, 0x64, 0x00, 0x00, 0x00 }, { 0x00 });
    EXPECT_FALSE(rig.vantro.setSpiSpeed(100));
    EXPECT_EQ("Error: bad response to Spi Set Speed, response byte = 0x0\n", log.text());
}

TEST(VantroCommands, ACommandThatIsNotWrittenWholeWaitsForNoReply)
{
    // Failure here means any write result other than the full length. The rows cover an error
    // (-1), nothing written (0) and a partial write (2 or 3 bytes of five).
    struct Case
    {
        const char *name;
        int writeResult;
        // The calls are brought to a common int so that one table can hold them all; 0 stands for
        // failure throughout.
        std::function<int(Vantro &)> call; // the result as a number
        const char *expectedErrors;
    };
    // Static storage lets the lambdas in the table use the array without capturing it.
    static const uint8_t command[5] = { 0x60, 1, 2, 3, 4 };
    const Case cases[] = {
        { "byte and text, write fails", -1, [](Vantro &v) { return int(v.writeCommand(0x01, "SPI1")); },
          "Error: Vantro write command failed\n" },
        { "byte, nothing written", 0, [](Vantro &v) { return int(v.writeCommand(0x0F)); },
          "Error: Vantro write command failed\n" },
        { "bytes, three of five written", 3, [](Vantro &v) { return int(v.writeCommand(command, 5)); },
          "Error: Vantro write command failed\n" },
        // The missing reply then counts as the status 0.
        { "setCanTxid, two of five written", 2, [](Vantro &v) { return int(v.setCanTxid(0x321)); },
          "Error: Vantro write command failed\nError: bad response to Can Set Txid, response byte = 0x0\n" },
        { "setSpiConfig, write fails", -1,
          [](Vantro &v) {
              return int(v.setSpiConfig(Vantro::kSpiClockPolarity_ActiveLow, Vantro::kSpiClockPhase_SecondEdge,
                                        Vantro::kSpiShiftDirection_MsbFirst));
          },
          "Error: Vantro write command failed\nError: bad response from Set Spi Config\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        LogCapture log(Logger::kInfo);
        // If the code went on to read after the incomplete write, it would pick up this byte as a
        // status of 1 and report success, and the byte would be missing from the count at the end.
        rig.line.feed({ 0x01 }); // a reply that must stay unread
        // Applies to write number 0, the first one of this rig.
        rig.line.limitWrite(0, c.writeResult);
        EXPECT_EQ(0, c.call(rig.vantro));
        EXPECT_EQ(c.expectedErrors, errors(log));
        // Waiting would cost the complete polling time for a reply that cannot come, because the
        // adapter never received a whole command.
        EXPECT_TRUE(rig.line.reads().empty());
        EXPECT_EQ(1u, rig.line.unreadBytes());
    }
}

// --- bit-bang mode

TEST(VantroBitBang, ResetWantsExactlyBBIO1InOneAttempt)
{
    // Covers a wrong last character, wrong case, a reply that is one byte short and no reply at
    // all; each must fail.
    struct Case
    {
        const char *reply;
        bool ok;
    };
    const Case cases[] = {
        { "BBIO1", true }, { "BBIO2", false }, { "bbio1", false }, { "BBIO", false }, { "", false },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.reply);
        Rig rig;
        // Starting from SPI mode makes the recorded mode visible after the reset. In a fresh
        // object it would be None both before and after.
        rig.enter(Vantro::kVantroFunction_Spi);
        LogCapture log(Logger::kInfo);
        rig.line.replyTo({ 0x00 }, bytesOf(c.reply));
        EXPECT_EQ(c.ok, rig.vantro.reset());
        // Exactly one 0x00 goes out even when the reply is wrong or missing, so a caller that
        // wants further attempts has to make them itself.
        EXPECT_EQ(std::vector<Bytes>{ { 0x00 } }, rig.line.writtenBytes());
        // reset() logs no error of its own; enterBitBangMode() is the one that reports the
        // failure.
        EXPECT_EQ("", log.text());
        // The adapter is back in bit-bang mode, but the object keeps the mode it recorded.
        EXPECT_EQ(Vantro::kVantroFunction_Spi, rig.vantro.getMode());
    }
}

// The correct reply is already waiting on the line, so a reset that ignored the failed write would
// wrongly succeed. The result and the empty read list both show that it stops at the write.
TEST(VantroBitBang, ResetThatCannotBeSentReadsNothing)
{
    Rig rig;
    rig.line.feed(bytesOf("BBIO1"));
    rig.line.limitWrite(0, -1);
    EXPECT_FALSE(rig.vantro.reset());
    EXPECT_TRUE(rig.line.reads().empty());
}

TEST(VantroBitBang, EnteringSaysSoAndAFailureDumpsWhatIsLeft)
{
    {
        Rig rig;
        LogCapture log(Logger::kInfo);
        // Only 0x00 is scripted, because entering bit-bang mode sends nothing but the reset byte.
        rig.line.replyTo({ 0x00 }, bytesOf("BBIO1"));
        EXPECT_TRUE(rig.vantro.enterBitBangMode());
        EXPECT_EQ(std::vector<std::string>({ "Entering bit bang mode...\n", "Entered BB mode\n" }),
                  log.lines(Logger::kInfo));
        EXPECT_EQ("", errors(log));
    }
    {
        Rig rig;
        LogCapture log(Logger::kInfo);
        // Eighteen characters: the reset takes the first five, "HELLO", finds them wrong, and
        // leaves thirteen for the dump.
        rig.line.replyTo({ 0x00 }, bytesOf("HELLO, stray bytes"));
        EXPECT_FALSE(rig.vantro.enterBitBangMode());
        EXPECT_EQ(std::vector<std::string>({ "Entering bit bang mode...\n" }), log.lines(Logger::kInfo));
        EXPECT_EQ("Error: enter bit bang mode failed\nDumping any remaining data...\n", errors(log));
        EXPECT_EQ(0u, rig.line.unreadBytes());
        // The thirteen stray bytes go one at a time, then one empty read ends the dump.
        const std::vector<ScriptedSerialLine::ReadCall> &reads = rig.line.reads();
        // One read of five bytes for the reset, thirteen single-byte reads, and two for the end of
        // the dump, since a read that comes back empty is retried once before it counts. The
        // assertion stops the test here if the list has another length, before the entries are
        // looked at.
        ASSERT_EQ(1u + 13u + 2u, reads.size());
        // Starts at 1 to pass over the five-byte read that belongs to the reset.
        for (size_t i = 1; i < reads.size(); ++i)
        {
            EXPECT_EQ(1, reads[i].requested);
        }
        EXPECT_EQ(0, reads.back().result);
    }
}

TEST(VantroBitBang, EnteringGoesThroughTheVirtualReset)
{
    // Replaces the exchange with a fixed result and a call counter. If enterBitBangMode() stopped
    // calling reset() through the virtual table, or repeated it, the counter or the write list
    // would show it.
    class ScriptedReset : public Vantro
    {
    public:
        ScriptedReset(orvo::VantroSerialLine &line, orvo::Clock &clock, bool result)
            : Vantro(line, clock), m_result(result)
        {
        }
        bool reset() override
        {
            ++calls;
            return m_result;
        }
        int calls = 0;

    private:
        bool m_result;
    };
    for (bool result : { true, false })
    {
        FakeClock clock;
        ScriptedSerialLine line(clock);
        ScriptedReset vantro(line, clock, result);
        EXPECT_EQ(result, vantro.enterBitBangMode());
        EXPECT_EQ(1, vantro.calls);
        // Holds for the failing case too: dumping leftovers only reads, so no byte is written
        // outside reset().
        EXPECT_TRUE(line.writes().empty());
    }
}

// --- transfer modes

TEST(VantroModes, AModeIsRecordedOnlyWhenTheAdapterConfirmsIt)
{
    // Each row is played through success and failure with the same command, so the reply text
    // alone decides the outcome.
    struct Case
    {
        bool (Vantro::*enter)();
        uint8_t command;
        const char *reply;
        // For I2C this is the valid confirmation of another mode, which shows that each entry
        // function accepts its own text only.
        const char *wrongReply;
        Mode mode;
    };
    const Case cases[] = {
        { &Vantro::enterSpiMode, 0x01, "SPI1", "SPI2", Vantro::kVantroFunction_Spi },
        { &Vantro::enterI2cMode, 0x02, "I2C1", "SPI1", Vantro::kVantroFunction_I2c },
        { &Vantro::enterCanMode, 0x07, "CAN1", "CAN0", Vantro::kVantroFunction_Can },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.reply);
        Rig rig;
        LogCapture log(Logger::kInfo);
        rig.line.replyTo({ c.command }, bytesOf(c.wrongReply));
        EXPECT_FALSE((rig.vantro.*c.enter)());
        // None is the state of a new object, and a refused entry must leave it there; otherwise
        // write() and read() would send transfer headers to an adapter that is not in that mode.
        EXPECT_EQ(Vantro::kVantroFunction_None, rig.vantro.getMode());

        rig.line.replyTo({ c.command }, bytesOf(c.reply));
        EXPECT_TRUE((rig.vantro.*c.enter)());
        EXPECT_EQ(c.mode, rig.vantro.getMode());

        // A later failed entry, and a reset, leave the recorded mode alone.
        rig.line.replyTo({ c.command }, bytesOf(c.wrongReply));
        EXPECT_FALSE((rig.vantro.*c.enter)());
        rig.line.replyTo({ 0x00 }, bytesOf("BBIO1"));
        EXPECT_TRUE(rig.vantro.reset());
        EXPECT_EQ(c.mode, rig.vantro.getMode());

        // Three attempts and one reset make four single-byte writes: a refused entry is not
        // repeated by the object.
        EXPECT_EQ(std::vector<Bytes>({ { c.command }, { c.command }, { c.command }, { 0x00 } }),
                  rig.line.writtenBytes());
        EXPECT_EQ("", log.text()) << "a wrong mode reply is no error of its own";
    }
}

// The results alone say nothing about the adapter here: configurePins() answers true and
// readPins() answers 0 without a single byte moving. The last check shows that the refused modes
// are not recorded either.
TEST(VantroModes, UnsupportedModesAndPinStubsSendNothing)
{
    Rig rig;
    EXPECT_FALSE(rig.vantro.enterUartMode());
    EXPECT_FALSE(rig.vantro.enter1WireMode());
    EXPECT_FALSE(rig.vantro.enterRawWireMode());
    EXPECT_TRUE(rig.vantro.configurePins(0x5A));
    EXPECT_EQ(0, rig.vantro.readPins());
    EXPECT_TRUE(rig.line.writes().empty());
    EXPECT_TRUE(rig.line.reads().empty());
    EXPECT_EQ(Vantro::kVantroFunction_None, rig.vantro.getMode());
}

// --- data exchanges

TEST(VantroData, AWriteSendsHeaderThenPayloadThenWaitsForTheStatus)
{
    struct Case
    {
        Mode mode;
        size_t size;
        Bytes header;
    };
    // A header is the mode's transfer command, the number of bytes to write and the number of
    // bytes to read, both counts as two bytes with the low one first. 4096 is 0x1000 and becomes
    // 00 10; 300 is 0x012C and becomes 2C 01. The read count is zero in a write.
    const Case cases[] = {
        { Vantro::kVantroFunction_Spi, 4096, { 0x04, 0x00, 0x10, 0x00, 0x00 } },
        { Vantro::kVantroFunction_Spi, 3, { 0x04, 0x03, 0x00, 0x00, 0x00 } },
        { Vantro::kVantroFunction_I2c, 10, { 0x08, 0x0A, 0x00, 0x00, 0x00 } },
        { Vantro::kVantroFunction_Can, 300, { 0x03, 0x2C, 0x01, 0x00, 0x00 } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.size << " bytes");
        Rig rig;
        rig.enter(c.mode);
        LogCapture log(Logger::kInfo);
        const Bytes payload = testsupport::counting(c.size, 0x40);
        // The status comes only in answer to the payload, so a poll before it would miss it.
        rig.line.replyTo(payload, { 0x01 });
        EXPECT_TRUE(rig.vantro.write(payload.data(), static_cast<uint32_t>(payload.size())));
        // Header and payload are two separate writes in this order. The failure test below depends
        // on it when it limits write number 1 to hit the payload.
        EXPECT_EQ(std::vector<Bytes>({ c.header, payload }), rig.line.writtenBytes());
        EXPECT_EQ(0u, rig.line.unreadBytes());
        EXPECT_EQ("", log.text());
        // A write involves no pause on the clock, not even in CAN mode, where the first read does
        // pause.
        EXPECT_TRUE(rig.clock.sleeps().empty());
    }
}

// What differs between the modes in an exchange, shared by the write and the read failure tests so
// that both run through all three modes with the same steps.
struct ModeMessages
{
    Mode mode;
    uint8_t transferCommand;
    // The mode's own read function is called instead of read(), because read() tries a failed I2C
    // read a second time, which would add a message and another header.
    int (Vantro::*read)(uint8_t *, uint32_t);
    const char *writeFailed;
    const char *writeStatus2;
    const char *writeNoStatus; // "" when the write gives up silently
    const char *readFailed;
    const char *readStatus7f;
    const char *readNoStatus;
};

// A status that never arrives is reported as 0x0, as if the adapter had sent a zero. The CAN write
// is the exception with its empty message.
const ModeMessages g_modes[] = {
    { Vantro::kVantroFunction_Spi, 0x04, &Vantro::readSpi, "Error: Vantro spi write command failed\n",
      "Error: bad response to spi write, response byte = 0x2\n",
      "Error: bad response to spi write, response byte = 0x0\n", "Error: Vantro read spi command failed\n",
      "Error: bad response to spi read, response byte 0 = 0x7f\n",
      "Error: bad response to spi read, response byte 0 = 0x0\n" },
    { Vantro::kVantroFunction_I2c, 0x08, &Vantro::readI2c, "Error: Vantro i2c write command failed\n",
      "Error: bad response to i2c write, response byte = 0x2\n",
      "Error: bad response to i2c write, response byte = 0x0\n", "Error: Vantro i2c read command failed\n",
      "Error: bad response to i2c read, response byte 0 = 0x7f\n",
      "Error: bad response to i2c read, response byte 0 = 0x0\n" },
    { Vantro::kVantroFunction_Can, 0x03, &Vantro::readCan, "Error: Vantro can write command failed\n",
      "Error: bad response to can write, response byte = 0x2\n", "", "Error: Vantro read can command failed\n",
      "Error: bad response to can read, response byte 0 = 0x7f\n",
      "Error: bad response to can read, response byte 0 = 0x0\n" },
};

TEST(VantroData, WriteFailuresCarryTheModesMessages)
{
    // Listed in the order in which a write can fail: header, payload, then the status.
    enum Failure
    {
        kHeaderShort,
        kPayloadNotWritten,
        kBadStatus,
        kNoStatus,
    };
    const Bytes payload{ 0x11, 0x22, 0x33, 0x44 };
    for (const ModeMessages &m : g_modes)
    {
        for (Failure failure : { kHeaderShort, kPayloadNotWritten, kBadStatus, kNoStatus })
        {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << ", failure " << failure);
            Rig rig;
            rig.enter(m.mode);
            LogCapture log(Logger::kInfo);
            const char *expected = nullptr;
            // Both writes happen unless the header itself fails; only that case lowers the number
            // to 1.
            size_t expectedWrites = 2;
            switch (failure)
            {
                case kHeaderShort:
                    // Four of the header's five bytes are accepted. The payload must then be held
                    // back, since the adapter would take its first byte for the rest of the
                    // header.
                    rig.line.limitWrite(0, 4);
                    expected = m.writeFailed;
                    expectedWrites = 1;
                    break;
                case kPayloadNotWritten:
                    // Write number 0 is the header and succeeds, so this hits the payload. The
                    // message is the same as for the header.
                    rig.line.limitWrite(1, -1);
                    expected = m.writeFailed;
                    break;
                case kBadStatus:
                    rig.line.replyTo(payload, { 0x02 });
                    expected = m.writeStatus2;
                    break;
                // Nothing is scripted, so polling runs until it gives up. The waiting passes on
                // the fake clock.
                case kNoStatus:
                    expected = m.writeNoStatus;
                    break;
            }
            EXPECT_FALSE(rig.vantro.write(payload.data(), static_cast<uint32_t>(payload.size())));
            EXPECT_EQ(expected, log.text());
            EXPECT_EQ(expectedWrites, rig.line.writes().size());
            if (failure == kHeaderShort || failure == kPayloadNotWritten)
            {
                EXPECT_TRUE(rig.line.reads().empty()) << "no status is awaited for what was not sent";
            }
        }
    }
}

TEST(VantroData, ACanWriteGivesUpSilentlyAfterTwoFailedPolls)
{
    // Two polls, however long they take: on a fast line well before the time bound.
    struct Case
    {
        milliseconds emptyWait;
        orvo::Clock::duration elapsed;
    };
    // A silent poll makes two line reads, and each read lasts ten times the empty wait: 1 s at 100
    // ms, 0.25 s at 25 ms. Two polls are four reads, hence 4 s and 1 s. The second row separates
    // this rule from the 3 s bound used for other replies, which would keep polling for 3 s.
    const Case cases[] = { { milliseconds(100), seconds(4) }, { milliseconds(25), seconds(1) } };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.emptyWait.count());
        Rig rig;
        rig.enter(Vantro::kVantroFunction_Can);
        rig.line.setEmptyWait(c.emptyWait);
        LogCapture log(Logger::kInfo);
        const Bytes payload{ 0x5A, 0xA6 };
        const auto start = rig.clock.now();
        EXPECT_FALSE(rig.vantro.writeCan(payload.data(), 2));
        EXPECT_EQ("", log.text());
        // Each poll reads twice before it counts as failed.
        EXPECT_EQ(4u, rig.line.reads().size());
        EXPECT_EQ(c.elapsed, rig.elapsedSince(start));
    }
}

TEST(VantroData, ACanWriteTakesAStatusThatComesOnTheSecondPoll)
{
    Rig rig;
    rig.enter(Vantro::kVantroFunction_Can);
    const Bytes payload{ 0x5A, 0xA6 };
    // A silent poll takes 2 s here, so a status due after 2.5 s misses the first poll and falls
    // into the second, the last one a CAN write makes.
    rig.line.replyTo(payload, { 0x01 }, milliseconds(2500));
    EXPECT_TRUE(rig.vantro.writeCan(payload.data(), 2));
}

TEST(VantroData, AReadSendsItsHeaderAndTakesStatusThenData)
{
    struct Case
    {
        Mode mode;
        uint32_t size;
        Bytes header;
    };
    // The counterpart of the write headers: the write count is zero and the size stands in the
    // last two bytes, so 10 becomes 0A 00 and 4096 becomes 00 10.
    const Case cases[] = {
        { Vantro::kVantroFunction_I2c, 10, { 0x08, 0x00, 0x00, 0x0A, 0x00 } },
        { Vantro::kVantroFunction_Spi, 1, { 0x04, 0x00, 0x00, 0x01, 0x00 } },
        { Vantro::kVantroFunction_Spi, 4096, { 0x04, 0x00, 0x00, 0x00, 0x10 } },
        { Vantro::kVantroFunction_Can, 8, { 0x03, 0x00, 0x00, 0x08, 0x00 } },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.size << " bytes");
        Rig rig;
        rig.enter(c.mode);
        LogCapture log(Logger::kInfo);
        // Status and data are scripted as one run of bytes, so the code has to take a single
        // status byte first and leave the data in place for the read that fills the buffer.
        Bytes reply{ 0x01 };
        const Bytes data = testsupport::counting(c.size, 0x80);
        reply.insert(reply.end(), data.begin(), data.end());
        rig.line.replyTo(c.header, reply);
        // One byte longer than the request and filled with 0xEE, so a read that stores too much
        // changes the last byte.
        Bytes buffer(c.size + 1, 0xEE);
        EXPECT_EQ(static_cast<int>(c.size), rig.vantro.read(buffer.data(), c.size));
        EXPECT_EQ(std::vector<Bytes>{ c.header }, rig.line.writtenBytes());
        EXPECT_EQ(data, Bytes(buffer.begin(), buffer.end() - 1));
        EXPECT_EQ(0xEE, buffer.back()) << "nothing beyond the request is written";
        EXPECT_EQ(0u, rig.line.unreadBytes());
        EXPECT_EQ("", log.text());
    }
}

TEST(VantroData, ReadFailuresCarryTheModesMessages)
{
    // The stages of a read in order. Unlike a write it has no payload to send, but the data can
    // end early after a good status.
    enum Failure
    {
        kHeaderShort,
        kBadStatus,
        kNoStatus,
        kDataShort,
    };
    for (const ModeMessages &m : g_modes)
    {
        for (Failure failure : { kHeaderShort, kBadStatus, kNoStatus, kDataShort })
        {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << ", failure " << failure);
            Rig rig;
            rig.enter(m.mode);
            LogCapture log(Logger::kInfo);
            // The 0x0A in the read count has to match the ten bytes of the buffer further down, or
            // the scripted replies would not answer the header that is sent.
            const Bytes header{ m.transferCommand, 0x00, 0x00, 0x0A, 0x00 };
            const char *expected = "";
            switch (failure)
            {
                case kHeaderShort:
                    rig.line.limitWrite(0, -1);
                    expected = m.readFailed;
                    break;
                case kBadStatus:
                    // The bytes after the bad status would pass for data; the result must still be
                    // 0.
                    rig.line.replyTo(header, { 0x7F, 1, 2, 3 });
                    expected = m.readStatus7f;
                    break;
                case kNoStatus:
                    expected = m.readNoStatus;
                    break;
                case kDataShort:
                    // A good status and then three of the ten bytes: no message of its own.
                    rig.line.replyTo(header, { 0x01, 1, 2, 3 });
                    break;
            }
            uint8_t buffer[10];
            // A read is all or nothing in its result: with three of ten bytes received it returns
            // 0 and not 3, so a caller must not use the buffer after a 0.
            EXPECT_EQ(0, (rig.vantro.*m.read)(buffer, sizeof(buffer)));
            EXPECT_EQ(expected, log.text());
            EXPECT_EQ(1u, rig.line.writes().size());
        }
    }
}

// The mode recorded by an entry function decides where write() and read() go. With None they fail
// at once, without a header and without waiting for a reply.
TEST(VantroData, WithoutATransferModeNothingMoves)
{
    Rig rig;
    uint8_t bytes[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE(rig.vantro.write(bytes, sizeof(bytes)));
    EXPECT_EQ(0, rig.vantro.read(bytes, sizeof(bytes)));
    EXPECT_TRUE(rig.line.writes().empty());
    EXPECT_TRUE(rig.line.reads().empty());
}

// A result of 0 is also what a failed read returns, and a failed I2C read is repeated. This pins
// down that an empty request sends no header at all, neither a first nor a second one.
TEST(VantroData, AnI2cReadOfNothingReturnsAtOnce)
{
    Rig rig;
    rig.enter(Vantro::kVantroFunction_I2c);
    uint8_t byte = 0;
    EXPECT_EQ(0, rig.vantro.read(&byte, 0));
    EXPECT_TRUE(rig.line.writes().empty());
    EXPECT_TRUE(rig.line.reads().empty());
}

TEST(VantroData, AFailedI2cReadIsTriedOnceMore)
{
    const Bytes header{ 0x08, 0x00, 0x00, 0x03, 0x00 };
    struct Case
    {
        Bytes firstReply;
        Bytes secondReply;
        int result;
    };
    // Both rows fail the first time with a status of 0. In the second row the repeat gets a good
    // status but only one of three bytes, so the result is 0 and there is no third attempt.
    const Case cases[] = {
        { { 0x00 }, { 0x01, 7, 8, 9 }, 3 },
        { { 0x00 }, { 0x01, 7 }, 0 },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.result);
        Rig rig;
        rig.enter(Vantro::kVantroFunction_I2c);
        LogCapture log(Logger::kInfo);
        // The same header is answered twice, by the first script and then by the second, which is
        // how the repeat can get a different reply.
        rig.line.replyTo(header, c.firstReply);
        rig.line.replyTo(header, c.secondReply);
        uint8_t buffer[3] = {};
        EXPECT_EQ(c.result, rig.vantro.read(buffer, sizeof(buffer)));
        EXPECT_EQ(std::vector<std::string>{ "Initial read on I2C failed, trying again...\n" },
                  log.lines(Logger::kInfo));
        EXPECT_EQ(std::vector<Bytes>({ header, header }), rig.line.writtenBytes());
        // The buffer is compared only after a success; after a failure its contents are not part
        // of the contract.
        if (c.result == 3)
        {
            EXPECT_EQ(Bytes({ 7, 8, 9 }), Bytes(buffer, buffer + 3));
        }
    }
}

TEST(VantroData, OnlyTheFirstCanReadWaitsAndItWaits100Milliseconds)
{
    Rig rig;
    rig.enter(Vantro::kVantroFunction_Can);
    const Bytes header{ 0x03, 0x00, 0x00, 0x02, 0x00 };
    rig.line.replyTo(header, { 0x01, 0xAA, 0xBB });
    rig.line.replyTo(header, { 0x01, 0xCC, 0xDD });
    uint8_t buffer[2];

    const auto start = rig.clock.now();
    EXPECT_EQ(2, rig.vantro.read(buffer, 2));
    // The list holds the actual pauses, so this proves a single pause of 100 ms and not several
    // shorter ones.
    EXPECT_EQ(std::vector<orvo::Clock::duration>{ milliseconds(100) }, rig.clock.sleeps());
    ASSERT_EQ(1u, rig.line.writes().size());
    EXPECT_EQ(start + milliseconds(100), rig.line.writes()[0].at) << "the wait comes before the header";

    const auto second = rig.clock.now();
    EXPECT_EQ(2, rig.vantro.read(buffer, 2));
    // Still the one pause from the first read. The object remembers that the wait is done, so the
    // second header leaves at the very moment of the call.
    EXPECT_EQ(1u, rig.clock.sleeps().size());
    ASSERT_EQ(2u, rig.line.writes().size());
    EXPECT_EQ(second, rig.line.writes()[1].at);
    EXPECT_EQ(Bytes({ 0xCC, 0xDD }), Bytes(buffer, buffer + 2));
}

// --- polling for replies

TEST(VantroPolling, ASilentAdapterIsGivenUpOnceTheBoundHasPassed)
{
    // Whatever a failed poll costs, polling stops at the first poll to end at or after
    // the bound; a line that fails at once is polled at most every 0.1 s.
    struct Case
    {
        const char *name;
        milliseconds emptyWait;
        bool readsFail;
        orvo::Clock::duration elapsed;
        size_t reads;
    };
    // Worked out: at 100 ms a poll is two reads of 1 s, and the polls end at 2 s and 4 s, the
    // second past the bound, so four reads. At 25 ms a poll takes 0.5 s and the sixth ends at
    // exactly 3 s, so twelve reads. Failing reads take no time and are not retried, so polls start
    // at 0, 0.1 and so on up to 3.0 s, which makes 31.
    const Case cases[] = {
        { "serial line, 2 s per poll", milliseconds(100), false, seconds(4), 4 },
        { "faster line, 0.5 s per poll", milliseconds(25), false, seconds(3), 12 },
        { "device errors", milliseconds(100), true, seconds(3), 31 },
    };
    // Stops the build when the bound changes, instead of leaving a table of times and read counts
    // that no longer fit.
    static_assert(Vantro::kReplyPollBound == seconds(3), "the cases are worked out for a bound of 3 s");
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        LogCapture log(Logger::kInfo);
        rig.line.setEmptyWait(c.emptyWait);
        if (c.readsFail)
        {
            // Far more failures than the 31 reads expected, so the line does not recover while the
            // test runs.
            rig.line.failReads(1000);
        }
        const auto start = rig.clock.now();
        EXPECT_FALSE(rig.vantro.setSpiSpeed(100));
        EXPECT_EQ("Error: bad response to Spi Set Speed, response byte = 0x0\n", log.text());
        EXPECT_EQ(c.elapsed, rig.elapsedSince(start));
        EXPECT_EQ(c.reads, rig.line.reads().size());
    }
}

TEST(VantroPolling, AReplyIsTakenUntilTheBoundAndNotAfter)
{
    struct Case
    {
        milliseconds delay;
        bool ok;
    };
    // Polls run from 0 to 2 s and from 2 to 4 s. Replies after 1.5 s and 2.9 s fall into the first
    // and the second; at 4.5 s polling has already ended.
    const Case cases[] = {
        { milliseconds(0), true },
        { milliseconds(1500), true },
        { milliseconds(2900), true }, // during the second poll
        { milliseconds(4500), false },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.delay.count());
        Rig rig;
        LogCapture log(Logger::kInfo);
        rig.line.replyTo({ 0x02 }, bytesOf("I2C1"), c.delay);
        EXPECT_EQ(c.ok, rig.vantro.enterI2cMode());
        // After giving up, the four characters of the late reply are still counted as unread, so
        // the next exchange on the same line could meet them unless they are flushed.
        EXPECT_EQ(c.ok ? 0u : 4u, rig.line.unreadBytes());
        EXPECT_EQ("", log.text());
    }
}

TEST(VantroPolling, AReplyPollAsksForTheBytesStillMissing)
{
    Rig rig;
    rig.line.feed(bytesOf("SP"));
    // The second half comes too late for the first line read, which ends with two of four bytes.
    // The poll keeps them and asks for the other two behind them.
    rig.line.feedAfter(milliseconds(1500), bytesOf("I1"));
    const uint8_t *reply = rig.vantro.response(4);
    // Ends the test on a null pointer before the text is built from it.
    ASSERT_NE(nullptr, reply);
    // The length is given explicitly because the reply is raw bytes without a terminating zero.
    EXPECT_EQ("SPI1", std::string(reinterpret_cast<const char *>(reply), 4));
    ASSERT_EQ(2u, rig.line.reads().size());
    EXPECT_EQ(4, rig.line.reads()[0].requested);
    EXPECT_EQ(2, rig.line.reads()[1].requested);
}

TEST(VantroPolling, AReplyPollIsCappedAtOneExchangeAndFailsOnSilence)
{
    Rig rig;
    rig.line.feed(Bytes(5000, 0x55));
    // A request above the cap still succeeds, but only 4096 bytes are fetched, so a non-null
    // result does not mean that all 5000 have arrived. The other 904 stay on the line.
    EXPECT_NE(nullptr, rig.vantro.response(5000));
    EXPECT_EQ(4096, rig.line.reads()[0].requested);
    EXPECT_EQ(5000u - 4096u, rig.line.unreadBytes());

    Rig silent;
    EXPECT_EQ(nullptr, silent.vantro.response(1));
    EXPECT_EQ(2u, silent.line.reads().size()) << "an empty read is retried once";
}

// --- byte trace and flushing

TEST(VantroTrace, BytesAreTracedWithMarksForCommandsAndPayloadAtDebug2Only)
{
    struct Case
    {
        const char *name;
        Mode mode; // entered before the trace starts
        std::function<void(Rig &)> run;
        const char *trace;
    };
    // The marks tell the kinds of bytes apart: dashes enclose a command or header, plus signs a
    // reply, square brackets the payload sent, and angle brackets data received or discarded. An
    // empty read is traced as well, as "++" or "<>", so silence is visible in the trace.
    const Case cases[] = {
        { "command and status", Vantro::kVantroFunction_None,
          [](Rig &rig) {
              rig.line.replyTo({ 0x70, 0x10 }, { 0x01 });
              rig.vantro.setI2cAddress(0x10);
          },
          "-70 10-\n+01+\n" },
        { "payload written", Vantro::kVantroFunction_Spi,
          [](Rig &rig) {
              rig.line.replyTo({ 0x01, 0x02, 0x03 }, { 0x01 });
              const uint8_t payload[3] = { 0x01, 0x02, 0x03 };
              rig.vantro.write(payload, 3);
          },
          "-04 03 00 00 00-\n[01 02 03]\n+01+\n" },
        { "payload read", Vantro::kVantroFunction_Spi,
          [](Rig &rig) {
              rig.line.replyTo({ 0x04, 0x00, 0x00, 0x02, 0x00 }, { 0x01, 0xAA, 0xBB });
              uint8_t buffer[2];
              rig.vantro.read(buffer, 2);
          },
          "-04 00 00 02 00-\n+01+\n<aa bb>\n" },
        { "nothing read", Vantro::kVantroFunction_None, [](Rig &rig) { rig.vantro.reset(); }, "-00-\n++\n" },
        { "discarded bytes", Vantro::kVantroFunction_None,
          [](Rig &rig) {
              // Reset takes the five bytes of "BBIO2", which do not match, and the dump then finds
              // "z", 0x7a, followed by an empty read.
              rig.line.replyTo({ 0x00 }, bytesOf("BBIO2z"));
              rig.vantro.enterBitBangMode();
          },
          "-00-\n+42 42 49 4f 32+\n<7a>\n<>\n" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each exchange runs at both levels. One step below Debug2 the same bytes must leave no
        // trace.
        for (Logger::log_level_t level : { Logger::kDebug2, Logger::kDebug })
        {
            SCOPED_TRACE(level);
            Rig rig;
            if (c.mode != Vantro::kVantroFunction_None)
            {
                rig.enter(c.mode);
            }
            // Created after the mode is entered, so the entry's own bytes do not appear in the
            // expected trace.
            LogCapture log(level);
            c.run(rig);
            EXPECT_EQ(level == Logger::kDebug2 ? c.trace : "", trace(log));
        }
    }
}

TEST(VantroTrace, FlushingReadsInHundredsUntilTheLineIsQuiet)
{
    Rig rig;
    LogCapture log(Logger::kInfo);
    // 250 bytes take two full reads of 100 and one of 50. Only an empty read ends the flush, and
    // it gets no "Flushed" message.
    rig.line.feed(Bytes(250, 0x33));
    rig.vantro.flushRX();
    EXPECT_EQ(std::vector<std::string>(
                  { "Flushing data...\n", "Flushed 100 bytes\n", "Flushed 100 bytes\n", "Flushed 50 bytes\n",
                    "Done flushing.\n" }),
              log.lines(Logger::kInfo));
    EXPECT_EQ(0u, rig.line.unreadBytes());
    for (const ScriptedSerialLine::ReadCall &read : rig.line.reads())
    {
        EXPECT_EQ(100, read.requested);
    }
}

// --- memory

// A line that keeps everything in fixed arrays, so the only allocations during an
// exchange would be the adapter's own.
class FixedLine : public orvo::VantroSerialLine
{
public:
    // Appends behind what is already loaded, so replies can be added after earlier ones were read.
    // The caller has to keep the total within the 8192 bytes of the array; the test below loads 4
    // + 14.
    void load(const uint8_t *bytes, int count)
    {
        std::memcpy(m_incoming + m_size, bytes, static_cast<size_t>(count));
        m_size += count;
    }
    int read(uint8_t *buffer, int count) override
    {
        // Hands out no more than what is loaded and unread. Once everything is taken the result is
        // 0, which the adapter sees as a silent line.
        const int n = std::min(count, m_size - m_position);
        std::memcpy(buffer, m_incoming + m_position, static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    // Drops the bytes and keeps their number only, since storing them could allocate and spoil the
    // measurement.
    int write(const uint8_t *, int count) override
    {
        m_written += count;
        return count;
    }
    int written() const { return m_written; }

private:
    // Left uninitialised; only the part below m_size is ever copied out, and m_position never
    // passes m_size.
    uint8_t m_incoming[8192];
    int m_size = 0;
    int m_position = 0;
    int m_written = 0;
};

TEST(VantroMemory, ExchangesAllocateNothing)
{
    FakeClock clock;
    FixedLine line;
    Vantro vantro(line, clock);
    const uint8_t spi[] = { 'S', 'P', 'I', '1' };
    line.load(spi, sizeof(spi));
    // Entering the mode happens before the counter is read, so it is outside the measured stretch.
    ASSERT_TRUE(vantro.enterSpiMode());

    // Statuses for speed, configuration and the write, then a read's status and data.
    const uint8_t replies[] = { 0x01, 0x01, 0x01, 0x01, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
    line.load(replies, sizeof(replies));
    // Static, so 4096 bytes of zeros stay off the stack.
    static uint8_t payload[4096];
    uint8_t received[10];

    // From here to the second reading only adapter calls run. Their results are kept in locals and
    // checked afterwards, because the test macros may allocate themselves.
    const size_t before = g_allocations;
    const bool speedOk = vantro.setSpiSpeed(500);
    const bool configOk = vantro.setSpiConfig(Vantro::kSpiClockPolarity_ActiveLow, Vantro::kSpiClockPhase_SecondEdge,
                                              Vantro::kSpiShiftDirection_MsbFirst);
    const bool writeOk = vantro.write(payload, sizeof(payload));
    const int readCount = vantro.read(received, sizeof(received));
    const size_t allocations = g_allocations - before;

    EXPECT_TRUE(speedOk);
    EXPECT_TRUE(configOk);
    EXPECT_TRUE(writeOk);
    EXPECT_EQ(10, readCount);
    // In order: mode byte, speed command, configuration byte, write header, payload and read
    // header, 4113 bytes in all. It shows that the exchanges really took place and the zero below
    // is not the result of early failures.
    EXPECT_EQ(1 + 5 + 1 + 5 + 4096 + 5, line.written());
    EXPECT_EQ(0u, allocations);
}

// --- the -b option value

TEST(VantroParse, TheOptionValueFillsTheRecord)
{
    // A plain function pointer is enough, as the lambdas capture nothing. Rejected values carry a
    // null pointer, which is never called because the loop moves on before that.
    typedef void (*Edit)(Vantro::VantroConfigData &);
    struct Case
    {
        const char *value;
        bool accepted;
        Edit expected;      // applied to a default record: the record parse should leave
        const char *notice; // the one message parse may log
    };
    const Case cases[] = {
        { "spi", true, [](Vantro::VantroConfigData &c) { c.function = Vantro::kVantroFunction_Spi; }, "" },
        // The function is told by its leading characters.
        { "spix,1000", true,
          [](Vantro::VantroConfigData &c) {
              // Parsing goes by the leading characters, so "spix" is taken as SPI here, although
              // isFunctionName() refuses it in the last test.
              c.function = Vantro::kVantroFunction_Spi;
              c.spiSpeedKHz = 1000;
          },
          "" },
        { "spi,0", false, nullptr, "" },
        { "spi,abc", false, nullptr, "" },
        { "spi,1000,0,1", true,
          [](Vantro::VantroConfigData &c) {
              // The fields after the speed are polarity and then phase. The phase 1 is already the
              // default, so only the polarity differs from a new record.
              c.function = Vantro::kVantroFunction_Spi;
              c.spiSpeedKHz = 1000;
              c.spiPolarity = Vantro::kSpiClockPolarity_ActiveHigh;
          },
          "" },
        { "spi,1000,1,1,lsb", true,
          [](Vantro::VantroConfigData &c) {
              c.function = Vantro::kVantroFunction_Spi;
              c.spiSpeedKHz = 1000;
              c.spiDirection = Vantro::kSpiShiftDirection_LsbFirst;
          },
          "" },
        { "spi,1000,1,1,LSB", true,
          [](Vantro::VantroConfigData &c) {
              // The direction word is case-sensitive: "LSB" is accepted without a message but
              // leaves the default, MSB first.
              c.function = Vantro::kVantroFunction_Spi;
              c.spiSpeedKHz = 1000;
          },
          "" },
        // An empty field stands for 0; with four fields "lsb" is read as the phase.
        { "spi,1000,,lsb", true,
          [](Vantro::VantroConfigData &c) {
              c.function = Vantro::kVantroFunction_Spi;
              c.spiSpeedKHz = 1000;
              c.spiPolarity = Vantro::kSpiClockPolarity_ActiveHigh;
              c.spiPhase = Vantro::kSpiClockPhase_FirstEdge;
          },
          "" },
        { "i2c,90", true, [](Vantro::VantroConfigData &c) { c.function = Vantro::kVantroFunction_I2c; },
          "Only 7-bit i2c address is supported, so the effective value is 0x10\n" },
        { "i2c,7f,400", true,
          [](Vantro::VantroConfigData &c) {
              // The address is read as hexadecimal and the speed as decimal. 7f fits into seven
              // bits and passes unchanged, whereas 90 in the row above loses its top bit, 0x90 &
              // 0x7F = 0x10, which equals the default and therefore needs no edit there.
              c.function = Vantro::kVantroFunction_I2c;
              c.i2cAddress = 0x7F;
              c.i2cSpeedKHz = 400;
          },
          "" },
        { "i2c,10,0", false, nullptr, "" },
        { "can,5", false, nullptr, "" },
        { "can,-1", false, nullptr, "" },
        { "can,2,7ff,fff", true,
          [](Vantro::VantroConfigData &c) {
              c.function = Vantro::kVantroFunction_Can;
              c.canSpeed = 2;
              c.canTxid = 0x7FF;
              // The ids are hexadecimal and cut to eleven bits: 0xFFF & 0x7FF is 0x7FF. No notice
              // is logged for it, unlike for an I2C address that is too large.
              c.canRxid = 0x7FF;
          },
          "" },
        { "gpio,config,A,16,3", true,
          [](Vantro::VantroConfigData &c) {
              c.function = Vantro::kVantroFunction_GpioConfig;
              c.gpioPort = 'A';
              c.gpioPinNum = 16;
              // The last gpio field depends on the action: a mux setting after "config", a level
              // after "set". The other one keeps its default of 0.
              c.gpioMux = 3;
          },
          "" },
        { "gpio,set,B,4,1", true,
          [](Vantro::VantroConfigData &c) {
              c.function = Vantro::kVantroFunction_GpioSet;
              c.gpioPort = 'B';
              c.gpioPinNum = 4;
              c.gpioLevel = 1;
          },
          "" },
        { "gpio,set,A,16", false, nullptr, "" },
        { "gpio", false, nullptr, "" },
        { "gpio,toggle,A,1,1", false, nullptr, "" },
        { "clock,48", true,
          [](Vantro::VantroConfigData &c) {
              // The clock needs exactly one value; the rows below show that none and two are both
              // refused.
              c.function = Vantro::kVantroFunction_FpgaClock;
              c.fpgaClockMhz = 48;
          },
          "" },
        { "clock", false, nullptr, "" },
        { "clock,48,1", false, nullptr, "" },
        { "uart", false, nullptr, "" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.value);
        LogCapture log(Logger::kInfo);
        Vantro::VantroConfigData config;
        EXPECT_EQ(c.accepted, Vantro::parse(utils::string_split(c.value, ','), config));
        // Checked for rejected values as well: parse() itself logs nothing at this level when it
        // refuses one.
        EXPECT_EQ(c.notice, log.text());
        // After a rejection the record may be partly filled, so its fields are not compared.
        if (!c.accepted)
        {
            continue;
        }
        // Starting from a default record and changing only the expected fields means that an
        // option which touches an unrelated field fails one of the comparisons below.
        Vantro::VantroConfigData expected;
        c.expected(expected);
        EXPECT_EQ(expected.function, config.function);
        EXPECT_EQ(expected.spiSpeedKHz, config.spiSpeedKHz);
        EXPECT_EQ(expected.spiPolarity, config.spiPolarity);
        EXPECT_EQ(expected.spiPhase, config.spiPhase);
        EXPECT_EQ(expected.spiDirection, config.spiDirection);
        EXPECT_EQ(expected.i2cAddress, config.i2cAddress);
        EXPECT_EQ(expected.i2cSpeedKHz, config.i2cSpeedKHz);
        EXPECT_EQ(expected.canSpeed, config.canSpeed);
        EXPECT_EQ(expected.canTxid, config.canTxid);
        EXPECT_EQ(expected.canRxid, config.canRxid);
        EXPECT_EQ(expected.gpioPort, config.gpioPort);
        EXPECT_EQ(expected.gpioPinNum, config.gpioPinNum);
        EXPECT_EQ(expected.gpioLevel, config.gpioLevel);
        EXPECT_EQ(expected.gpioMux, config.gpioMux);
        EXPECT_EQ(expected.fpgaClockMhz, config.fpgaClockMhz);
    }
}

// The parsing test compares with a default record and so would not notice a changed default; the
// values are fixed here as literals. Passing a function to the constructor sets that field and
// leaves the others as they are.
TEST(VantroParse, TheRecordStartsWithItsDefaults)
{
    const Vantro::VantroConfigData config(Vantro::kVantroFunction_Can);
    EXPECT_EQ(Vantro::kVantroFunction_Can, config.function);
    EXPECT_EQ(100u, config.spiSpeedKHz);
    EXPECT_EQ(Vantro::kSpiClockPolarity_ActiveLow, config.spiPolarity);
    EXPECT_EQ(Vantro::kSpiClockPhase_SecondEdge, config.spiPhase);
    EXPECT_EQ(Vantro::kSpiShiftDirection_MsbFirst, config.spiDirection);
    EXPECT_EQ(0x10, config.i2cAddress);
    EXPECT_EQ(100u, config.i2cSpeedKHz);
    EXPECT_EQ(4u, config.canSpeed);
    EXPECT_EQ(0x321u, config.canTxid);
    EXPECT_EQ(0x123u, config.canRxid);
    EXPECT_EQ(0, config.gpioPort);
    EXPECT_EQ(0, config.gpioPinNum);
    EXPECT_EQ(0, config.gpioLevel);
    EXPECT_EQ(0, config.gpioMux);
    EXPECT_EQ(0u, config.fpgaClockMhz);
}

// Stricter than parse(): the word must match completely and in lower case. A longer word, a
// shorter one and the empty string are refused.
TEST(VantroParse, OnlyTheWholeFunctionWordsAreNames)
{
    for (const char *word : { "spi", "i2c", "can", "gpio", "clock" })
    {
        EXPECT_TRUE(Vantro::isFunctionName(word)) << word;
    }
    for (const char *word : { "spix", "SPI", "", "gpi", "uart", "clocks" })
    {
        EXPECT_FALSE(Vantro::isFunctionName(word)) << word;
    }
}
} // namespace
