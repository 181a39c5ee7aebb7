// The serial adapter's DTR and RTS lines, driven after the port opens and before the
// first ping (--enter) and after the run (--leave), for boards whose reset and boot
// pins are wired to them: the step sequences, the lines of an opened port, and the
// transports that run the entry sequence on every port they open.
#ifndef NAVRIX_FLASH_MODEMLINES_H
#define NAVRIX_FLASH_MODEMLINES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvo/Clock.h"
#include "orvo/Peripheral.h"
#include "orvo/TransportFactory.h"

namespace navrixflash
{
enum class ModemLine
{
    Dtr,
    Rts
};

const char *modemLineName(ModemLine line);

// One step: a line asserted (1) or released (0), or a pause.
struct LineStep
{
    bool isWait = false;
    ModemLine line = ModemLine::Dtr;
    bool on = false;
    uint32_t waitMs = 0;
};

typedef std::vector<LineStep> LineSequence;

// The longest pause one step may ask for; a board needs milliseconds, not minutes.
const uint32_t kMaxLineWaitMs = 60000;

// Parses comma-separated steps (dtr=0, dtr=1, rts=0, rts=1, wait=MS) given to `option`.
// An empty text when accepted, else the finished message, which names the step.
std::string parseLineSequence(const char *option, const std::string &text, LineSequence &sequence);

class ModemLines
{
public:
    virtual ~ModemLines() {}
    // 0, or the error number of the system's refusal.
    virtual int set(ModemLine line, bool on) = 0;
};

// The lines of the serial port behind `opened`, on a descriptor of its own: the leave
// sequence still reaches them once the connection has closed its own, and the port
// stays held until then. Throws FlashFailure (status 1) when `port` has no modem lines
// to drive, as a pseudo-terminal has not, or is no serial port.
std::unique_ptr<ModemLines> serialModemLines(orvo::Peripheral &opened, const std::string &port);

// How a run gets the lines of a port it opened: serialModemLines, or a test's fake.
typedef std::function<std::unique_ptr<ModemLines>(orvo::Peripheral &opened, const std::string &port)> ModemLinesOf;

// Runs `sequence` on `lines`, pausing on `clock`. An empty text when every step was
// taken, else the finished message naming `option`, the line, `port` and the reason;
// the steps after a failed one are not taken.
std::string runLineSequence(const char *option, const LineSequence &sequence, ModemLines &lines, orvo::Clock &clock,
                            const std::string &port);

// Opens through `inner`, then takes the port's lines and runs the entry sequence on
// them before the connection's first ping sees the port: on every port it opens, so
// a run that waits for its target enters the bootloader again with each try.
class ModemLineTransports : public orvo::TransportFactory
{
public:
    ModemLineTransports(orvo::TransportFactory &inner, const LineSequence &enter, ModemLinesOf linesOf);

    std::unique_ptr<orvo::Peripheral> open(const orvo::Peripheral::PeripheralConfigData &config) override;
    orvo::Clock &clock() override { return m_inner.clock(); }

    // The lines of the port opened last, null before any opened; they outlive the connection.
    ModemLines *lines() const { return m_lines.get(); }
    const std::string &port() const { return m_port; }
    // A port was opened, though its lines may have been refused.
    bool opened() const { return m_opened; }

private:
    orvo::TransportFactory &m_inner;
    const LineSequence &m_enter;
    ModemLinesOf m_linesOf;
    std::unique_ptr<ModemLines> m_lines;
    std::string m_port;
    bool m_opened = false;
};
} // namespace navrixflash

#endif
