// The transport options every driver program shares: -p (CAN interface and node, or
// serial device and speed), -b (the bus-bridge adapter, on the -p port) and -t (the
// packet time-out), with their defaults and messages, and the transport record
// they describe.
#ifndef NAVRIX_COMMON_PORTOPTIONS_H
#define NAVRIX_COMMON_PORTOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Peripheral.h"
// The -b fields land in the adapter's record, read under the adapter's names.
#include "orvo/Vantro.h"

namespace orvo
{
struct Transport;

class PortOptions
{
public:
    PortOptions();

    // Each takes the option's value (null when it has none) and returns an empty
    // text when it is accepted, else the finished error message (ending in "\n");
    // the caller prints it and the usage.
    std::string setPort(const char *value);
    std::string setVantro(const char *value);
    std::string setTimeout(const char *value);
    // As setPort, but as if `value` were the only -p given: what earlier -p values
    // set (a speed, a node id) does not carry over. -b and -t stay as they are.
    std::string replacePort(const char *value);
    // Strict -p values, for navrix-flash: the speed or node id is digits and nothing
    // else, and no field follows it. navrix reads them as leniently as it always has.
    void setStrictPort(bool strict) { m_strictPort = strict; }
    // The name a person reads for the -p choice: the serial device, or the CAN
    // interface and node id, which together tell targets on one bus apart.
    std::string portLabel() const;

    // Fills the record's transport: CAN by default, the serial port when -p named
    // one, the bus bridge on the -p port with -b; and the packet time-out. Raises
    // std::runtime_error when the -b fields are refused.
    void fillConfig(Peripheral::PeripheralConfigData &config) const;

    // -p was accepted (the USB choice of navrix excludes it).
    bool hasPort() const { return m_usePort; }
    bool hasVantro() const { return m_useVantro; }
    // The -b function word (spi, i2c, can, gpio or clock), empty without -b.
    const std::string &vantroFunction() const;
    int comSpeed() const { return m_comSpeed; }
    const std::string &canDevice() const { return m_canDevice; }
    int canNodeId() const { return m_canNodeId; }
    uint32_t packetTimeoutMs() const { return m_packetTimeoutMs; }

private:
    // The -p fields as a transport record, for the transport that parses them.
    Peripheral::PeripheralConfigData portRecord() const;
    // The bus bridge with -b, else the transport the last -p named, else CAN.
    const Transport &runTransport() const;
    void takePortRecord(const Peripheral::PeripheralConfigData &port);
    std::string strictPortError(const std::vector<std::string> &fields, const Transport &transport) const;

    std::string m_comPort;
    int m_comSpeed;
    std::string m_canDevice;
    int m_canNodeId;
    // The -p name field as given, for portLabel().
    std::string m_portName;
    bool m_useVantro;
    std::vector<std::string> m_vantroArgs;
    bool m_usePort;
    // The transport the last -p named; null before any.
    const Transport *m_portTransport;
    uint32_t m_packetTimeoutMs;
    bool m_strictPort;
};
} // namespace orvo

#endif
