// The transport table: which row a -p name selects, how each row reads its option
// fields into the transport record, and the first ping each plans.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedPeripheral.h"
#include "orvo/BridgeTransport.h"
#include "orvo/CanTransport.h"
#include "orvo/HidTransport.h"
#include "orvo/TransportFactory.h"
#include "orvo/UartPeripheral.h"
#include "orvo/UartTransport.h"
#include "orvo/Vantro.h"
#include "orvo/utils.h"

using namespace orvo;

namespace
{
typedef Peripheral::PeripheralConfigData Config;

TEST(TransportTable, EachRecordTypeHasItsRowAndOtherTypesNone)
{
    EXPECT_EQ(TransportFactory::find(Peripheral::kPeripheralType_Uart), &kUartTransport);
    EXPECT_EQ(TransportFactory::find(Peripheral::kPeripheralType_Can), &kCanTransport);
    EXPECT_EQ(TransportFactory::find(Peripheral::kPeripheralType_VantroUart), &kBridgeTransport);
    EXPECT_EQ(TransportFactory::find(Peripheral::kPeripheralType_UsbHid), &kHidTransport);
    for (int type : { 0, 5 })
    {
        EXPECT_EQ(TransportFactory::find(type), nullptr) << type;
    }
}

TEST(TransportTable, APortNameGoesToCanWhenItSaysCanToHidForAHidrawNodeAndToTheSerialPortOtherwise)
{
    const struct
    {
        const char *port;
        const Transport *selected;
    } cases[] = {
        { "can0", &kCanTransport },         { "CAN1", &kCanTransport },  { "vcan0", &kCanTransport },
        { "slcan0", &kCanTransport },       { "/dev/ttyUSB0", &kUartTransport }, { "COM3", &kUartTransport },
        { "/dev/pts/7", &kUartTransport },  { "/dev/hidraw0", &kHidTransport },
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(TransportFactory::forPort(c.port), c.selected) << c.port;
    }
}

TEST(TransportTable, TheSystemFactoryRefusesATypeWithoutARow)
{
    Config config;
    config.peripheralType = 9;
    try
    {
        TransportFactory::system().open(config);
        FAIL() << "opened a transport of type 9";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "Error: Unsupported peripheral type(9).");
    }
}

struct ParseCase
{
    const Transport *transport;
    const char *value; // the option value, split at commas
    const char *error; // empty when accepted
    void (*expect)(const Config &config);
};

TEST(TransportOptions, EachRowReadsItsOwnFieldsAndLeavesTheRestAsTheyWere)
{
    const ParseCase cases[] = {
        { &kCanTransport, "can1,5", "",
          [](const Config &c) {
              EXPECT_EQ(c.canDevice, "1");
              EXPECT_EQ(c.canNodeId, 5);
          } },
        { &kCanTransport, "vcan0", "",
          [](const Config &c) {
              EXPECT_EQ(c.canDevice, "vcan0");
              EXPECT_EQ(c.canNodeId, 77); // untouched without a node field
          } },
        { &kCanTransport, "can0,65535", "", [](const Config &c) { EXPECT_EQ(c.canNodeId, 65535); } },
        { &kCanTransport, "can0,65536", "Error: You must specify a valid node ID with the -p/--port option.\n",
          [](const Config &c) { EXPECT_EQ(c.canNodeId, 77); } },
        { &kCanTransport, "can0,0", "Error: You must specify a valid node ID with the -p/--port option.\n",
          nullptr },
        { &kUartTransport, "/dev/ttyUSB0,115200", "",
          [](const Config &c) {
              EXPECT_EQ(c.comPortName, "/dev/ttyUSB0");
              EXPECT_EQ(c.comPortSpeed, 115200);
              EXPECT_EQ(c.canDevice, "old"); // another transport's field stays
          } },
        { &kUartTransport, "COM3", "", [](const Config &c) { EXPECT_EQ(c.comPortSpeed, 9600); } },
        { &kUartTransport, "/dev/ttyS0,fast", "Error: You must specify a valid baud rate with the -p/--port option.\n",
          [](const Config &c) { EXPECT_EQ(c.comPortSpeed, 9600); } },
        { &kBridgeTransport, "i2c,0x22", "",
          [](const Config &c) {
              EXPECT_EQ(c.vantroConfig.function, kVantroFunction_I2c);
              EXPECT_EQ(c.vantroConfig.i2cAddress, 0x22);
          } },
        { &kBridgeTransport, "usb", "Error: usb is not valid for option -b/--vantro.\n", nullptr },
    };
    for (const ParseCase &c : cases)
    {
        Config config;
        config.canDevice = "old";
        config.canNodeId = 77;
        config.comPortSpeed = 9600;
        EXPECT_EQ(c.transport->parseOptions(utils::string_split(c.value, ','), config), c.error) << c.value;
        if (c.expect)
        {
            c.expect(config);
        }
    }
}

TEST(TransportOptions, EachRowCarriesOnlyTheFieldsItRunsOnIntoTheRunsRecord)
{
    Config options;
    options.comPortName = "/dev/ttyUSB1";
    options.comPortSpeed = 230400;
    options.canDevice = "vcan0";
    options.canNodeId = 9;
    const struct
    {
        const Transport *transport;
        bool serialFields;
        bool canFields;
    } cases[] = {
        { &kUartTransport, true, false },
        { &kBridgeTransport, true, false },
        // CAN's ping waits after the reply at the record's serial speed: it must stay 0.
        { &kCanTransport, false, true },
    };
    for (const auto &c : cases)
    {
        Config config;
        c.transport->takeFields(options, config);
        EXPECT_EQ(config.comPortName, c.serialFields ? "/dev/ttyUSB1" : "") << c.transport->peripheralType;
        EXPECT_EQ(config.comPortSpeed, c.serialFields ? 230400 : 0) << c.transport->peripheralType;
        EXPECT_EQ(config.canDevice, c.canFields ? "vcan0" : "") << c.transport->peripheralType;
        EXPECT_EQ(config.canNodeId, c.canFields ? 9 : 0) << c.transport->peripheralType;
    }
}

// A serial port that opened no device, at the speed its line really got.
class UndeviceUart : public UartPeripheral
{
public:
    explicit UndeviceUart(long lineSpeed) { m_speed = lineSpeed; }
    status_t read(uint8_t *, uint32_t, uint32_t *, uint32_t) override { return kStatus_Timeout; }
    status_t write(const uint8_t *, uint32_t) override { return kStatus_Success; }
};

TEST(TransportPing, EachRowPlansItsOwnFirstPing)
{
    Config config;
    config.comPortSpeed = 115200;
    testsupport::ScriptedPeripheral plainLine;

    // The serial port waits as its line really runs, not as it was asked to.
    const PingPlan uart = kUartTransport.pingPlan(config, UndeviceUart(57600));
    EXPECT_TRUE(uart.wanted);
    EXPECT_EQ(uart.retries, 0);
    EXPECT_EQ(uart.speed, 57600);
    EXPECT_STREQ(uart.failureFormat, "Error: Initial ping failure: %s");
    // A line that is no serial port of ours has only the record's speed to go by.
    EXPECT_EQ(kUartTransport.pingPlan(config, plainLine).speed, 115200);

    const PingPlan can = kCanTransport.pingPlan(config, plainLine);
    EXPECT_TRUE(can.wanted);
    EXPECT_EQ(can.retries, 2);
    EXPECT_EQ(can.delay, 500u);
    EXPECT_EQ(can.speed, 115200);
    EXPECT_STREQ(can.failureFormat, "Error: Initial ping failure: %s.");

    const struct
    {
        vantro_function_t function;
        bool wanted;
    } bridgeCases[] = { { kVantroFunction_Spi, true },         { kVantroFunction_I2c, true },
                        { kVantroFunction_Can, true },         { kVantroFunction_GpioConfig, false },
                        { kVantroFunction_GpioSet, false },    { kVantroFunction_FpgaClock, false } };
    for (const auto &c : bridgeCases)
    {
        config.vantroConfig = Vantro::VantroConfigData(c.function);
        const PingPlan bridge = kBridgeTransport.pingPlan(config, plainLine);
        EXPECT_EQ(bridge.wanted, c.wanted) << c.function;
        EXPECT_EQ(bridge.retries, 3);
        EXPECT_EQ(bridge.speed, 0);
    }
}
} // namespace
