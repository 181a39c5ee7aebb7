// simtarget: a simulated target bootloader on a pseudo-terminal, a serial device,
// a CAN interface or as a USB HID device, optionally behind a simulated bus-bridge
// adapter, for tests, demos and for trying flashing scripts without hardware.
#include "BridgeLink.h"
#include "CanLink.h"
#include "CommandServer.h"
#include "EventLog.h"
#include "FdLink.h"
#include "FramingEngine.h"
#include "GadgetDevice.h"
#include "HidEngine.h"
#include "Options.h"
#include "PacedLink.h"
#include "StateStore.h"
#include "TargetModel.h"
#include "UhidDevice.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

using namespace simtarget;

namespace
{
std::atomic<bool> g_stop{false};
// Readable once SIGUSR1 came: the HID board unplugs itself.
int g_unplugFd = -1;

extern "C" void onStopSignal(int)
{
    g_stop.store(true);
}

extern "C" void onUnplugSignal(int)
{
    const uint64_t one = 1;
    ssize_t ignored = write(g_unplugFd, &one, sizeof(one));
    (void)ignored;
}

void installSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns at once so the stop flag is seen.
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    g_unplugFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    action.sa_handler = onUnplugSignal;
    sigaction(SIGUSR1, &action, nullptr);
}

// The board as a USB HID device, made through uhid or as a gadget on a USB device
// controller: one report per packet, no framing, the same engine either way.
std::unique_ptr<ReportLink> openHidDevice(const SimOptions &options, EventLog &log)
{
    HidBoardIdentity identity;
    identity.vendorId = options.usbVendorId;
    identity.productId = options.usbProductId;
    identity.manufacturer = options.usbManufacturer;
    identity.product = options.usbProduct;
    identity.serialNumber = options.usbSerial;
    identity.unplugAfter = options.unplugAfter;
    if (options.transport == SimOptions::Transport::Gadget)
    {
        GadgetSettings settings;
        static_cast<HidBoardIdentity &>(settings) = identity;
        return std::make_unique<GadgetDevice>(settings, log, g_stop, g_unplugFd);
    }
    UhidSettings settings;
    static_cast<HidBoardIdentity &>(settings) = identity;
    settings.readerCpu = options.readerCpu;
    return std::make_unique<UhidDevice>(settings, log, g_stop, g_unplugFd);
}

int serveHid(const SimOptions &options, TargetModel &model, EventLog &log)
{
    std::unique_ptr<ReportLink> device = openHidDevice(options, log);
    // Said once the device exists, so that a host started then finds it.
    std::printf("%s %04x:%04x %s\n", options.transport == SimOptions::Transport::Gadget ? "gadget" : "uhid",
                options.usbVendorId, options.usbProductId, options.usbSerial.c_str());
    std::fflush(stdout);
    HidEngine engine(*device, log, options.faults);
    CommandServer server(engine, model, log, options.faults);
    server.run(g_stop);
    log.event("stopped");
    return 0;
}

// Two simulators on one state directory would overwrite each other's flash.
orvo::UniqueFd lockStateDirectory(const std::string &directory)
{
    makeDirectories(directory);
    std::string path = directory + "/lock";
    orvo::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
    {
        throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    {
        throw std::runtime_error("state directory '" + directory + "' is in use by another simtarget");
    }
    return fd;
}

std::unique_ptr<ByteLink> openLink(const SimOptions &options, EventLog &log)
{
    switch (options.transport)
    {
        case SimOptions::Transport::Pty:
        {
            std::unique_ptr<PtyLink> pty = PtyLink::create(g_stop);
            std::printf("%s\n", pty->slavePath().c_str());
            std::fflush(stdout);
            log.event("listening pty=%s", pty->slavePath().c_str());
            return pty;
        }
        case SimOptions::Transport::Device:
        {
            // Said once the line is locked and set, so that a host started on it then finds it ready.
            std::unique_ptr<FdLink> device = openDeviceLink(options.devicePath, options.deviceSpeed, g_stop);
            log.event("listening device=%s", options.devicePath.c_str());
            return device;
        }
        case SimOptions::Transport::Can:
        {
            auto can = std::make_unique<CanLink>(options.canInterface, options.nodeId, g_stop);
            log.event("listening can=%s rx-id=0x%x tx-id=0x%x", can->interfaceName().c_str(), can->receiveId(),
                      can->transmitId());
            return can;
        }
        case SimOptions::Transport::None:
        case SimOptions::Transport::Uhid:
        case SimOptions::Transport::Gadget:
            break;
    }
    throw std::logic_error("no transport");
}

int serve(const SimOptions &options)
{
    installSignalHandlers();
    orvo::UniqueFd lock = lockStateDirectory(options.stateDirectory);
    EventLog log;
    if (!options.logFile.empty())
    {
        log.openFile(options.logFile);
    }
    if (options.verbose)
    {
        log.addStream(stderr);
    }
    TargetModel model(options.target, options.stateDirectory);
    if (options.transport == SimOptions::Transport::Uhid || options.transport == SimOptions::Transport::Gadget)
    {
        return serveHid(options, model, log);
    }
    std::unique_ptr<ByteLink> link = openLink(options, log);
    std::unique_ptr<PacedLink> paced;
    if (options.faults.baud != 0)
    {
        // Over a pseudo-terminal its own round trip is no part of the emulated line.
        const std::chrono::nanoseconds turnaround =
            options.transport == SimOptions::Transport::Pty ? measurePtyTurnaround() : std::chrono::nanoseconds(0);
        log.event("paced baud=%u turnaround-us=%lld", options.faults.baud,
                  static_cast<long long>(turnaround.count() / 1000));
        paced = std::make_unique<PacedLink>(*link, options.faults.baud, turnaround, !options.faults.noSpin);
    }
    ByteLink &wire = paced ? static_cast<ByteLink &>(*paced) : *link;
    // With an adapter the emulated line speed is that of the host's line to it.
    std::unique_ptr<BridgeLink> bridge;
    if (options.adapter.enabled)
    {
        bridge = std::make_unique<BridgeLink>(wire, log, options.adapter);
    }
    ByteLink &targetLink = bridge ? static_cast<ByteLink &>(*bridge) : wire;
    FramingEngine framing(targetLink, log, options.faults, options.target.pingVersion, options.target.pingOptions);
    CommandServer server(framing, model, log, options.faults);
    server.run(g_stop);
    log.event("stopped");
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    SimOptions options;
    try
    {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const std::invalid_argument &error)
    {
        std::fprintf(stderr, "simtarget: %s\nTry 'simtarget --help'.\n", error.what());
        return 2;
    }
    if (options.help)
    {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (options.version)
    {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    try
    {
        return serve(options);
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "simtarget: error: %s\n", error.what());
        return 1;
    }
}
