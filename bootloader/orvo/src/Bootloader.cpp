#include "orvo/Bootloader.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "orvo/utils.h"

namespace orvo
{
Bootloader::Bootloader(const Peripheral::PeripheralConfigData &config)
    : Bootloader(config, TransportFactory::system())
{
}

Bootloader::Bootloader(const Peripheral::PeripheralConfigData &config, TransportFactory &transports)
    : m_packetizer()
{
    if (Log::getLogger() == nullptr)
    {
        // Installed because none was, it stays installed, and alive, for the rest of
        // the process, so it is never deleted.
        Logger *logger = new FileLogger("bootloader.log");
        logger->setFilterLevel(Logger::kDebug2);
        Log::setLogger(logger);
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
    const Transport *transport = TransportFactory::find(config.peripheralType);
    if (transport == nullptr)
    {
        throw std::runtime_error(format_string("Error: Unsupported peripheral type(%d).", config.peripheralType));
    }
    std::unique_ptr<Peripheral> peripheral = transports.open(config);
    const PingPlan plan = transport->pingPlan(config, *peripheral);
    m_packetizer = transport->packetizer(std::move(peripheral), config, transports.clock());
    if (config.ping && plan.wanted)
    {
        pingOrThrow(plan.retries, plan.delay, plan.speed, plan.failureFormat);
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
