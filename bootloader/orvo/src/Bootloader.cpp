#include "orvo/Bootloader.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "orvo/CANPeripheral.h"
#include "orvo/SerialPacketizer.h"
#include "orvo/UartPeripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// The GPIO and clock set-ups leave the adapter in bit-bang mode with no link to a
// target: opening the transport is the whole run.
bool reachesATarget(vantro_function_t function)
{
    return function != kVantroFunction_GpioConfig && function != kVantroFunction_GpioSet &&
           function != kVantroFunction_FpgaClock;
}
} // namespace

Bootloader::Bootloader(const Peripheral::PeripheralConfigData &config)
    : Bootloader(config, TransportFactory::system())
{
}

Bootloader::Bootloader(const Peripheral::PeripheralConfigData &config, TransportFactory &transports)
    : m_packetizer(), m_logger(nullptr)
{
    if (Log::getLogger() == nullptr)
    {
        m_logger = new FileLogger("bootloader.log");
        m_logger->setFilterLevel(Logger::kDebug2);
        Log::setLogger(m_logger);
    }
    openTransport(config, transports);
}

Bootloader::~Bootloader()
{
    // A device that went away has been reported already; its last Ack has nowhere to go.
    try
    {
        flush();
    }
    catch (const LinkLostError &)
    {
    }
}

void Bootloader::openTransport(const Peripheral::PeripheralConfigData &config, TransportFactory &transports)
{
    // The speed decides the wait after the ping reply; 0 means no wait.
    const int comSpeed = static_cast<int>(config.comPortSpeed);
    switch (config.peripheralType)
    {
        case Peripheral::kPeripheralType_Uart:
        {
            std::unique_ptr<UartPeripheral> peripheral =
                transports.openUart(config.comPortName.c_str(), static_cast<long>(config.comPortSpeed));
            // The wait after the ping reply follows the rate the driver really took.
            const int lineSpeed = static_cast<int>(peripheral->getSpeed());
            m_packetizer.reset(new SerialPacketizer(peripheral.release(), config.packetTimeoutMs, transports.clock()));
            if (config.ping)
            {
                pingOrThrow(0, 0, lineSpeed, "Error: Initial ping failure: %s");
            }
            break;
        }
        case Peripheral::kPeripheralType_Can:
        {
            std::unique_ptr<CANPeripheral> peripheral =
                transports.openCan(config.canDevice.c_str(), config.packetTimeoutMs, config.canNodeId);
            m_packetizer.reset(new SerialPacketizer(peripheral.release(), config.packetTimeoutMs, transports.clock()));
            if (config.ping)
            {
                pingOrThrow(2, 500, comSpeed, "Error: Initial ping failure: %s.");
            }
            break;
        }
        case Peripheral::kPeripheralType_VantroUart:
        {
            std::unique_ptr<Peripheral> bridge = transports.openVantroUart(
                config.comPortName.c_str(), static_cast<long>(config.comPortSpeed), config.vantroConfig);
            m_packetizer.reset(new SerialPacketizer(std::move(bridge), config.packetTimeoutMs, transports.clock()));
            if (config.ping && reachesATarget(config.vantroConfig.function))
            {
                pingOrThrow(3, 0, 0, "Error: Initial ping failure: %s");
            }
            break;
        }
        case Peripheral::kPeripheralType_UsbHid:
            // There is no USB transport: the connection exists without a packetizer.
            break;
        default:
            throw std::runtime_error(
                format_string("Error: Unsupported peripheral type(%d).", config.peripheralType));
    }
}

void Bootloader::pingOrThrow(int retries, unsigned int delay, int comSpeed, const char *failurePrefix)
{
    try
    {
        ping(retries, delay, comSpeed);
    }
    catch (const LinkLostError &)
    {
        // A device that went away is the whole story, not a ping that failed.
        m_packetizer.reset();
        throw;
    }
    catch (const std::exception &e)
    {
        // Discarding the packetizer closes the transport before the failure is reported.
        m_packetizer.reset();
        throw std::runtime_error(format_string(failurePrefix, e.what()));
    }
}

void Bootloader::ping(int retries, unsigned int delay, int comSpeed)
{
    flush();
    if (!m_packetizer)
    {
        return;
    }
    status_t status = m_packetizer->ping(retries, delay, nullptr, comSpeed);
    if (status != kStatus_Success)
    {
        flush();
        throw std::runtime_error(Command::getStatusMessage(status));
    }
}

void Bootloader::inject(Command &cmd)
{
    if (!m_packetizer)
    {
        throw std::runtime_error("Error: USB HID is not supported; use -p or -b to choose a transport.\n");
    }
    clock_t start = clock();
    cmd.sendTo(*m_packetizer);
    clock_t used = clock() - start;
    Log::debug("  - took %2.3f seconds\n", static_cast<double>(used) / 1000000.0);
}

void Bootloader::flush()
{
    if (m_packetizer)
    {
        m_packetizer->finalize();
    }
}
} // namespace orvo
