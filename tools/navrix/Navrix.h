// The command-line driver: one run parses the options, builds one command and
// the transport record, opens the connection, injects the command and prints
// its response.
#ifndef NAVRIX_NAVRIX_H
#define NAVRIX_NAVRIX_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Logging.h"
#include "orvo/Peripheral.h"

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

    static void ctrlPlusCHandler(int signal);

private:
    // Each returns an empty text when the value is accepted, else the error
    // message the run ends with (status 0).
    std::string processPortOption(const char *value);
    std::string processVantroOption(const char *value);
    std::string processUsbOption(const char *value, bool &printUsageToo);
    void fillConfig(orvo::Peripheral::PeripheralConfigData &config) const;
    std::string invalidCommandMessage() const;

    int m_argc;
    char **m_argv;
    std::vector<std::string> m_commandWords;
    std::string m_comPort;
    int m_comSpeed;
    std::string m_canDevice;
    int m_canNodeId;
    bool m_useVantro;
    std::vector<std::string> m_vantroArgs;
    bool m_useUsb;
    bool m_usePort;
    // -p named a serial device rather than a CAN interface.
    bool m_portIsSerial;
    uint16_t m_usbVid;
    uint16_t m_usbPid;
    bool m_ping;
    uint32_t m_packetTimeoutMs;
    Logger *m_logger;
};

// Prints the option and command help texts to standard output.
void printUsage();

#endif
