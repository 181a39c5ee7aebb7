#include "ModemLines.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "orvo/UniqueFd.h"
#include "FlashPlan.h"
#include "orvo/Logging.h"
#include "orvo/UartPeripheral.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
const char kSteps[] = "dtr=0, dtr=1, rts=0, rts=1 or wait=MS";

std::string badStep(const char *option, const std::string &step)
{
    return format_string("Error: '%s' is not a step of %s: give comma-separated steps, each %s.\n", step.c_str(),
                         option, kSteps);
}

// An empty text when `step` is one, else the finished message.
std::string parseStep(const char *option, const std::string &step, LineStep &parsed)
{
    const size_t equals = step.find('=');
    if (equals == std::string::npos)
    {
        return badStep(option, step);
    }
    const std::string name = step.substr(0, equals);
    const std::string value = step.substr(equals + 1);
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (name == "wait" && digits)
    {
        // More digits than the bound has are too long whatever they say, and never overflow.
        if (value.size() > 5 || std::stoul(value) > kMaxLineWaitMs)
        {
            return format_string("Error: '%s' in %s waits too long: at most wait=%u (milliseconds).\n", step.c_str(),
                                 option, kMaxLineWaitMs);
        }
        parsed.isWait = true;
        parsed.waitMs = static_cast<uint32_t>(std::stoul(value));
        return std::string();
    }
    if ((name != "dtr" && name != "rts") || (value != "0" && value != "1"))
    {
        return badStep(option, step);
    }
    parsed.line = name == "dtr" ? ModemLine::Dtr : ModemLine::Rts;
    parsed.on = value == "1";
    return std::string();
}

class SerialModemLines : public ModemLines
{
public:
    explicit SerialModemLines(UniqueFd fd) : m_fd(std::move(fd)) {}

    int set(ModemLine line, bool on) override
    {
        const serial_modem_line_t which = line == ModemLine::Dtr ? kSerialLine_Dtr : kSerialLine_Rts;
        return serial_set_modem_line(m_fd.get(), which, on) == 0 ? 0 : errno;
    }

private:
    UniqueFd m_fd;
};
} // namespace

const char *modemLineName(ModemLine line)
{
    return line == ModemLine::Dtr ? "DTR" : "RTS";
}

std::string parseLineSequence(const char *option, const std::string &text, LineSequence &sequence)
{
    LineSequence parsed;
    size_t begin = 0;
    for (;;)
    {
        const size_t comma = text.find(',', begin);
        const std::string step = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        LineStep entry;
        const std::string error = parseStep(option, step, entry);
        if (!error.empty())
        {
            return error;
        }
        parsed.push_back(entry);
        if (comma == std::string::npos)
        {
            break;
        }
        begin = comma + 1;
    }
    sequence = parsed;
    return std::string();
}

std::unique_ptr<ModemLines> serialModemLines(Peripheral &opened, const std::string &port)
{
    const UartPeripheral *uart = dynamic_cast<const UartPeripheral *>(&opened);
    if (uart == nullptr || uart->descriptor() < 0)
    {
        throw FlashFailure(kFlashExit_Error, "Error: " + port + " is no serial port; --enter and --leave drive a "
                                                                 "serial adapter's DTR and RTS lines");
    }
    UniqueFd fd(::fcntl(uart->descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid())
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: cannot hold %s for --enter and --leave: %s", port.c_str(),
                                         std::strerror(errno)));
    }
    if (serial_check_modem_lines(fd.get()) != 0)
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: %s has no DTR and RTS lines to drive (%s); --enter and --leave need "
                                         "a serial adapter with modem lines, and a pseudo-terminal has none",
                                         port.c_str(), std::strerror(errno)));
    }
    return std::unique_ptr<ModemLines>(new SerialModemLines(std::move(fd)));
}

std::string runLineSequence(const char *option, const LineSequence &sequence, ModemLines &lines, Clock &clock,
                            const std::string &port)
{
    for (const LineStep &step : sequence)
    {
        if (step.isWait)
        {
            clock.sleep(std::chrono::milliseconds(step.waitMs));
            continue;
        }
        const int error = lines.set(step.line, step.on);
        if (error != 0)
        {
            return format_string("Error: %s could not %s %s on %s: %s", option, step.on ? "assert" : "release",
                                 modemLineName(step.line), port.c_str(), std::strerror(error));
        }
    }
    return std::string();
}

ModemLineTransports::ModemLineTransports(TransportFactory &inner, const LineSequence &enter, ModemLinesOf linesOf)
    : m_inner(inner), m_enter(enter), m_linesOf(std::move(linesOf))
{
}

std::unique_ptr<Peripheral> ModemLineTransports::open(const Peripheral::PeripheralConfigData &config)
{
    // The lines of an earlier try go first: their descriptor holds the port's lock.
    m_lines.reset();
    std::unique_ptr<Peripheral> opened = m_inner.open(config);
    m_port = config.comPortName;
    m_opened = true;
    m_lines = m_linesOf(*opened, m_port);
    const std::string error = runLineSequence("--enter", m_enter, *m_lines, clock(), m_port);
    if (!error.empty())
    {
        throw FlashFailure(kFlashExit_Error, error);
    }
    if (!m_enter.empty())
    {
        Log::debug("--enter: drove the lines of %s\n", m_port.c_str());
    }
    return opened;
}
} // namespace navrixflash
