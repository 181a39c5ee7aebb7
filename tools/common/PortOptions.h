// The transport options every driver program shares: -p (CAN interface and node,
// hidraw node, or serial device and speed), -u (the USB HID device with given ids),
// -b (the bus-bridge adapter, on the -p port) and -t (the packet time-out), with
// their defaults and messages, and the transport record they describe.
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
} // namespace orvo

namespace toolcommon
{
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
    // -u [[vid,]pid]: the USB HID device with those ids (an id of 0 keeps the
    // default). `usageToo` tells whether the caller shows the usage with the error.
    std::string setUsb(const char *value, bool &usageToo);
    // As setPort, but as if `value` were the only -p given: what earlier -p values
    // set (a speed, a node id) does not carry over. -b and -t stay as they are.
    std::string replacePort(const char *value);
    // Strict -p values, for navrix-flash: the speed or node id is digits and nothing
    // else, and no field follows it. navrix reads them as leniently as it always has.
    void setStrictPort(bool strict) { m_strictPort = strict; }
    // The name a person reads for the -p choice: the serial device or hidraw node, the
    // USB ids of -u, or the CAN interface and node id, which together tell targets on
    // one bus apart.
    std::string portLabel() const;

    // Fills the record's transport: CAN by default, the transport -p or -u named, the
    // bus bridge on the -p port with -b; and the packet time-out. Raises
    // std::runtime_error when the -b fields are refused.
    void fillConfig(orvo::Peripheral::PeripheralConfigData &config) const;

    // -p was accepted (the USB choice of navrix excludes it).
    bool hasPort() const { return m_usePort; }
    // -u was accepted.
    bool hasUsb() const { return m_useUsb; }
    bool hasVantro() const { return m_useVantro; }
    // The -b function word (spi, i2c, can, gpio or clock), empty without -b.
    const std::string &vantroFunction() const;

private:
    // The bus bridge with -b, else the transport the last -p or -u named, else CAN.
    const orvo::Transport &runTransport() const;
    std::string strictPortError(const std::vector<std::string> &fields, const orvo::Transport &transport) const;

    // What -p and -u set, in the transport record's own fields; each transport reads
    // its fields into it and takes them from it.
    orvo::Peripheral::PeripheralConfigData m_record;
    // The -p name field as given, for portLabel().
    std::string m_portName;
    bool m_useVantro;
    std::vector<std::string> m_vantroArgs;
    bool m_usePort;
    bool m_useUsb;
    // The transport the last -p or -u named; null before any.
    const orvo::Transport *m_portTransport;
    uint32_t m_packetTimeoutMs;
    bool m_strictPort;
};
} // namespace toolcommon

#endif
