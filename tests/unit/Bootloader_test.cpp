// The connection: transport selection, the ping with its retries and failure
// messages, and the file logger it installs only when no logger is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeCanBus.h"
#include "FakeClock.h"
#include "FakeHidDevice.h"
#include "Process.h"
#include "ScriptedPeripheral.h"
#include "crc16.h"
#include "orvo/Bootloader.h"
#include "orvo/CANPeripheral.h"
#include "orvo/HidPacketizer.h"
#include "orvo/UartPeripheral.h"
#include "orvo/Vantro.h"

using orvo::Bootloader;
using orvo::CANPeripheral;
using orvo::Peripheral;
using orvo::UartPeripheral;
using orvo::Vantro;
using testsupport::FakeCanBus;
using testsupport::FakeClock;
using testsupport::ScriptedPeripheral;

namespace
{
using Bytes = std::vector<uint8_t>;

// What a single ping puts on the line. Tests compare the whole sent stream with repeats of it,
// which checks the number of pings and that nothing else was sent.
const Bytes kPing = {0x5A, 0xA6};

Bytes repeated(const Bytes &bytes, size_t times)
{
    Bytes all;
    for (size_t i = 0; i < times; ++i)
    {
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// The target's answer to a ping after its start byte: the ping response with its CRC.
Bytes pingAnswer(uint32_t version)
{
    // The version goes out lowest byte first, so 0x50010203 becomes 03 02 01 50. The CRC covers
    // these eight bytes and is appended low byte first, which makes ten bytes in all.
    Bytes response = {0x5A, 0xA7, static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                      static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24), 0x00, 0x00};
    const uint16_t crc = crc16_compute(response.data(), static_cast<uint32_t>(response.size()));
    response.push_back(static_cast<uint8_t>(crc));
    response.push_back(static_cast<uint8_t>(crc >> 8));
    return response;
}

// The target's answer to a ping, in the two frames a target sends it in.
void queueCanPingAnswer(FakeCanBus &bus, int nodeId, uint32_t version)
{
    const Bytes answer = pingAnswer(version);
    // Ten bytes do not fit a CAN frame of eight, so the second frame holds just the two CRC bytes.
    // The reader has to join both frames before it can check the answer.
    bus.queueAnswer(nodeId, Bytes(answer.begin(), answer.begin() + 8));
    bus.queueAnswer(nodeId, Bytes(answer.begin() + 8, answer.end()));
}

// A transport the connection owns that forwards to a line the test keeps, so the
// test can still look at the line once the connection has let go of it.
class BorrowedLine : public Peripheral
{
public:
    // Both references must outlive this object. The flag is set by the destructor and not cleared
    // here, so a test that wants to watch another closing needs a fresh flag.
    BorrowedLine(Peripheral &line, bool &closed) : m_line(line), m_closed(closed) {}
    ~BorrowedLine() override { m_closed = true; }

    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override
    {
        return m_line.read(buffer, requestedBytes, actualBytes, timeoutMs);
    }
    status_t write(const uint8_t *buffer, uint32_t byteCount) override { return m_line.write(buffer, byteCount); }

private:
    Peripheral &m_line;
    bool &m_closed;
};

// A serial port without a device, at the line speed the test says it got.
class BorrowedUart : public UartPeripheral
{
public:
    // The inherited m_speed is set apart from the speed that openUart was asked for, which lets a
    // test tell which of the two the ping wait follows. The BorrowedLine member reports the
    // closing when this object is destroyed, so no destructor is needed.
    BorrowedUart(Peripheral &line, bool &closed, long lineSpeed) : m_line(line, closed) { m_speed = lineSpeed; }

    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override
    {
        return m_line.read(buffer, requestedBytes, actualBytes, timeoutMs);
    }
    status_t write(const uint8_t *buffer, uint32_t byteCount) override { return m_line.write(buffer, byteCount); }

private:
    BorrowedLine m_line;
};

// Transports over test doubles: a scripted line for the serial port and the bus
// bridge, an in-memory bus for CAN, and a fake clock for the packetizer.
class FakeTransports : public orvo::TransportFactory
{
public:
    // One entry for each serial or bridge open, in call order. A plain serial port is entered with
    // kVantroFunction_None because it has no bridge function.
    struct Opened
    {
        std::string port;
        long speed;
        orvo::vantro_function_t function;
    };

    std::unique_ptr<Peripheral> open(const Peripheral::PeripheralConfigData &config) override
    {
        switch (config.peripheralType)
        {
            case Peripheral::kPeripheralType_Uart:
                opened.push_back(Opened{config.comPortName, static_cast<long>(config.comPortSpeed),
                                        orvo::kVantroFunction_None});
                return std::unique_ptr<Peripheral>(new BorrowedUart(line, lineClosed, uartLineSpeed));
            case Peripheral::kPeripheralType_Can:
                return std::unique_ptr<Peripheral>(new CANPeripheral(bus, config.canDevice.c_str(),
                                                                     config.packetTimeoutMs, config.canNodeId));
            case Peripheral::kPeripheralType_VantroUart:
                opened.push_back(Opened{config.comPortName, static_cast<long>(config.comPortSpeed),
                                        config.vantroConfig.function});
                if (!bridgeOpenFailure.empty())
                {
                    throw std::runtime_error(bridgeOpenFailure);
                }
                return std::unique_ptr<Peripheral>(new BorrowedLine(line, lineClosed));
            case Peripheral::kPeripheralType_UsbHid:
                opened.push_back(Opened{config.usbHidNode, 0, orvo::kVantroFunction_None});
                return std::unique_ptr<Peripheral>(new testsupport::BorrowedHidDevice(hid));
            default:
                throw std::runtime_error("the connection asked for a transport the table does not have");
        }
    }

    orvo::Clock &clock() override { return fakeClock; }

    // The pauses the packetizer took, in milliseconds.
    std::vector<long> pauses() const
    {
        std::vector<long> result;
        // Each pause is cut down to whole milliseconds, so a sleep of 20.7 ms would be listed as
        // 20.
        for (const FakeClock::duration &sleep : fakeClock.sleeps())
        {
            result.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(sleep).count()));
        }
        return result;
    }

    ScriptedPeripheral line;
    bool lineClosed = false;
    long uartLineSpeed = 115200;
    std::string bridgeOpenFailure; // thrown when the bus bridge opens, when not empty
    std::vector<Opened> opened;
    FakeCanBus bus;
    testsupport::FakeHidDevice hid;
    FakeClock fakeClock;
};

// comPortSpeed is left at its default, so a test that cares about the wait after a ping sets it on
// the returned configuration.
Peripheral::PeripheralConfigData canConfig(int nodeId, bool ping)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_Can;
    config.canDevice = "1";
    config.canNodeId = nodeId;
    config.packetTimeoutMs = 250;
    config.ping = ping;
    return config;
}

// The ping flag is not set here, so the serial tests rely on its default leading to a ping.
Peripheral::PeripheralConfigData uartConfig(long speed)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_Uart;
    config.comPortName = "/dev/ttyUSB3";
    config.comPortSpeed = speed;
    return config;
}

Peripheral::PeripheralConfigData bridgeConfig(orvo::vantro_function_t function, bool ping = true)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_VantroUart;
    config.comPortName = "/dev/ttyACM1";
    config.comPortSpeed = 115200;
    config.vantroConfig = Vantro::VantroConfigData(function);
    config.ping = ping;
    return config;
}

// Builds the connection with the system's own transports, so it touches real devices. Only
// std::runtime_error is turned into text; another exception type would leave the function and fail
// the test.
std::string constructionError(const Peripheral::PeripheralConfigData &config)
{
    try
    {
        Bootloader bootloader(config);
    }
    catch (const std::runtime_error &e)
    {
        return e.what();
    }
    return "(no exception)";
}

// The connection is gone by the time this returns, whether or not it threw, so callers can go on
// to check that the transport was closed.
std::string constructionError(const Peripheral::PeripheralConfigData &config, FakeTransports &transports)
{
    try
    {
        Bootloader bootloader(config, transports);
    }
    catch (const std::runtime_error &e)
    {
        return e.what();
    }
    return "(no exception)";
}

class BootloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With a logger already installed the connection does not set up its own file logger. The
        // previous one has to come back in TearDown, because m_logger dies with the fixture and
        // Log would be left pointing at it.
        m_previous = Log::getLogger();
        m_logger.setFilterLevel(Logger::kInfo);
        Log::setLogger(&m_logger);
    }
    void TearDown() override { Log::setLogger(m_previous); }

    FakeTransports m_transports;
    StdoutLogger m_logger;
    Logger *m_previous = nullptr;
};

// --- CAN

TEST_F(BootloaderTest, CanWithoutPingOpensTheInterfaceAndSendsNothing)
{
    Bootloader bootloader(canConfig(5, false), m_transports);
    FakeCanBus &bus = m_transports.bus;
    EXPECT_EQ("1", bus.openedDevice());
    EXPECT_EQ(5, bus.openedNodeId());
    EXPECT_EQ(1, bus.openSockets());
    EXPECT_EQ(std::vector<uint32_t>{250}, bus.readTimeouts()) << "the packet time-out is the frame wait";
    EXPECT_TRUE(bus.sent().empty());
    ASSERT_NE(nullptr, bootloader.getPacketizer());
    // The serial packetizer hands its CAN peripheral out.
    EXPECT_NE(nullptr, bootloader.getPacketizer()->getPeripheral());
}

TEST_F(BootloaderTest, CanPingKeepsTheTargetsFramingVersionAndWaitsByThePortSpeed)
{
    // CAN hands the serial port speed to the ping, which waits by it after the reply.
    struct Case
    {
        int64_t comPortSpeed;
        std::vector<long> pauses;
    };
    // Speed 0 gives no pause, and the wait grows as the speed falls: 20 ms at 115200, 29 ms at
    // 9600.
    const Case cases[] = {{0, {}}, {115200, {20}}, {9600, {29}}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.comPortSpeed);
        FakeTransports transports;
        // The answer must be queued before the connection is built, since the constructor sends
        // the ping and reads the reply. New transports for each case keep the sent bytes and
        // pauses of one case out of the next.
        queueCanPingAnswer(transports.bus, 5, 0x50010203);
        Peripheral::PeripheralConfigData config = canConfig(5, true);
        config.comPortSpeed = c.comPortSpeed;
        Bootloader bootloader(config, transports);
        EXPECT_EQ(kPing, transports.bus.sentBytes());
        EXPECT_EQ(0x50010203u, bootloader.getPacketizer()->getVersion().toWord());
        EXPECT_EQ(c.pauses, transports.pauses());
    }
}

TEST_F(BootloaderTest, SilentCanTargetIsPingedThreeTimesThenTheTransportCloses)
{
    // Nothing is queued, so each receive times out at once. The text is compared exactly, down to
    // the two full stops that end the CAN message.
    EXPECT_EQ("Error: Initial ping failure: No response received for ping command..",
              constructionError(canConfig(5, true), m_transports));
    EXPECT_EQ(repeated(kPing, 3), m_transports.bus.sentBytes());
    // Construction failed, so no Bootloader object is left to close the socket at the end of its
    // scope. The socket has to be released on the way out of the constructor, and exactly once.
    EXPECT_EQ(0, m_transports.bus.openSockets());
    EXPECT_EQ(1, m_transports.bus.closedSockets());
}

TEST_F(BootloaderTest, CanOpenFailurePropagatesUnchanged)
{
    m_transports.bus.failNextOpen();
    // The fake bus prints its own report of the refused open on standard error; it is captured
    // here only to keep it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ("Cannot open Master Board\n", constructionError(canConfig(5, true), m_transports));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m_transports.bus.sent().empty());
}

// --- serial port

TEST_F(BootloaderTest, UartIsPingedOnceAndWaitsByTheSpeedTheLineGot)
{
    struct Case
    {
        long asked;
        long lineSpeed;
        std::vector<long> pauses;
    };
    // A driver may take a rate near the one asked for: the wait follows the rate it took
    // (90000 / 1230 would give 93 ms).
    const Case cases[] = {{115200, 115200, {20}}, {9600, 9600, {29}}, {1230, 1200, {95}}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.asked);
        FakeTransports transports;
        transports.uartLineSpeed = c.lineSpeed;
        transports.line.replyTo(kPing, pingAnswer(0x4B010400));
        Bootloader bootloader(uartConfig(c.asked), transports);
        ASSERT_EQ(1u, transports.opened.size());
        EXPECT_EQ("/dev/ttyUSB3", transports.opened[0].port);
        EXPECT_EQ(c.asked, transports.opened[0].speed);
        EXPECT_EQ(kPing, transports.line.sent());
        EXPECT_EQ(0x4B010400u, bootloader.getPacketizer()->getVersion().toWord());
        EXPECT_EQ(c.pauses, transports.pauses());
        EXPECT_EQ(nullptr, bootloader.getPacketizer()->getPeripheral()) << "a serial port stays hidden";
    }
}

TEST_F(BootloaderTest, SilentUartTargetIsPingedOnceThenTheTransportCloses)
{
    // A serial target gets one ping and no repeat, unlike the three on CAN and the four through
    // the bridge, so the sent bytes must equal a single kPing.
    EXPECT_EQ("Error: Initial ping failure: No response received for ping command.",
              constructionError(uartConfig(115200), m_transports));
    EXPECT_EQ(kPing, m_transports.line.sent());
    EXPECT_TRUE(m_transports.lineClosed);
}

// Uses the constructor without a factory, so the real serial port code tries the path. The
// low-level reason goes to standard error, while the exception carries the port and the speed.
TEST_F(BootloaderTest, MissingSerialDeviceFailsToOpen)
{
    Peripheral::PeripheralConfigData config = uartConfig(115200);
    config.comPortName = "/nonexistent/ttyUSB9";
    testing::internal::CaptureStderr();
    std::string message = constructionError(config);
    EXPECT_EQ("Could not open serial port. /nonexistent/ttyUSB9: No such file or directory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: UartPeripheral() cannot open PC UART port(/nonexistent/ttyUSB9), speed(115200 Hz).", message);
}

// --- bus bridge

TEST_F(BootloaderTest, BridgeOpensThePortWithTheFunctionAndPingsWithoutAWait)
{
    // The scripted reply is tied to the ping bytes, so it is given only once the connection has
    // sent them.
    m_transports.line.replyTo(kPing, pingAnswer(0x50010300));
    Bootloader bootloader(bridgeConfig(orvo::kVantroFunction_Spi), m_transports);
    ASSERT_EQ(1u, m_transports.opened.size());
    EXPECT_EQ("/dev/ttyACM1", m_transports.opened[0].port);
    EXPECT_EQ(115200, m_transports.opened[0].speed);
    EXPECT_EQ(orvo::kVantroFunction_Spi, m_transports.opened[0].function);
    EXPECT_EQ(kPing, m_transports.line.sent());
    EXPECT_EQ(0x50010300u, bootloader.getPacketizer()->getVersion().toWord());
    // The bridge pings with speed 0 whatever the port's speed: no wait after the reply.
    EXPECT_TRUE(m_transports.pauses().empty());
    EXPECT_EQ(nullptr, bootloader.getPacketizer()->getPeripheral()) << "the bridge is used as a serial line";
}

TEST_F(BootloaderTest, SilentBridgeTargetIsPingedFourTimesThenTheTransportCloses)
{
    EXPECT_EQ("Error: Initial ping failure: No response received for ping command.",
              constructionError(bridgeConfig(orvo::kVantroFunction_I2c), m_transports));
    // Four pings are one attempt and three more. The line has no reply scripted, so no start byte
    // arrives for any of them.
    EXPECT_EQ(repeated(kPing, 4), m_transports.line.sent());
    EXPECT_TRUE(m_transports.lineClosed);
}

TEST_F(BootloaderTest, BridgePingsOnlyWhenItReachesATarget)
{
    struct Case
    {
        orvo::vantro_function_t function;
        bool ping;
        bool pinged;
    };
    // A ping needs both the flag and a function that talks to a target: SPI, I2C or CAN. The GPIO
    // and clock functions stay silent even with the flag set, and SPI stays silent without it.
    const Case cases[] = {
        {orvo::kVantroFunction_Spi, true, true},         {orvo::kVantroFunction_I2c, true, true},
        {orvo::kVantroFunction_Can, true, true},         {orvo::kVantroFunction_GpioConfig, true, false},
        {orvo::kVantroFunction_GpioSet, true, false},    {orvo::kVantroFunction_FpgaClock, true, false},
        {orvo::kVantroFunction_Spi, false, false},       {orvo::kVantroFunction_GpioSet, false, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "function " << c.function << ", ping " << c.ping);
        FakeTransports transports;
        transports.line.replyTo(kPing, pingAnswer(0x50010300));
        {
            Bootloader bootloader(bridgeConfig(c.function, c.ping), transports);
            ASSERT_EQ(1u, transports.opened.size());
            EXPECT_EQ(c.function, transports.opened[0].function);
            // The reply is scripted in every case, so an unwanted ping would be answered and
            // construction would succeed. The sent bytes are what reveals it.
            EXPECT_EQ(c.pinged ? kPing : Bytes(), transports.line.sent());
            ASSERT_NE(nullptr, bootloader.getPacketizer()) << "the packetizer holds the transport open";
            EXPECT_FALSE(transports.lineClosed);
        }
        EXPECT_TRUE(transports.lineClosed);
    }
}

TEST_F(BootloaderTest, BridgePingFailuresCarryTheStatusMessage)
{
    Bytes badCrc = pingAnswer(0x50010300);
    // Flipping one bit of the last byte damages the CRC and leaves the start byte, type and
    // version intact, so the CRC check is the one that has to reject the answer.
    badCrc.back() ^= 0x01;
    struct Case
    {
        const char *name;
        Bytes reply;
        const char *message;
    };
    // The second reply has a valid start byte but type 0xA1 where a ping response has 0xA7, so it
    // is refused by its type before a CRC matters.
    const Case cases[] = {
        {"bad crc", badCrc, "Error: Initial ping failure: Invalid CRC value."},
        {"not a ping response", {0x5A, 0xA1}, "Error: Initial ping failure: Invalid packet type."},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeTransports transports;
        transports.line.replyTo(kPing, c.reply);
        EXPECT_EQ(c.message, constructionError(bridgeConfig(orvo::kVantroFunction_Can), transports));
        EXPECT_EQ(kPing, transports.line.sent()) << "only a missing start byte is pinged again";
        EXPECT_TRUE(transports.lineClosed);
    }
}

TEST_F(BootloaderTest, BridgeOpenFailurePropagatesUnchanged)
{
    m_transports.bridgeOpenFailure = "Error: VantroUartPeripheral() cannot enter Bitbang mode for SPI.";
    // The same string is thrown and expected, so a prefix added on the way through the Bootloader
    // would fail the test.
    EXPECT_EQ(m_transports.bridgeOpenFailure, constructionError(bridgeConfig(orvo::kVantroFunction_Spi), m_transports));
    EXPECT_TRUE(m_transports.line.sent().empty());
}

// --- the rest

TEST_F(BootloaderTest, TransportsThatCannotBeBuilt)
{
    struct Case
    {
        int type;
        const char *message;
    };
    // Types 0 and 5 match no transport and are refused by number, before the port name plays a
    // part.
    const Case cases[] = {
        {0, "Error: Unsupported peripheral type(0)."},
        {5, "Error: Unsupported peripheral type(5)."},
        // The system factory's bus bridge opens its serial port first, so a missing
        // adapter reports the port, not a missing transport.
        {Peripheral::kPeripheralType_VantroUart,
         "Error: UartPeripheral() cannot open PC UART port(/nonexistent/ttyUSB9), speed(57600 Hz)."},
    };
    for (const Case &c : cases)
    {
        Peripheral::PeripheralConfigData config;
        config.peripheralType = c.type;
        config.comPortName = "/nonexistent/ttyUSB9";
        config.comPortSpeed = 57600;
        // The capture is started and ended inside the loop because only one can be active at a
        // time, and the bridge case prints the failed open.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.message, constructionError(config)) << "type " << c.type;
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(BootloaderTest, UsbHidRunsItsOwnPacketizerWithoutAPingAndTheFirstCommandReachesTheBoard)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_UsbHid;
    config.usbHidNode = "/dev/hidraw4";
    Bootloader bootloader(config, m_transports);
    EXPECT_NE(nullptr, dynamic_cast<orvo::HidPacketizer *>(bootloader.getPacketizer()));
    ASSERT_EQ(1u, m_transports.opened.size());
    EXPECT_EQ("/dev/hidraw4", m_transports.opened[0].port);
    EXPECT_TRUE(m_transports.hid.written().empty()) << "something went out before the command";
    const Bytes okay = {0xA0, 0, 0, 2, 0, 0, 0, 0, 0x0B, 0, 0, 0};
    m_transports.hid.queue(testsupport::FakeHidDevice::report(orvo::kHidReport_CommandIn, okay));
    std::vector<std::string> words = {"reset"};
    std::unique_ptr<orvo::Command> command(orvo::Command::create(&words));
    ASSERT_TRUE(command);
    bootloader.inject(*command);
    ASSERT_EQ(1u, m_transports.hid.written().size());
    EXPECT_EQ(orvo::kHidReport_CommandOut, m_transports.hid.written()[0][0]);
    EXPECT_EQ(0u, command->getResponseValues()->at(0));
}

// Works in another directory for its lifetime and goes back even when a test fails.
class WorkingDirectory
{
public:
    // getcwd with a null buffer allocates the string itself, so this object owns it and the
    // destructor frees it.
    explicit WorkingDirectory(const std::string &path) : m_previous(getcwd(nullptr, 0))
    {
        // If the old directory is unknown the change is not attempted, since there would be no way
        // back. Callers must check entered() before writing files.
        m_entered = m_previous != nullptr && chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory()
    {
        if (m_entered && chdir(m_previous) != 0)
        {
            ADD_FAILURE() << "cannot return to " << m_previous;
        }
        // Runs even if the directory was never entered; freeing null does nothing.
        free(m_previous);
    }
    bool entered() const { return m_entered; }

private:
    char *m_previous;
    bool m_entered = false;
};

TEST(BootloaderLogger, WithNoLoggerInstalledTheConnectionLogsEverythingToAFile)
{
    testsupport::TempDir dir;
    // Declared after dir so that it is destroyed first: the process leaves the temporary directory
    // before dir goes away.
    WorkingDirectory inDir(dir.path());
    ASSERT_TRUE(inDir.entered());
    Logger *previous = Log::getLogger();
    // Null is the condition that makes the connection install its own logger, so the surrounding
    // one is set aside and put back at the end.
    Log::setLogger(nullptr);

    FakeTransports transports;
    {
        Bootloader bootloader(canConfig(127, false), transports);
        // Sent at the most detailed level in use here, so its arrival in the file shows that
        // nothing was filtered out.
        Log::debug2("trace %d\n", 7);
    }
    Logger *installed = Log::getLogger();
    ASSERT_NE(nullptr, installed);
    EXPECT_EQ(Logger::kDebug2, installed->getFilterLevel());
    // The file logger stays installed after the connection is gone.
    EXPECT_EQ("trace 7\n", testsupport::readFile(dir.file("bootloader.log")));

    // The old logger goes back before the delete, so Log never points at a freed object. The test
    // deletes the file logger because the connection left it installed.
    Log::setLogger(previous);
    delete installed;
}
} // namespace
