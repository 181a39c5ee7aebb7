/*
 * Checks that a transport built on a serial adapter sends the right command bytes, handles good
 * and bad replies, and releases what it owns. Most tests queue replies on a scripted line, build
 * the transport, then compare the recorded traffic, logs and status codes with the expected ones.
 * Replies have to be queued before construction, because the constructor already talks to the
 * adapter. One table of set-ups, each a list of command, good reply, bad reply and message, feeds
 * both the success and the failure tests. The last tests use a pseudo-terminal instead, with a
 * thread answering on its master side, to cover opening and closing the port.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "Pty.h"
#include "ScriptedSerialLine.h"
#include "TestBytes.h"
#include "orvo/VantroPeripheral.h"

using orvo::kStatus_Fail;
using orvo::kStatus_Success;
using orvo::kStatus_Timeout;
using orvo::Vantro;
using orvo::VantroUartPeripheral;
using testsupport::FakeClock;
using testsupport::LogCapture;
using testsupport::PtyPair;
using testsupport::ScriptedSerialLine;

namespace
{
using Bytes = std::vector<uint8_t>;
using Config = Vantro::VantroConfigData;

// Takes one byte per character without a terminating zero, so "BBIO1" becomes exactly five bytes.
Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Joins the error-level lines with nothing between them, because the logged lines carry their own
// newline. With no errors the result is empty, which is what the success tests compare against.
std::string errors(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.lines(Logger::kError))
    {
        text += line;
    }
    return text;
}

// One command and the answer it gets. An empty reply stands for bytes that the adapter takes
// silently, such as the header sent ahead of a data write.
struct Exchange
{
    Bytes written;
    Bytes reply;
};

// The constructor sends this before it looks at the configured function, so scripts for a working
// set-up start with it. The GPIO and clock functions send it a second time as their own first
// step.
const Exchange kBitBang{ { 0x00 }, bytesOf("BBIO1") };

// An adapter that tells when it is deleted and can stand in for the data write.
class ObservedVantro : public Vantro
{
public:
    // The flag is held by reference and written again in the destructor, so it has to outlive the
    // adapter object.
    ObservedVantro(orvo::VantroSerialLine &line, orvo::Clock &clock, bool &deleted)
        : Vantro(line, clock), m_deleted(deleted)
    {
        m_deleted = false;
    }
    ~ObservedVantro() override { m_deleted = true; }

    // The transport's data writes arrive here through the virtual call. Until recordWrites() is
    // called they pass straight on to the real adapter code, so the same class serves tests that
    // check the bytes on the line.
    bool write(const uint8_t *data, uint32_t size) override
    {
        if (!m_recordWrites)
        {
            return Vantro::write(data, size);
        }
        pieces.emplace_back(data, data + size);
        // The size less one is the index of the piece just added. With failingPiece 1, the second
        // piece makes the size 2, and 2 - 1 equals 1, so the call returns false. The failing piece
        // is therefore recorded too.
        return pieces.size() - 1 != failingPiece;
    }

    // From now on data writes are recorded as pieces instead of going to the adapter.
    void recordWrites() { m_recordWrites = true; }

    std::vector<Bytes> pieces;
    // The default is the largest size_t, an index no piece reaches, so each recorded write
    // succeeds unless a test sets this.
    size_t failingPiece = static_cast<size_t>(-1);

private:
    bool &m_deleted;
    bool m_recordWrites = false;
};

// A scripted adapter line and the transport built on it.
struct Rig
{
    FakeClock clock;
    ScriptedSerialLine line{ clock };
    bool vantroDeleted = false;
    // Dangles once the transport is reset or its constructor has thrown; use vantroDeleted to ask
    // about the adapter after that.
    ObservedVantro *vantro = nullptr; // owned by the transport
    std::unique_ptr<VantroUartPeripheral> transport;

    void script(const std::vector<Exchange> &exchanges)
    {
        for (const Exchange &exchange : exchanges)
        {
            line.replyTo(exchange.written, exchange.reply);
        }
    }

    // Builds the transport for `config`; throws as its constructor does.
    void open(const Config &config)
    {
        std::unique_ptr<ObservedVantro> adapter(new ObservedVantro(line, clock, vantroDeleted));
        // The raw pointer has to be taken before the move below, which leaves the unique_ptr
        // empty.
        vantro = adapter.get();
        transport.reset(new VantroUartPeripheral(std::move(adapter), config));
        // Clears the recorded set-up traffic so that a test counts only its own. When the
        // constructor throws, this line is skipped, and the failure tests can still inspect what
        // was written.
        line.forget();
    }

    // An SPI transport with its set-up done and forgotten.
    void openSpi()
    {
        // These are the bytes for an unedited SPI configuration: 100 kHz is 0x64, sent low byte
        // first in four bytes, and 0x86 carries polarity 1, phase 1 and MSB first.
        script({ kBitBang, { { 0x01 }, bytesOf("SPI1") }, { { 0x60, 0x64, 0, 0, 0 }, { 0x01 } }, { { 0x86 }, { 0x01 } } });
        open(Config(Vantro::kVantroFunction_Spi));
    }

    // Returns the text of the exception, or a fixed marker when nothing is thrown, so a set-up
    // that wrongly succeeds shows up as a failed comparison. Exceptions not derived from
    // std::runtime_error pass through and fail the test.
    std::string openFailure(const Config &config)
    {
        try
        {
            open(config);
        }
        catch (const std::runtime_error &e)
        {
            return e.what();
        }
        return "(no exception)";
    }
};

// Fields that `edit` leaves alone keep the defaults of the Config constructor. An empty
// std::function tests false, so the edit may be omitted.
Config configured(Vantro::vantro_function_t function, const std::function<void(Config &)> &edit = nullptr)
{
    Config config(function);
    if (edit)
    {
        edit(config);
    }
    return config;
}

// Each function's set-up after the constructor's bit-bang entry, step by step, with the
// reply that makes the step fail and the message raised then.
struct Step
{
    Exchange exchange;
    // Sent in place of the good reply when this step is the one meant to fail.
    Bytes wrongReply;
    const char *failure;
};

struct FunctionSetUp
{
    const char *name;
    Config config;
    Vantro::vantro_function_t mode; // the transfer mode the adapter is left in
    // Leaves out the constructor's own bit-bang entry; tests script that separately, and
    // writtenIn() puts it in front.
    std::vector<Step> steps;
};

// The steps that set a value expect the status byte 0x01, so this one makes them fail.
const Bytes kBadStatus{ 0x00 };

// Each row gives the exact bytes and messages of one function, with steps in the order the
// transport takes them. The list is built anew on each call. A row added here is picked up by both
// table-driven set-up tests, and by the no-traffic test if its mode is None.
std::vector<FunctionSetUp> setUps()
{
    // Shared by the two GPIO rows. The wrong reply has the full five bytes and differs only in the
    // last, so the content is what gets rejected, not the length.
    const Step bitBangForGpio{ kBitBang, bytesOf("BBIO0"),
                               "Error: VantroUartPeripheral() cannot enter Bitbang mode for GPIO setting." };
    return {
        { "spi,1000,0,0,lsb",
          configured(Vantro::kVantroFunction_Spi,
                     [](Config &c) {
                         // 1000 is 0x3E8, sent low byte first as E8 03 00 00. Polarity 0, phase 0
                         // and direction 1 then give 0x80 + 1 = 0x81.
                         c.spiSpeedKHz = 1000;
                         c.spiPolarity = Vantro::kSpiClockPolarity_ActiveHigh;
                         c.spiPhase = Vantro::kSpiClockPhase_FirstEdge;
                         c.spiDirection = Vantro::kSpiShiftDirection_LsbFirst;
                     }),
          Vantro::kVantroFunction_Spi,
          {
              { { { 0x01 }, bytesOf("SPI1") }, bytesOf("SPI0"), "Error: VantroUartPeripheral() cannot enter SPI Mode." },
              { { { 0x60, 0xE8, 0x03, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI speed(1000 kHz)." },
              { { { 0x81 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI polarity(ActiveHigh(0)), phase(FirstEdge(0)), and "
                "direction(LsbFirst(1))." },
          } },
        { "spi",
          Config(Vantro::kVantroFunction_Spi),
          Vantro::kVantroFunction_Spi,
          {
              { { { 0x01 }, bytesOf("SPI1") }, bytesOf("I2C1"), "Error: VantroUartPeripheral() cannot enter SPI Mode." },
              { { { 0x60, 0x64, 0x00, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI speed(100 kHz)." },
              { { { 0x86 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI polarity(ActiveLow(1)), phase(SecondEdge(1)), and "
                "direction(MsbFirst(0))." },
          } },
        // Values typed with -b are stored as they are: any nonzero polarity or phase is
        // named like 1, any direction but 1 like MSB first.
        { "spi,100,2,3,(5)",
          configured(Vantro::kVantroFunction_Spi,
                     [](Config &c) {
                         // The expected byte 0x83 matches the lowest bit of each value: 2 gives 0
                         // in bit 2, 3 gives 1 in bit 1 and 5 gives 1 in bit 0. The numbers in the
                         // message stay whole.
                         c.spiPolarity = static_cast<Vantro::spi_clock_polarity_t>(2);
                         c.spiPhase = static_cast<Vantro::spi_clock_phase_t>(3);
                         c.spiDirection = static_cast<Vantro::spi_shift_direction_t>(5);
                     }),
          Vantro::kVantroFunction_Spi,
          {
              { { { 0x01 }, bytesOf("SPI1") }, bytesOf("SPI0"), "Error: VantroUartPeripheral() cannot enter SPI Mode." },
              { { { 0x60, 0x64, 0x00, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI speed(100 kHz)." },
              { { { 0x83 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set SPI polarity(ActiveLow(2)), phase(SecondEdge(3)), and "
                "direction(MsbFirst(5))." },
          } },
        { "i2c,2a,400",
          configured(Vantro::kVantroFunction_I2c,
                     [](Config &c) {
                         // The address fits in one byte and is sent before the speed. 400 is
                         // 0x190, so the speed goes out as 90 01 00 00. The message prints the
                         // address in hex but the speed in decimal.
                         c.i2cAddress = 0x2A;
                         c.i2cSpeedKHz = 400;
                     }),
          Vantro::kVantroFunction_I2c,
          {
              { { { 0x02 }, bytesOf("I2C1") }, bytesOf("I2C2"), "Error: VantroUartPeripheral() cannot enter I2C Mode." },
              { { { 0x70, 0x2A }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set I2C address 2A." },
              { { { 0x60, 0x90, 0x01, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set I2C speed(400 KHz)." },
          } },
        { "can,2,7ff,155",
          configured(Vantro::kVantroFunction_Can,
                     [](Config &c) {
                         // Speed, txid and rxid follow in this order, each as four bytes with the
                         // low byte first: 0x7FF becomes FF 07 00 00 and 0x155 becomes 55 01 00
                         // 00.
                         c.canSpeed = 2;
                         c.canTxid = 0x7FF;
                         c.canRxid = 0x155;
                     }),
          Vantro::kVantroFunction_Can,
          {
              { { { 0x07 }, bytesOf("CAN1") }, bytesOf("CAN2"), "Error: VantroUartPeripheral() cannot enter CAN Mode." },
              { { { 0x40, 0x02, 0x00, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set CAN speed(2)." },
              { { { 0x30, 0xFF, 0x07, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set CAN txid(0x7ff)." },
              { { { 0x20, 0x55, 0x01, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set CAN rxid(0x155)." },
          } },
        { "gpio,config,A,16,3",
          configured(Vantro::kVantroFunction_GpioConfig,
                     [](Config &c) {
                         c.gpioPort = 'A';
                         // The pin is sent as the single byte 16 but printed in hex, which is why
                         // the failure message reads "A,10,03".
                         c.gpioPinNum = 16;
                         c.gpioMux = 3;
                     }),
          Vantro::kVantroFunction_None,
          {
              bitBangForGpio,
              { { { 0x40, 'A', 16, 3 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot configure GPIO A,10,03" },
          } },
        { "gpio,set,B,4,1",
          configured(Vantro::kVantroFunction_GpioSet,
                     [](Config &c) {
                         c.gpioPort = 'B';
                         c.gpioPinNum = 4;
                         c.gpioLevel = 1;
                     }),
          Vantro::kVantroFunction_None,
          {
              bitBangForGpio,
              { { { 0x80, 'B', 4, 1 }, { 0x01 } }, kBadStatus, "Error: VantroUartPeripheral() cannot set GPIO B,04,01" },
          } },
        { "clock,5", configured(Vantro::kVantroFunction_FpgaClock, [](Config &c) { c.fpgaClockMhz = 5; }),
          Vantro::kVantroFunction_None,
          {
              { kBitBang, bytesOf("BBIO0"),
                "Error: VantroUartPeripheral() cannot enter Bitbang mode for FPGA clock setting." },
              { { { 0x20, 0x05, 0x00, 0x00, 0x00 }, { 0x01 } }, kBadStatus,
                "Error: VantroUartPeripheral() cannot set FPGA clock to  5 MHz" },
          } },
    };
}

// Gives the commands expected on the line when the set-up gets through `count` steps, with the
// bit-bang entry first. A step that fails counts as well, since its command is sent before its
// reply can be judged.
std::vector<Bytes> writtenIn(const std::vector<Step> &steps, size_t count)
{
    std::vector<Bytes> written{ kBitBang.written };
    for (size_t i = 0; i < count; ++i)
    {
        written.push_back(steps[i].exchange.written);
    }
    return written;
}

// --- set-up

TEST(VantroPeripheralSetUp, EachFunctionTakesItsStepsInOrder)
{
    for (const FunctionSetUp &setUp : setUps())
    {
        SCOPED_TRACE(setUp.name);
        Rig rig;
        LogCapture log(Logger::kInfo);
        rig.script({ kBitBang });
        for (const Step &step : setUp.steps)
        {
            rig.script({ step.exchange });
        }
        // Built by hand rather than with Rig::open(), which would forget the very traffic this
        // test compares.
        std::unique_ptr<ObservedVantro> adapter(new ObservedVantro(rig.line, rig.clock, rig.vantroDeleted));
        ObservedVantro *vantro = adapter.get();
        VantroUartPeripheral transport(std::move(adapter), setUp.config);
        EXPECT_EQ(writtenIn(setUp.steps, setUp.steps.size()), rig.line.writtenBytes());
        // No reply may be left over: each scripted exchange has to be used by the set-up.
        EXPECT_EQ(0u, rig.line.unusedReactions());
        // The pointer is still valid here because the transport that owns the adapter lives until
        // the end of the loop body.
        EXPECT_EQ(setUp.mode, vantro->getMode());
        EXPECT_EQ("", errors(log));
    }
}

TEST(VantroPeripheralSetUp, TheFirstFailingStepRaisesItsMessageAndEndsTheSetUp)
{
    for (const FunctionSetUp &setUp : setUps())
    {
        // Runs each set-up once per step, with that step failing. For a three-step function,
        // `failing` is 0, 1 and 2, and 1, 2 and 3 steps' commands are expected after the bit-bang
        // entry.
        for (size_t failing = 0; failing < setUp.steps.size(); ++failing)
        {
            SCOPED_TRACE(testing::Message() << setUp.name << ", step " << failing);
            Rig rig;
            LogCapture log(Logger::kInfo);
            rig.script({ kBitBang });
            for (size_t i = 0; i < failing; ++i)
            {
                rig.script({ setUp.steps[i].exchange });
            }
            const Step &step = setUp.steps[failing];
            // Nothing is scripted beyond this reply, as the set-up has to stop here.
            rig.script({ { step.exchange.written, step.wrongReply } });

            // Declared outside the try block so that it can still be read after the failed
            // constructor has destroyed the adapter.
            bool deleted = false;
            std::unique_ptr<ObservedVantro> adapter(new ObservedVantro(rig.line, rig.clock, deleted));
            std::string message = "(no exception)";
            try
            {
                VantroUartPeripheral transport(std::move(adapter), setUp.config);
            }
            catch (const std::runtime_error &e)
            {
                message = e.what();
            }
            EXPECT_EQ(step.failure, message);
            EXPECT_EQ(writtenIn(setUp.steps, failing + 1), rig.line.writtenBytes());
            // The local unique_ptr is still in scope at this point, so a set flag shows that
            // ownership had really passed to the transport and did not stay with the caller.
            EXPECT_TRUE(deleted) << "the adapter object goes with the failed transport";
        }
    }
}

TEST(VantroPeripheralSetUp, TheAdapterLogsTheDetailBeforeTheTransportGivesUp)
{
    Rig rig;
    LogCapture log(Logger::kInfo);
    // The default CAN values appear here as speed 4, txid 0x321 and rxid 0x123. Only the last step
    // is refused, with status 0x09, and that value has to turn up in the adapter's log line while
    // the exception names the rxid.
    rig.script({ kBitBang, { { 0x07 }, bytesOf("CAN1") }, { { 0x40, 0x04, 0, 0, 0 }, { 0x01 } },
                 { { 0x30, 0x21, 0x03, 0, 0 }, { 0x01 } }, { { 0x20, 0x23, 0x01, 0, 0 }, { 0x09 } } });
    EXPECT_EQ("Error: VantroUartPeripheral() cannot set CAN rxid(0x123).",
              rig.openFailure(Config(Vantro::kVantroFunction_Can)));
    EXPECT_EQ(std::vector<std::string>{ "Error: bad response to Can Set Rxid, response byte = 0x9\n" },
              log.lines(Logger::kError));
}

TEST(VantroPeripheralSetUp, NoBitBangModeMeansNoTransport)
{
    Rig rig;
    LogCapture log(Logger::kInfo);
    // Four of the five expected bytes arrive, so this covers a reply that is cut short rather than
    // a wrong one.
    rig.script({ { { 0x00 }, bytesOf("BBIO") } });
    EXPECT_EQ("Error: VantroUartPeripheral() cannot enter BitBang Mode.",
              rig.openFailure(Config(Vantro::kVantroFunction_Spi)));
    EXPECT_EQ(std::vector<Bytes>{ { 0x00 } }, rig.line.writtenBytes()) << "no mode is entered";
    EXPECT_TRUE(rig.vantroDeleted);
    EXPECT_EQ("Error: enter bit bang mode failed\nDumping any remaining data...\n", errors(log));
}

TEST(VantroPeripheralSetUp, AnUnknownFunctionIsRefusedAfterBitBangMode)
{
    // Neither value has a set-up, and the casts are needed to get them into the enum. The bit-bang
    // reply is still scripted because the function is looked at only after that mode is entered.
    for (int function : { 0, 7 })
    {
        SCOPED_TRACE(function);
        Rig rig;
        rig.script({ kBitBang });
        EXPECT_EQ("Unsupported Vantro function type",
                  rig.openFailure(Config(static_cast<Vantro::vantro_function_t>(function))));
        EXPECT_EQ(std::vector<Bytes>{ { 0x00 } }, rig.line.writtenBytes());
        EXPECT_TRUE(rig.vantroDeleted);
    }
}

TEST(VantroPeripheralSetUp, TheTransportDeletesItsAdapter)
{
    Rig rig;
    rig.openSpi();
    EXPECT_FALSE(rig.vantroDeleted);
    // The rig outlives the transport, so the flag can be read after the reset.
    rig.transport.reset();
    EXPECT_TRUE(rig.vantroDeleted);
}

// --- writing

TEST(VantroPeripheralWrite, BytesAreCutIntoPiecesOfOneExchange)
{
    struct Case
    {
        uint32_t size;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        { 10000, { 4096, 4096, 1808 } }, { 8192, { 4096, 4096 } }, { 4097, { 4096, 1 } },
        { 4096, { 4096 } },              { 1, { 1 } },             { 0, {} },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.size);
        Rig rig;
        rig.openSpi();
        rig.vantro->recordWrites();
        const Bytes data = testsupport::counting(c.size, 7);
        // For size 0 the vector may return a null data pointer, so the transport has to cope with
        // that too.
        EXPECT_EQ(kStatus_Success, rig.transport->write(data.data(), c.size));
        std::vector<size_t> sizes;
        Bytes joined;
        for (const Bytes &piece : rig.vantro->pieces)
        {
            sizes.push_back(piece.size());
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(c.pieces, sizes);
        // Sizes alone would not show a wrong offset; the joined pieces prove that no byte is
        // skipped, repeated or reordered.
        EXPECT_EQ(data, joined);
    }
}

TEST(VantroPeripheralWrite, AFailingPieceEndsTheWrite)
{
    // 10000 bytes make three pieces, so these indexes cover the first, a middle and the last one.
    for (size_t failing : { 0u, 1u, 2u })
    {
        SCOPED_TRACE(failing);
        Rig rig;
        rig.openSpi();
        rig.vantro->recordWrites();
        rig.vantro->failingPiece = failing;
        const Bytes data(10000, 0x42);
        LogCapture log(Logger::kInfo);
        EXPECT_EQ(kStatus_Fail, rig.transport->write(data.data(), 10000));
        EXPECT_EQ(failing + 1, rig.vantro->pieces.size()) << "no piece after the failing one is sent";
        // A failed piece write is reported only by the status; the transport adds no log line,
        // unlike for a failed read.
        EXPECT_EQ("", log.text());
    }
}

TEST(VantroPeripheralWrite, EachPieceIsOneAdapterExchange)
{
    Rig rig;
    rig.openSpi();
    const Bytes data = testsupport::counting(10000);
    const Bytes first(data.begin(), data.begin() + 4096);
    const Bytes second(data.begin() + 4096, data.begin() + 8192);
    const Bytes third(data.begin() + 8192, data.end());
    // Only the data is given a reply. The five-byte header before each piece gets none, so it
    // shows up in the written bytes but not in the script.
    rig.script({ { first, { 0x01 } }, { second, { 0x01 } }, { third, { 0x01 } } });
    EXPECT_EQ(kStatus_Success, rig.transport->write(data.data(), 10000));
    // After 0x04 the header holds the write count and then the read count, two bytes each, low
    // byte first. 4096 is 0x1000, sent as 00 10, and 1808 is 0x0710, sent as 10 07. The read count
    // is zero in a pure write.
    EXPECT_EQ(std::vector<Bytes>({ { 0x04, 0x00, 0x10, 0x00, 0x00 }, first, { 0x04, 0x00, 0x10, 0x00, 0x00 }, second,
                                   { 0x04, 0x10, 0x07, 0x00, 0x00 }, third }),
              rig.line.writtenBytes());
}

// --- reading

TEST(VantroPeripheralRead, AReadIsAllOrNothing)
{
    struct Case
    {
        const char *name;
        uint32_t requested;
        Bytes reply;
        status_t status;
        uint32_t delivered;
        const char *errors;
        size_t writes;
    };
    // The first reply byte is a status and the data follows it. In "too few bytes" one of three
    // data bytes arrives, yet the count delivered is 0, not 1. A request for 0 bytes succeeds
    // without sending a command, so its scripted reply goes unused.
    const Case cases[] = {
        { "all bytes", 3, { 0x01, 0x5A, 0xA1, 0x00 }, kStatus_Success, 3, "", 1 },
        { "bad status", 3, { 0x02 }, kStatus_Timeout, 0,
          "Error: bad response to spi read, response byte 0 = 0x2\nError: Vantro read returned 0\n", 1 },
        { "too few bytes", 3, { 0x01, 0x5A }, kStatus_Timeout, 0, "Error: Vantro read returned 0\n", 1 },
        { "nothing wanted", 0, {}, kStatus_Success, 0, "", 0 },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.openSpi();
        LogCapture log(Logger::kInfo);
        rig.script({ { { 0x04, 0x00, 0x00, static_cast<uint8_t>(c.requested), 0x00 }, c.reply } });
        uint8_t buffer[8] = {};
        // Starts at a value no case expects, so a delivered count of 0 proves that read() stored
        // it.
        uint32_t delivered = 99;
        EXPECT_EQ(c.status, rig.transport->read(buffer, c.requested, &delivered, 0));
        EXPECT_EQ(c.delivered, delivered);
        EXPECT_EQ(c.errors, log.text());
        EXPECT_EQ(c.writes, rig.line.writes().size());
        if (c.status == kStatus_Success && c.requested > 0)
        {
            // Skips the status byte, which must not reach the caller's buffer. Both ranges are
            // three bytes long for the one case that gets here.
            EXPECT_EQ(Bytes(c.reply.begin() + 1, c.reply.begin() + 1 + c.requested), Bytes(buffer, buffer + 3));
        }
    }
}

// Passing null for the count must neither crash nor change how the data is delivered.
TEST(VantroPeripheralRead, TheCountIsOptional)
{
    Rig rig;
    rig.openSpi();
    rig.script({ { { 0x04, 0x00, 0x00, 0x02, 0x00 }, { 0x01, 0x5A, 0xA6 } } });
    uint8_t buffer[2];
    EXPECT_EQ(kStatus_Success, rig.transport->read(buffer, 2, nullptr, 5000));
    EXPECT_EQ(Bytes({ 0x5A, 0xA6 }), Bytes(buffer, buffer + 2));
}

TEST(VantroPeripheralRead, PinAndClockSetUpsCarryNoTraffic)
{
    for (const FunctionSetUp &setUp : setUps())
    {
        // Only the GPIO and clock rows leave the adapter in mode None, where there is no bus to
        // carry data.
        if (setUp.mode != Vantro::kVantroFunction_None)
        {
            continue;
        }
        SCOPED_TRACE(setUp.name);
        Rig rig;
        rig.script({ kBitBang });
        for (const Step &step : setUp.steps)
        {
            rig.script({ step.exchange });
        }
        rig.open(setUp.config);
        LogCapture log(Logger::kInfo);
        // The second round shows that the first failed read and write change nothing for later
        // calls.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            uint8_t buffer[4] = { 1, 2, 3, 4 };
            EXPECT_EQ(kStatus_Timeout, rig.transport->read(buffer, 4, nullptr, 0));
            EXPECT_EQ(kStatus_Fail, rig.transport->write(buffer, 4));
        }
        // Two rounds give exactly two lines, both from the reads; the failed writes log nothing.
        EXPECT_EQ("Error: Vantro read returned 0\nError: Vantro read returned 0\n", log.text());
        // open() has already forgotten the set-up traffic, so anything recorded here would come
        // from the refused calls.
        EXPECT_TRUE(rig.line.writes().empty());
        EXPECT_TRUE(rig.line.reads().empty());
    }
}

// --- on a real serial port

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const std::string &path)
{
    int count = 0;
    std::error_code error;
    // Each entry is a link to what the descriptor has open. The error_code forms keep failures
    // from throwing: if the directory cannot be opened the loop does not run and the count is 0.
    // The iterator's own descriptor refers to the directory, not to `path`, so it is not counted.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        // A descriptor closed in the meantime gives an empty path, which does not match.
        if (std::filesystem::read_symlink(entry.path(), linkError) == path)
        {
            ++count;
        }
    }
    return count;
}

// Plays the adapter on the master side of a pseudo-terminal: waits for each command in
// turn (with a generous bound) and answers it.
class PtyAdapter
{
public:
    // The thread captures a copy of the script but only a reference to the pseudo-terminal, so
    // `pty` has to be declared before this object and outlive it.
    PtyAdapter(PtyPair &pty, std::vector<Exchange> script)
        : m_thread([this, &pty, script]() {
              for (const Exchange &exchange : script)
              {
                  const Bytes got = pty.readMaster(exchange.written.size(), kArrivalBoundMs);
                  // Stored before it is checked, so a wrong or incomplete command is still visible
                  // in received() as the last entry.
                  m_received.push_back(got);
                  if (got != exchange.written || !pty.writeMaster(exchange.reply))
                  {
                      // Stops answering after the first mismatch, as later replies would no longer
                      // match what the transport asks.
                      return;
                  }
              }
          })
    {
    }
    // Joining is required: destroying a std::thread that is still joinable terminates the program.
    ~PtyAdapter() { finish(); }

    // Waits for the script to end; then what arrived, one entry per scripted command.
    const std::vector<Bytes> &received()
    {
        // The join comes first so that the vector is read only after the thread has stopped
        // writing to it; no lock is needed.
        finish();
        return m_received;
    }

private:
    static const int kArrivalBoundMs = 5000;

    void finish()
    {
        // After the first join the thread is no longer joinable, so received() and the destructor
        // may both call this.
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    std::vector<Bytes> m_received;
    // Has to stay the last member: the thread starts during construction and writes to m_received,
    // which must exist by then.
    std::thread m_thread;
};

TEST(VantroPeripheralPort, OpensThePortSetsUpTheAdapterAndRelaysThroughIt)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Other descriptors may already be open on the slave side, so the test compares against this
    // count instead of zero.
    const int before = descriptorsOn(pty.slavePath());
    const Bytes header{ 0x04, 0x03, 0x00, 0x00, 0x00 };
    const Bytes payload{ 0x5A, 0xA6, 0x00 };
    // Has to run before the transport is built, because that constructor waits for the replies.
    // The write header has an empty reply, and its data is answered with the status byte.
    PtyAdapter adapter(pty, { kBitBang,
                              { { 0x01 }, bytesOf("SPI1") },
                              { { 0x60, 0x64, 0x00, 0x00, 0x00 }, { 0x01 } },
                              { { 0x86 }, { 0x01 } },
                              { header, {} },
                              { payload, { 0x01 } },
                              { { 0x04, 0x00, 0x00, 0x02, 0x00 }, { 0x01, 0x5A, 0xA1 } } });
    {
        VantroUartPeripheral transport(pty.slavePath().c_str(), 115200, Config(Vantro::kVantroFunction_Spi));
        EXPECT_EQ(before + 1, descriptorsOn(pty.slavePath()));
        EXPECT_EQ(kStatus_Success, transport.write(payload.data(), 3));
        uint8_t buffer[2] = {};
        EXPECT_EQ(kStatus_Success, transport.read(buffer, 2, nullptr, 0));
        EXPECT_EQ(Bytes({ 0x5A, 0xA1 }), Bytes(buffer, buffer + 2));
        // Seven commands: four for the set-up, the header and data of the write, and the read. The
        // call also waits for the thread to finish.
        EXPECT_EQ(7u, adapter.received().size());
    }
    EXPECT_EQ(before, descriptorsOn(pty.slavePath())) << "the port is closed with the transport";
}

TEST(VantroPeripheralPort, AFailedSetUpLeavesThePortClosed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const int before = descriptorsOn(pty.slavePath());
    // The mode reply has the right length but the wrong last character, so the set-up fails at its
    // first step with the port already open.
    PtyAdapter adapter(pty, { kBitBang, { { 0x01 }, bytesOf("SPI?") } });
    LogCapture log(Logger::kInfo);
    try
    {
        VantroUartPeripheral transport(pty.slavePath().c_str(), 115200, Config(Vantro::kVantroFunction_Spi));
        ADD_FAILURE() << "the set-up should have failed";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_EQ(std::string("Error: VantroUartPeripheral() cannot enter SPI Mode."), e.what());
    }
    EXPECT_EQ(std::vector<Bytes>({ { 0x00 }, { 0x01 } }), adapter.received());
    // The constructor threw, so no transport destructor ran; the port has to be closed while the
    // exception unwinds.
    EXPECT_EQ(before, descriptorsOn(pty.slavePath()));
}

TEST(VantroPeripheralPort, APortThatCannotBeOpenedIsReportedWithItsNameAndSpeed)
{
    // The text about the failed open goes to stderr and not to the logger, so it has to be
    // captured from before the attempt until it is compared at the end.
    testing::internal::CaptureStderr();
    try
    {
        VantroUartPeripheral transport("/dev/navrix-no-such-adapter", 57600, Config(Vantro::kVantroFunction_Spi));
        ADD_FAILURE() << "the port should not have opened";
    }
    catch (const std::runtime_error &e)
    {
        // The exception gives the port and speed, while the system's reason appears only in the
        // stderr text.
        EXPECT_EQ(std::string("Error: UartPeripheral() cannot open PC UART port(/dev/navrix-no-such-adapter), "
                              "speed(57600 Hz)."),
                  e.what());
    }
    EXPECT_EQ("Could not open serial port. /dev/navrix-no-such-adapter: No such file or directory\n",
              testing::internal::GetCapturedStderr());
}
} // namespace
