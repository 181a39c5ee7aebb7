#include "PortOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "orvo/Vantro.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// A CAN identifier field carries 16 bits of node id.
const int kMaxCanNodeId = 0xFFFF;
const char kDefaultComPort[] = "COM1";
const int kDefaultComSpeed = 57600;
const char kDefaultCanDevice[] = "can0";
const int kDefaultCanNodeId = 127;

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// A decimal number read the way atoi reads it (leading blanks and a sign allowed,
// reading stops at the first other character), or 0 when it is not in 1..max, so a
// number too large for the field never wraps into a small valid one.
int positiveNumber(const std::string &text, long max)
{
    errno = 0;
    long value = strtol(text.c_str(), nullptr, 10);
    return (errno == 0 && value > 0 && value <= max) ? static_cast<int>(value) : 0;
}
// The number spelled as utils::stringtoui reads it fits in 32 bits: that reading keeps
// only the low 32 bits, so 0x100000000 would pass as a time-out of 0.
bool fitsIn32Bits(const char *text)
{
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 0);
    return errno == 0 && value <= UINT32_MAX;
}
} // namespace

PortOptions::PortOptions()
    : m_comPort(kDefaultComPort), m_comSpeed(kDefaultComSpeed), m_canDevice(kDefaultCanDevice),
      m_canNodeId(kDefaultCanNodeId), m_portName(), m_useVantro(false), m_vantroArgs(), m_usePort(false),
      m_portIsSerial(false), m_packetTimeoutMs(5000)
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
    const std::string &name = fields[0];
    m_portName = name;
    if (contains(name, "can") || contains(name, "CAN"))
    {
        // can1 and can10 designate interfaces 1 and 10; vcan0 or slcan0 name an interface whole.
        m_canDevice = (startsWith(name, "can") || startsWith(name, "CAN")) ? name.substr(3) : name;
        m_portIsSerial = false;
        if (fields.size() == 2)
        {
            int nodeId = positiveNumber(fields[1], kMaxCanNodeId);
            if (nodeId == 0)
            {
                return "Error: You must specify a valid node ID with the -p/--port option.\n";
            }
            m_canNodeId = nodeId;
        }
    }
    else
    {
        // A COM name or a device path such as /dev/ttyUSB0, with an optional speed.
        m_comPort = name;
        m_portIsSerial = true;
        if (fields.size() == 2)
        {
            int speed = positiveNumber(fields[1], INT_MAX);
            if (speed == 0)
            {
                return "Error: You must specify a valid baud rate with the -p/--port option.\n";
            }
            m_comSpeed = speed;
        }
    }
    m_usePort = true;
    return std::string();
}

std::string PortOptions::replacePort(const char *value)
{
    m_comPort = kDefaultComPort;
    m_comSpeed = kDefaultComSpeed;
    m_canDevice = kDefaultCanDevice;
    m_canNodeId = kDefaultCanNodeId;
    m_portName.clear();
    m_usePort = false;
    m_portIsSerial = false;
    return setPort(value);
}

std::string PortOptions::portLabel() const
{
    if (!m_usePort)
    {
        return m_canDevice + "," + std::to_string(m_canNodeId);
    }
    return m_portIsSerial ? m_comPort : m_portName + "," + std::to_string(m_canNodeId);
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
    config.peripheralType = Peripheral::kPeripheralType_Can;
    config.canNodeId = m_canNodeId;
    config.canDevice = m_canDevice;
    if (m_useVantro)
    {
        // With -b the port named by -p (or the default) is the adapter's serial port.
        config.peripheralType = Peripheral::kPeripheralType_VantroUart;
        config.comPortName = m_comPort;
        config.comPortSpeed = m_comSpeed;
        if (!Vantro::parse(m_vantroArgs, config.vantroConfig))
        {
            throw std::runtime_error(
                format_string("Error: %s is not valid for option -b/--vantro.\n", m_vantroArgs[0].c_str()));
        }
    }
    else if (m_portIsSerial)
    {
        config.peripheralType = Peripheral::kPeripheralType_Uart;
        config.comPortName = m_comPort;
        config.comPortSpeed = m_comSpeed;
    }
}
} // namespace orvo
