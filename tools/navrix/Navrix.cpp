#include "Navrix.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include <json/json.h>

#include "NavrixOptions.h"
#include "orvo/Bootloader.h"
#include "orvo/CanSocket.h"
#include "orvo/Clock.h"
#include "orvo/Command.h"
#include "orvo/CommandFactory.h"
#include "orvo/DataPacket.h"
#include "orvo/Progress.h"
#include "orvo/options.h"
#include "orvo/utils.h"

using orvo::Peripheral;

namespace
{
const char k_toolName[] = "navrix";
const char k_version[] = "1.2.0";
const char k_notice[] =
    "Copyright (c) 2026 The navrix authors.\n"
    "Released under the MIT License; see the LICENSE file for details.";

// Printed through "%s", so a percent sign would need no doubling. The options themselves are
// handled in the switch of processOptions; a change there has to be repeated here by hand.
static const char k_optionUsage[] =
    "\n"
    "Options:\n"
    "  -?/--help                    Show this help\n"
    "  -v/--version                 Display tool version\n"
    "  -p/--port <name>[,<speed>]   Connect to target over UART. Specify COM port\n"
    "                               and optionally baud rate\n"
    "                                 (default=COM1,57600)\n"
    "                                 If -b, then port is Vantro port\n"
    "  -b/--vantro spi[,<speed>,<polarity>,<phase>,lsb|msb] |\n"
    "              i2c[,<address>,<speed>]\n"
    "              gpio,config,<port>,<pin>,<muxVal>\n"
    "              gpio,set,<port>,<pin>,<level>\n"
    "                               Use SPI or I2C for Vantro<-->Target link\n"
    "                               All parameters between square brackets are\n"
    "                               optional, but preceding parameters must be\n"
    "                               present or marked with a comma.\n"
    "                               (ex. -b spi,1000,0,1) (ex. -b spi,1000,,lsb)\n"
    "                                 spi:  speed(KHz),\n"
    "                                       polarity(0=active_high | 1=active_low),\n"
    "                                       phase(0=rising_edge | 1=falling_edge),\n"
    "                                       \"lsb\" | \"msb\"\n"
    "                                       (default=100,1,1,msb)\n"
    "                                 i2c:  address(7-bit hex), speed(KHz)\n"
    "                                       (default=0x10,100)\n"
    "                                 gpio,config: port (A,B,C,D,E)\n"
    "                                              pin (1,2...n)\n"
    "                                              muxVal (0,1...n)\n"
    "                                              example: gpio,config,A,16,3\n"
    "                                              (will set PORTA pin 16 to mux\n"
    "                                               mode 3)\n"
    "                                 gpio,set: port (A,B,C,D,E)\n"
    "                                           pin (1,2...n)\n"
    "                                           level (0,1)\n"
    "                                           example: gpio,set,A,16,1\n"
    "                                           (will set PORTA pin 16 to logic\n"
    "                                            level 1)\n"
    "  -u/--usb [[<vid>,]<pid>]     Connect to target over USB HID device denoted by\n"
    "                               vid/pid\n"
    "                                 (default=0x1209,0x0001)\n"
    "  -V/--verbose                 Print extra detailed log information\n"
    "  -d/--debug                   Print really detailed log information\n"
    "  -j/--json                    Print output in JSON format to aid automation.\n"
    "  -n/--noping                  Skip the initial ping of a serial target\n"
    "  -t/--timeout <ms>            Set packet timeout in milliseconds\n"
    "                                 (default=5000)\n"
    "  -f/--fail                    End with status 2 when the target reports a\n"
    "                               failure status\n";

// The command help text: the commands' own entries from the command table, in its
// order, between a heading and a closing note.
const char k_commandUsageHeading[] = "Command:\n";
const char k_commandUsageNote[] =
    "\n"
    "** Note that not all commands/properties are supported on all\n"
    "      Selvane Bootloader platforms.\n";

// Used by both processPortOption and processUsbOption, so the user reads the same words whichever
// option came first.
const char k_conflictMessage[] = "Error: You cannot specify both -u and -p options.\n";
// An array and not a pointer, so that the signal handler gets the length from sizeof without
// calling anything.
const char k_interruptWarning[] =
    "\nWarning: Operation canceled!\n- The target device must be reset before sending any further commands.\n";

// Exit statuses besides 0 and 1.
const int kExitTargetFailure = 2;
// Follows the shell's convention of 128 plus the signal number: SIGINT, 2, gives 130 and SIGTERM,
// 15, gives 143.
const int kExitSignalBase = 128;

// Prints the parser's synopsis, then the two help texts.
void printFullUsage(const Options &options)
{
    // The synopsis goes through std::cout and the rest through printf. Their order on the screen
    // holds as long as the two are kept synchronised, which is the default of the C++ library.
    options.usage(std::cout, usageTrailer);
    printUsage();
}

// Output that never reached standard output (a full disk, a reader that went away)
// must not pass for a successful run. The message goes where it still can; the
// reason is not told, as the write that failed may lie long before the end.
int checkStandardOutput(int result)
{
    // Both checks are needed: fflush tells whether the bytes still buffered could be written,
    // ferror whether an earlier write failed, as that flag stays set. The flush comes first, so
    // that the last bytes are tried before the verdict.
    const bool flushFailed = std::fflush(stdout) != 0;
    if (!flushFailed && !std::ferror(stdout))
    {
        return result;
    }
    std::fputs("Error: cannot write standard output\n", stderr);
    // A failure found earlier keeps its own status; only a 0 is turned into 1.
    return result == 0 ? 1 : result;
}

// A phase shorter than this shows no progress at all.
const std::chrono::seconds kProgressDelay(1);

// Shows the progress of the command's data phase on standard error while it lives.
class PhaseProgress
{
public:
    PhaseProgress(const char *phase, orvo::Command &command)
        : m_line(STDERR_FILENO, true, orvo::Clock::system()), m_command(command)
    {
        m_line.setShowAfter(kProgressDelay);
        m_line.begin(phase, 0);
        m_command.setProgressListener(&m_line);
    }
    ~PhaseProgress() { m_command.setProgressListener(nullptr); }
    PhaseProgress(const PhaseProgress &) = delete;
    PhaseProgress &operator=(const PhaseProgress &) = delete;

private:
    orvo::ProgressLine m_line;
    orvo::Command &m_command;
};

// A progress line for the command's data phase when one is worth drawing: standard
// error is a terminal, and nothing else is written to the screen meanwhile, which the
// JSON document, the byte traces and a hex dump on a terminal would be.
std::unique_ptr<PhaseProgress> progressFor(const std::vector<std::string> &words, orvo::Command &command)
{
    if (words.empty() || !isatty(STDERR_FILENO))
    {
        return nullptr;
    }
    const Logger::log_level_t level = Log::getLogger()->getFilterLevel();
    if (level == Logger::kJson || Log::isByteTraceEnabled())
    {
        return nullptr;
    }
    const orvo::CommandEntry *entry = orvo::findCommandEntry(words[0]);
    if (!entry || !entry->progressPhase)
    {
        return nullptr;
    }
    if (words.size() == entry->dumpWordCount && isatty(STDOUT_FILENO))
    {
        return nullptr;
    }
    return std::unique_ptr<PhaseProgress>(new PhaseProgress(entry->progressPhase, command));
}

// After the run's last message, one line that tells how to get past a CAN socket
// that could not be used, when the socket layer knows why.
void logCanHint()
{
    // An empty hint prints nothing, which lets runCommand call this after success and after
    // failure alike, without asking which transport was in use.
    const can_failure_info_t failure = can_last_failure();
    // When the host has no CAN sockets at all, advice about an interface cannot help, so this one
    // reason gets its own text that points to a serial port.
    const std::string hint = failure.reason == kCanFailure_NoCanSockets
                                 ? "this host has no CAN support; for a serial port use -p /dev/ttyUSB0[,speed]"
                                 : can_interface_hint(failure);
    if (!hint.empty())
    {
        Log::error("%s\n", hint.c_str());
    }
}

void installSignalHandlers()
{
    struct sigaction action;
    // Zeroing leaves no flag set, SA_SIGINFO among them, so the system reads sa_handler, the
    // member assigned below. The same structure is used again for SIGPIPE with only the handler
    // changed.
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = Navrix::ctrlPlusCHandler;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away shows as a write error at the end of the run instead
    // of a silent death.
    action.sa_handler = SIG_IGN;
    // A write to a closed pipe now fails with EPIPE and marks the stream, which
    // checkStandardOutput finds at the end and turns into status 1.
    sigaction(SIGPIPE, &action, nullptr);
}
} // namespace

// In JSON mode standard output carries the one document or nothing, so the errors the
// level hides are held back; a run that fails gives them on standard error, so that
// a failure always says why, and a run that succeeds stays quiet.
class DriverLogger : public StdoutLogger
{
public:
    using Logger::log;
    void log(log_level_t level, const char *fmt, va_list args) override __attribute__((format(printf, 3, 0)))
    {
        if (m_filterLevel == kJson && level == kError)
        {
            char *text = nullptr;
            if (vasprintf(&text, fmt, args) >= 0 && text != nullptr)
            {
                m_heldErrors += text;
                std::free(text);
            }
            return;
        }
        StdoutLogger::log(level, fmt, args);
    }

    // Called once at the end of the run with its exit status.
    void endRun(int status)
    {
        if (status != 0 && !m_heldErrors.empty())
        {
            std::fflush(stdout);
            std::fputs(m_heldErrors.c_str(), stderr);
        }
    }

private:
    std::string m_heldErrors;
};

// Written by setLogLevel and read by the signal handler, which can break in at any moment.
// sig_atomic_t makes each access indivisible, and volatile has the handler read what is really
// stored.
volatile sig_atomic_t Navrix::s_warnOnInterrupt = 1;

// Puts /dev/null in place of those of descriptors 0 to 2 that the process was started without.
// Left closed, such a number would go to the next file or port opened, and messages for standard
// output or error would end up in it. That is why it helps only before anything else is opened. It
// returns false when a descriptor could not be provided.
bool openStandardDescriptors()
{
    // Has to count upwards, because open hands out the lowest free number. With 0 and 2 closed,
    // the first open returns 0 and the second returns 2.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        // EBADF alone says that the descriptor is closed; after any other error it is left as it
        // is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        {
            continue;
        }
        // Deliberately never closed: it is the process's standard stream from now on.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
        {
            return false;
        }
        // The lowest free descriptor is `fd` itself, as those below it are open.
        if (opened != fd)
        {
            // dup2 puts a copy on the wanted number. The extra descriptor is closed whether that
            // worked or not, so a failure does not leak it.
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved)
            {
                return false;
            }
        }
    }
    return true;
}

void printUsage()
{
    printf("%s", k_optionUsage);
    printf("%s", k_commandUsageHeading);
    for (const orvo::CommandEntry &entry : orvo::g_commandTable)
    {
        printf("%s", entry.usage);
    }
    printf("%s", k_commandUsageNote);
}

Navrix::Navrix(int argc, char *argv[])
    : m_argc(argc), m_argv(argv), m_commandWords(), m_port(), m_ping(true), m_failOnStatus(false), m_logger(new DriverLogger())
{
    // Each line goes out whole as it is printed, so that a signal, which ends the
    // process at once, cannot take lines already printed with it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Log::setLogger(m_logger);
    setLogLevel(Logger::kInfo);
    installSignalHandlers();
}

Navrix::~Navrix()
{
    // The logger stays installed until the process ends, so it is not deleted here.
}

// Ends the process straight from the handler. No destructor runs and no stdio buffer is flushed,
// so output that was still buffered is lost, and run gets no chance to check standard output.
void Navrix::ctrlPlusCHandler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
    {
        return;
    }
    // Only async-signal-safe means here: a flag, a raw write of the warning, _exit.
    if (s_warnOnInterrupt)
    {
        ssize_t ignored = write(STDOUT_FILENO, k_interruptWarning, sizeof(k_interruptWarning) - 1);
        (void)ignored;
    }
    // An interrupted run is never a success, whatever had already gone well.
    _exit(kExitSignalBase + sig);
}

// Sets the logger's filter and the handler's flag together, since a signal handler cannot ask the
// logger. A level below kWarning silences the interrupt warning as well. Calling setFilterLevel
// directly would leave the flag at its old value.
void Navrix::setLogLevel(Logger::log_level_t level)
{
    Log::getLogger()->setFilterLevel(level);
    s_warnOnInterrupt = level >= Logger::kWarning ? 1 : 0;
}

int Navrix::processOptions()
{
    Options options(m_argv[0], k_optionsDefinition);
    if (m_argc == 1)
    {
        printFullUsage(options);
        return 0;
    }
    ++m_argv;
    --m_argc;
    OptArgvIter iter(m_argc, m_argv);

    const char *optValue = nullptr;
    int optChar;
    while ((optChar = options(iter, optValue)) != Options::EndOfOptions)
    {
        std::string error;
        bool usageWithError = true;
        // Only the last word can lack its value, and the parser has said so: ignoring
        // the option would run on without what was asked for (a bridge opened with
        // the default time-out, or no bridge at all).
        if ((optChar == 'b' || optChar == 't') && optValue == nullptr)
        {
            return 1;
        }
        switch (optChar)
        {
            case '?':
                printFullUsage(options);
                return 0;
            case 'v':
                printf("%s %s\n%s\n", k_toolName, k_version, k_notice);
                return 0;
            case 'p':
                error = processPortOption(optValue);
                break;
            case 'b':
                error = m_port.setVantro(optValue);
                break;
            case 'u':
                error = processUsbOption(optValue, usageWithError);
                break;
            case 'V':
                setLogLevel(Logger::kDebug);
                break;
            case 'd':
                setLogLevel(Logger::kDebug2);
                break;
            case 'j':
                setLogLevel(Logger::kJson);
                break;
            case 'f':
                m_failOnStatus = true;
                break;
            case 'n':
                m_ping = false;
                break;
            case 't':
                error = m_port.setTimeout(optValue);
                break;
            default:
                // The parser has already reported the unmatched or ambiguous option.
                return 1;
        }
        if (!error.empty())
        {
            Log::error("%s", error.c_str());
            if (usageWithError)
            {
                printFullUsage(options);
            }
            // A refused value never runs the command, and a script must see that.
            return 1;
        }
    }

    int first = iter.index();
    if (first >= m_argc && !m_port.hasVantro())
    {
        printFullUsage(options);
        return 0;
    }
    for (int i = first; i < m_argc; ++i)
    {
        m_commandWords.push_back(m_argv[i]);
    }
    return -1;
}

std::string Navrix::processPortOption(const char *value)
{
    if (m_port.hasUsb())
    {
        return k_conflictMessage;
    }
    return m_port.setPort(value);
}

std::string Navrix::processUsbOption(const char *value, bool &printUsageToo)
{
    if (m_port.hasPort())
    {
        return k_conflictMessage;
    }
    return m_port.setUsb(value, printUsageToo);
}

void Navrix::fillConfig(Peripheral::PeripheralConfigData &config) const
{
    config.ping = m_ping;
    m_port.fillConfig(config);
}

// Needs at least one command word, which runCommand has checked before it calls. The words are
// joined by spaces, as in: Error: invalid command or arguments 'fill-memory 0x0'.
std::string Navrix::invalidCommandMessage() const
{
    std::string message = format_string("Error: invalid command or arguments '%s", m_commandWords[0].c_str());
    // A security key typed by the user is never echoed in the clear, wherever it
    // stands among the words.
    const bool hidesKey = m_commandWords[0] == orvo::kCommand_FlashSecurityDisable.name;
    for (size_t i = 1; i < m_commandWords.size(); ++i)
    {
        // The mask keeps the length, so a word of 16 digits shows as 16 asterisks and a missing or
        // extra digit can still be noticed.
        std::string word = hidesKey ? std::string(m_commandWords[i].size(), '*') : m_commandWords[i];
        message += format_string(" %s", word.c_str());
    }
    return message + "'\n";
}

int Navrix::run()
{
    const int status = runCommand();
    m_logger->endRun(status);
    return checkStandardOutput(status);
}

int Navrix::runCommand()
{
    int status = processOptions();
    if (status != -1)
    {
        return status;
    }
    try
    {
        std::unique_ptr<orvo::Command> cmd;
        if (!m_commandWords.empty())
        {
            cmd.reset(orvo::Command::create(&m_commandWords));
            if (!cmd)
            {
                throw std::runtime_error(invalidCommandMessage());
            }
        }
        Peripheral::PeripheralConfigData config;
        fillConfig(config);
        orvo::Bootloader bootloader(config);
        if (!cmd)
        {
            return reportBridgeSetUp(config.vantroConfig);
        }
        Log::info("Inject command '%s'\n", cmd->getName().c_str());
        {
            // Gone, and its line cleared, before the response is printed.
            std::unique_ptr<PhaseProgress> progress = progressFor(m_commandWords, *cmd);
            bootloader.inject(*cmd);
        }
        bootloader.flush();
        const int result = reportResponse(*cmd);
        logCanHint();
        return result;
    }
    catch (const std::exception &e)
    {
        std::string message = e.what();
        // Every error ends its line, also those raised without a line end.
        if (message.empty() || message.back() != '\n')
        {
            message += '\n';
        }
        Log::error("%s", message.c_str());
        logCanHint();
        return 1;
    }
}

// A pin or clock set-up reaches no target, so no response confirms it: the run
// says what the adapter took, as text or as a JSON document shaped like a
// command's, so that a script gets one document from every run that succeeds.
int Navrix::reportBridgeSetUp(const orvo::VantroSetup::VantroConfigData &setUp)
{
    Json::Value document(Json::objectValue);
    std::string confirmation;
    switch (setUp.function)
    {
        case orvo::VantroSetup::kVantroFunction_GpioConfig:
            document["command"] = "gpio,config";
            document["port"] = std::string(1, setUp.gpioPort);
            document["pin"] = setUp.gpioPinNum;
            document["mux"] = setUp.gpioMux;
            confirmation = format_string("Set PORT%c pin %u to mux mode %u\n", setUp.gpioPort, setUp.gpioPinNum,
                                         setUp.gpioMux);
            break;
        case orvo::VantroSetup::kVantroFunction_GpioSet:
            document["command"] = "gpio,set";
            document["port"] = std::string(1, setUp.gpioPort);
            document["pin"] = setUp.gpioPinNum;
            document["level"] = setUp.gpioLevel;
            confirmation = format_string("Set PORT%c pin %u to logic level %u\n", setUp.gpioPort, setUp.gpioPinNum,
                                         setUp.gpioLevel);
            break;
        case orvo::VantroSetup::kVantroFunction_FpgaClock:
            document["command"] = "clock";
            document["mhz"] = setUp.fpgaClockMhz;
            confirmation = format_string("Set the FPGA clock to %u MHz\n", setUp.fpgaClockMhz);
            break;
        default:
            // A bus set up with no command word: the ping was the run.
            return 0;
    }
    document["status"]["value"] = orvo::kStatus_Success;
    document["status"]["description"] =
        format_string("%d (0x%X) %s", orvo::kStatus_Success, static_cast<unsigned int>(orvo::kStatus_Success),
                      orvo::Command::getStatusMessage(orvo::kStatus_Success).c_str());
    document["response"] = Json::Value(Json::arrayValue);
    Log::info("%s", confirmation.c_str());
    Log::json("%s", Json::StyledWriter().write(document).c_str());
    return 0;
}

// Takes the first response value as the target's status and derives the exit status from it. A
// missing response is decided first, then an error in the data phase, then, with -f, a failure
// reported by the target, and last the host's own result. Without -f a failure status is printed
// by logResponses but the run still ends with 0, unless something failed on the host.
int Navrix::reportResponse(const orvo::Command &command) const
{
    // A command that failed on the host's side (a data file it could not open,
    // read or write) is no success, whatever the target answered.
    const int hostResult = command.hasLocalError() ? 1 : 0;
    const orvo::uint32_vector_t *values = command.getResponseValues();
    // Without any value there is no status to read, and at(0) below would throw.
    if (values->empty())
    {
        return hostResult;
    }
    const status_t status = static_cast<status_t>(values->at(0));
    // Silence is the expected outcome here, so nothing is logged and only a local error can make
    // the run fail.
    if (status == orvo::kStatus_NoResponseExpected)
    {
        return hostResult;
    }
    command.logResponses();
    // Does not depend on -f: a target that stayed silent gives this status with or without it.
    if (status == orvo::kStatus_NoResponse)
    {
        return orvo::kStatus_NoResponse;
    }
    const std::string dataPhaseError = command.getDataPhaseError();
    // Counts as a failure even when the status is success and -f is absent, since the data did not
    // get across as it should.
    if (!dataPhaseError.empty())
    {
        Log::error("%s", dataPhaseError.c_str());
        return 1;
    }
    if (m_failOnStatus && status != orvo::kStatus_Success)
    {
        Log::error("Error: command '%s' failed with status %d (%s)\n", command.getName().c_str(), status,
                   orvo::Command::getStatusMessage(status).c_str());
        // A local error keeps its 1 even when the target failed too, so 2 says that the target
        // alone reported the failure.
        return hostResult != 0 ? hostResult : kExitTargetFailure;
    }
    return hostResult;
}
