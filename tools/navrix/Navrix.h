// The command-line driver: one run parses the options, builds one command and
// the transport record, opens the connection, injects the command and prints
// its response.
#ifndef NAVRIX_NAVRIX_H
#define NAVRIX_NAVRIX_H

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "PortOptions.h"
#include "orvo/Logging.h"
#include "orvo/Peripheral.h"

namespace orvo
{
class Command;
}
class DriverLogger;

class Navrix
{
public:
    Navrix(int argc, char *argv[]);
    virtual ~Navrix();

    Navrix(const Navrix &) = delete;
    Navrix &operator=(const Navrix &) = delete;

    // Performs the whole run and returns the exit status.
    int run();
    // -1 when the run goes on with m_commandWords, otherwise the status to end with.
    int processOptions();

    // Ends the process on SIGINT or SIGTERM with 128 + the signal number.
    static void ctrlPlusCHandler(int signal);

private:
    // The run without the final check of standard output.
    int runCommand();
    // Prints the response and gives the exit status it stands for.
    int reportResponse(const orvo::Command &command) const;
    // Confirms a pin or clock set-up of the bus-bridge adapter, the whole of its run.
    static int reportBridgeSetUp(const orvo::VantroSetup::VantroConfigData &setUp);
    // Sets the log level and whether the interrupt handler may print its warning.
    static void setLogLevel(Logger::log_level_t level);
    // Each returns an empty text when the value is accepted, else the error
    // message the run ends with (status 1).
    std::string processPortOption(const char *value);
    std::string processUsbOption(const char *value, bool &printUsageToo);
    void fillConfig(orvo::Peripheral::PeripheralConfigData &config) const;
    std::string invalidCommandMessage() const;

    int m_argc;
    char **m_argv;
    std::vector<std::string> m_commandWords;
    // -p, -b and -t, parsed as every driver program parses them.
    toolcommon::PortOptions m_port;
    bool m_ping;
    // -f: a failure status of the target ends the run with status 2.
    bool m_failOnStatus;
    DriverLogger *m_logger;

    // Read by the signal handler, which must not touch the logger.
    static volatile sig_atomic_t s_warnOnInterrupt;
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is not open, so that no
// file the run opens later becomes standard output by accident. False when that fails.
bool openStandardDescriptors();

// Prints the option and command help texts to standard output.
void printUsage();

#endif
