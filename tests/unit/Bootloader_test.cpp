// The connection: transport selection, the ping with its retries and failure
// messages, and the file logger it installs only when no logger is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "FakeCanBus.h"
#include "Process.h"
#include "crc16.h"
#include "orvo/Bootloader.h"

using orvo::Bootloader;
using orvo::Peripheral;
using testsupport::FakeCanBus;

namespace
{
const std::vector<uint8_t> kPing = {0x5A, 0xA6};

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

class BootloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeCanBus::instance().reset();
        m_previous = Log::getLogger();
        m_logger.setFilterLevel(Logger::kInfo);
        Log::setLogger(&m_logger);
    }
    void TearDown() override { Log::setLogger(m_previous); }

    // The target's answer to a ping: start byte, then the ping response with its CRC.
    void queuePingAnswer(int nodeId, uint32_t version)
    {
        std::vector<uint8_t> response = {0x5A, 0xA7, static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                                         static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24),
                                         0x00, 0x00};
        uint16_t crc = crc16_compute(response.data(), static_cast<uint32_t>(response.size()));
        FakeCanBus::instance().queueAnswer(nodeId, response);
        FakeCanBus::instance().queueAnswer(nodeId, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }

    StdoutLogger m_logger;
    Logger *m_previous = nullptr;
};

TEST_F(BootloaderTest, CanWithoutPingOpensTheInterfaceAndSendsNothing)
{
    Bootloader bootloader(canConfig(5, false));
    FakeCanBus &bus = FakeCanBus::instance();
    EXPECT_EQ("1", bus.openedDevice());
    EXPECT_EQ(5, bus.openedNodeId());
    EXPECT_EQ(1, bus.openHandles());
    EXPECT_TRUE(bus.sent().empty());
    ASSERT_NE(nullptr, bootloader.getPacketizer());
    // The serial packetizer hands its CAN peripheral out.
    EXPECT_NE(nullptr, bootloader.getPacketizer()->getPeripheral());
}

TEST_F(BootloaderTest, CanPingKeepsTheTargetsFramingVersion)
{
    queuePingAnswer(5, 0x50010203);
    Bootloader bootloader(canConfig(5, true));
    EXPECT_EQ(kPing, FakeCanBus::instance().sentBytes());
    EXPECT_EQ(0x50010203u, bootloader.getPacketizer()->getVersion().toWord());
}

TEST_F(BootloaderTest, SilentCanTargetIsPingedThreeTimesThenTheTransportCloses)
{
    EXPECT_EQ("Error: Initial ping failure: No response received for ping command..",
              constructionError(canConfig(5, true)));
    FakeCanBus &bus = FakeCanBus::instance();
    std::vector<uint8_t> threePings;
    for (int i = 0; i < 3; ++i)
    {
        threePings.insert(threePings.end(), kPing.begin(), kPing.end());
    }
    EXPECT_EQ(threePings, bus.sentBytes());
    EXPECT_EQ(0, bus.openHandles());
}

TEST_F(BootloaderTest, TransportsThatCannotBeBuilt)
{
    struct Case
    {
        int type;
        const char *message;
    };
    const Case cases[] = {
        {0, "Error: Unsupported peripheral type(0)."},
        {5, "Error: Unsupported peripheral type(5)."},
        {Peripheral::kPeripheralType_VantroUart, "Error: the Vantro bus-bridge transport is not available in this build.\n"},
    };
    for (const Case &c : cases)
    {
        Peripheral::PeripheralConfigData config;
        config.peripheralType = c.type;
        EXPECT_EQ(c.message, constructionError(config)) << "type " << c.type;
    }
}

TEST_F(BootloaderTest, MissingSerialDeviceFailsToOpen)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_Uart;
    config.comPortName = "/nonexistent/ttyUSB9";
    config.comPortSpeed = 115200;
    testing::internal::CaptureStderr();
    std::string message = constructionError(config);
    EXPECT_EQ("Could not open serial port.", testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: UartPeripheral() cannot open PC UART port(/nonexistent/ttyUSB9), speed(115200 Hz).", message);
}

TEST_F(BootloaderTest, UsbHasNoPacketizerAndRefusesToInject)
{
    Peripheral::PeripheralConfigData config;
    config.peripheralType = Peripheral::kPeripheralType_UsbHid;
    Bootloader bootloader(config);
    EXPECT_EQ(nullptr, bootloader.getPacketizer());
    bootloader.flush();
    bootloader.ping(2, 0, 0);
    orvo::Command command({"reset"});
    EXPECT_THROW(bootloader.inject(command), std::runtime_error);
}

// Works in another directory for its lifetime and goes back even when a test fails.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string &path) : m_previous(getcwd(nullptr, 0))
    {
        m_entered = m_previous != nullptr && chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory()
    {
        if (m_entered && chdir(m_previous) != 0)
        {
            ADD_FAILURE() << "cannot return to " << m_previous;
        }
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
    WorkingDirectory inDir(dir.path());
    ASSERT_TRUE(inDir.entered());
    Logger *previous = Log::getLogger();
    Log::setLogger(nullptr);

    FakeCanBus::instance().reset();
    {
        Bootloader bootloader(canConfig(127, false));
        Log::debug2("trace %d\n", 7);
    }
    Logger *installed = Log::getLogger();
    ASSERT_NE(nullptr, installed);
    EXPECT_EQ(Logger::kDebug2, installed->getFilterLevel());
    // The file logger stays installed after the connection is gone.
    EXPECT_EQ("trace 7\n", testsupport::readFile(dir.file("bootloader.log")));

    Log::setLogger(previous);
    delete installed;
}
} // namespace
