// The connection to one target for one run: opens the transport the record
// selects, wraps it in the packetizer its row names, pings, and carries one command.
#ifndef ORVO_BOOTLOADER_H
#define ORVO_BOOTLOADER_H

#include <cstdint>
#include <memory>

#include "orvo/Command.h"
#include "orvo/Logging.h"
#include "orvo/Packetizer.h"
#include "orvo/Peripheral.h"
#include "orvo/TransportFactory.h"

namespace orvo
{
class Bootloader
{
public:
    // Opens the real transport the record selects. When no logger is installed, the
    // connection installs a FileLogger at debug2 on "bootloader.log" in the working
    // directory, so that a program on the library that set none still keeps a trace.
    explicit Bootloader(const Peripheral::PeripheralConfigData &config);
    // Opens it through `transports`, whose clock must outlive the connection.
    Bootloader(const Peripheral::PeripheralConfigData &config, TransportFactory &transports);
    ~Bootloader();

    Bootloader(const Bootloader &) = delete;
    Bootloader &operator=(const Bootloader &) = delete;

    // Runs one command over the packetizer.
    void inject(Command &cmd);
    // Sends whatever acknowledgement the packetizer still owes the target.
    void flush();
    // Pings the target; raises std::runtime_error with the status message on failure.
    void ping(int retries, unsigned int delay, int comSpeed);

    Packetizer *getPacketizer() const { return m_packetizer.get(); }

private:
    void openTransport(const Peripheral::PeripheralConfigData &config, TransportFactory &transports);
    void pingOrThrow(int retries, unsigned int delay, int comSpeed, const char *failurePrefix);

    std::unique_ptr<Packetizer> m_packetizer;
};
} // namespace orvo

#endif
