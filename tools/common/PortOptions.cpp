#include "PortOptions.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "orvo/CanTransport.h"
#include "orvo/HidTransport.h"
#include "orvo/TransportFactory.h"
#include "orvo/UartTransport.h"
#include "orvo/Vantro.h"
#include "orvo/utils.h"

using namespace orvo;

namespace toolcommon
{
namespace
{
const char kDefaultComPort[] = "COM1";
const int kDefaultComSpeed = 57600;
const char kDefaultCanDevice[] = "can0";
const int kDefaultCanNodeId = 127;

// The number spelled as utils::stringtoui reads it fits in 32 bits: that reading keeps
// only the low 32 bits, so 0x100000000 would pass as a time-out of 0.
bool fitsIn32Bits(const char *text)
{
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 0);
    return errno == 0 && value <= UINT32_MAX;
}

// The record before any -p or -u.
Peripheral::PeripheralConfigData defaultRecord()
{
    Peripheral::PeripheralConfigData record;
    record.comPortName = kDefaultComPort;
    record.comPortSpeed = kDefaultComSpeed;
    record.canDevice = kDefaultCanDevice;
    record.canNodeId = kDefaultCanNodeId;
    record.usbHidVid = kDefaultUsbVid;
    record.usbHidPid = kDefaultUsbPid;
    return record;
}

bool isWholeNumber(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Every comma-separated field, empty ones at the end too ("name," has two).
std::vector<std::string> allFields(const std::string &value)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
    {
        fields.push_back(value.substr(start, comma - start));
    }
    fields.push_back(value.substr(start));
    return fields;
}
} // namespace

PortOptions::PortOptions()
    : m_record(defaultRecord()), m_portName(), m_useVantro(false), m_vantroArgs(), m_usePort(false),
      m_useUsb(false), m_portTransport(nullptr), m_packetTimeoutMs(5000), m_strictPort(false)
{
}

std::string PortOptions::setPort(const char *value)
{
    if (value == nullptr)
    {
        return "Error: You must specify the COM port identifier string with the -p/--port option.\n";
    }
    std::vector<std::string> fields = utils::string_split(value, ',');
    if (fields.empty() || fields[0].empty())
    {
        return "Error: The -p/--port option needs a port name, e.g. -p can0,5 or -p /dev/ttyUSB0,115200.\n";
    }
    m_portName = fields[0];
    // The transport that claims the name reads the fields; what it does not set
    // keeps its earlier value.
    const Transport *transport = TransportFactory::forPort(fields[0]);
    if (m_strictPort)
    {
        const std::string error = strictPortError(allFields(value), *transport);
        if (!error.empty())
        {
            return error;
        }
    }
    const std::string error = transport->parseOptions(fields, m_record);
    m_portTransport = transport;
    m_useUsb = false;
    if (!error.empty())
    {
        return error;
    }
    m_usePort = true;
    return std::string();
}

// The transport's own reading takes the number at the start of a field and ignores
// what follows it, so ",1152OO" would run at 1152, and a third field would go unread.
std::string PortOptions::strictPortError(const std::vector<std::string> &fields, const Transport &transport) const
{
    if (transport.peripheralType == Peripheral::kPeripheralType_UsbHid)
    {
        // A hidraw node takes no field at all, and its own reading refuses every one.
        return std::string();
    }
    const bool can = transport.peripheralType == Peripheral::kPeripheralType_Can;
    if (fields.size() > 2)
    {
        return format_string("Error: '%s' is not valid for option -p/--port, which takes %s and nothing after it.\n",
                             fields[2].c_str(), can ? "<name>[,<node id>]" : "<name>[,<speed>]");
    }
    if (fields.size() == 2 && !isWholeNumber(fields[1]))
    {
        // Worded as the transport words a number it refuses, as navrix does.
        return can ? kBadNodeIdMessage : kBadSpeedMessage;
    }
    return std::string();
}

std::string PortOptions::replacePort(const char *value)
{
    m_record = defaultRecord();
    m_portName.clear();
    m_usePort = false;
    m_useUsb = false;
    m_portTransport = nullptr;
    return setPort(value);
}

std::string PortOptions::setUsb(const char *value, bool &usageToo)
{
    if (value != nullptr)
    {
        std::vector<std::string> fields = utils::string_split(value, ',');
        uint32_t number = 0;
        auto isValid = [&number](const std::string &field) {
            return utils::stringtoui(field, number) && number <= 0xFFFF;
        };
        if (fields.size() == 2)
        {
            if (!isValid(fields[0]))
            {
                usageToo = false;
                return format_string("Error: %s is not valid vid for option -u.\n", fields[0].c_str());
            }
            if (number != 0)
            {
                m_record.usbHidVid = static_cast<uint16_t>(number);
            }
        }
        if (fields.size() == 1 || fields.size() == 2)
        {
            const std::string &pid = fields.back();
            if (!isValid(pid))
            {
                usageToo = false;
                return format_string("Error: %s is not valid pid for option -u.\n", pid.c_str());
            }
            if (number != 0)
            {
                m_record.usbHidPid = static_cast<uint16_t>(number);
            }
        }
    }
    // The device is found by its ids when the connection opens.
    m_record.usbHidNode.clear();
    m_portTransport = &kHidTransport;
    m_useUsb = true;
    return std::string();
}

std::string PortOptions::portLabel() const
{
    if (m_useUsb)
    {
        return format_string("usb:0x%04x,0x%04x", m_record.usbHidVid, m_record.usbHidPid);
    }
    if (!m_usePort)
    {
        return m_record.canDevice + "," + std::to_string(m_record.canNodeId);
    }
    switch (m_portTransport->peripheralType)
    {
        case Peripheral::kPeripheralType_Uart:
            return m_record.comPortName;
        case Peripheral::kPeripheralType_UsbHid:
            return m_record.usbHidNode;
        default:
            return m_portName + "," + std::to_string(m_record.canNodeId);
    }
}

std::string PortOptions::setVantro(const char *value)
{
    if (value == nullptr)
    {
        return std::string();
    }
    m_vantroArgs = utils::string_split(value, ',');
    if (m_vantroArgs.empty() || m_vantroArgs[0].empty())
    {
        return "Error: The -b/--vantro option needs a bus function, e.g. -b spi or -b i2c.\n";
    }
    const std::string &function = m_vantroArgs[0];
    if (!Vantro::isFunctionName(function))
    {
        return format_string("Error: %s is not valid for option -b/--vantro.\n", function.c_str());
    }
    m_useVantro = true;
    return std::string();
}

const std::string &PortOptions::vantroFunction() const
{
    static const std::string none;
    return m_useVantro ? m_vantroArgs[0] : none;
}

std::string PortOptions::setTimeout(const char *value)
{
    uint32_t timeout = 0;
    if (value && !(utils::stringtoui(value, timeout) && fitsIn32Bits(value)))
    {
        return format_string("Error: %s is not valid for option -t/--timeout.\n", value);
    }
    if (value)
    {
        m_packetTimeoutMs = timeout;
    }
    return std::string();
}

void PortOptions::fillConfig(Peripheral::PeripheralConfigData &config) const
{
    config.packetTimeoutMs = m_packetTimeoutMs;
    const Transport &transport = runTransport();
    config.peripheralType = transport.peripheralType;
    transport.takeFields(m_record, config);
    if (m_useVantro)
    {
        const std::string error = transport.parseOptions(m_vantroArgs, config);
        if (!error.empty())
        {
            throw std::runtime_error(error);
        }
    }
}

const Transport &PortOptions::runTransport() const
{
    // With -b the port named by -p (or the default) is the adapter's serial port.
    if (m_useVantro)
    {
        return *TransportFactory::find(Peripheral::kPeripheralType_VantroUart);
    }
    return m_portTransport ? *m_portTransport : *TransportFactory::find(Peripheral::kPeripheralType_Can);
}
} // namespace toolcommon
