#include "UhidDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <algorithm>
#include <stdexcept>
#include <unistd.h>

namespace simtarget
{
namespace
{
// The polling interval of a full-speed interrupt endpoint.
constexpr std::chrono::microseconds kInputInterval(1000);
// How long the reader keeps looking for reports after the last one came.
// On one processor looking on would only keep the host from writing.
constexpr std::chrono::milliseconds kSpinWhileQuiet(20);

bool writeEvent(int fd, const uhid_event &event)
{
    ssize_t written;
    do
    {
        written = ::write(fd, &event, sizeof(event));
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof(event));
}

void copyString(char *into, size_t size, const std::string &text)
{
    std::strncpy(into, text.c_str(), size - 1);
    into[size - 1] = '\0';
}
} // namespace

UhidDevice::UhidDevice(const UhidSettings &settings, EventLog &log, std::atomic<bool> &stop, int unplugFd)
    : m_settings(settings), m_log(log), m_stop(stop), m_unplugFd(unplugFd),
      m_fd(::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK))
{
    if (!m_fd.valid())
    {
        throw std::runtime_error(std::string("cannot open /dev/uhid: ") + std::strerror(errno));
    }
    uhid_event event;
    std::memset(&event, 0, sizeof(event));
    event.type = UHID_CREATE2;
    // As the kernel names a USB HID device: manufacturer and product.
    copyString(reinterpret_cast<char *>(event.u.create2.name), sizeof(event.u.create2.name),
               settings.manufacturer.empty() ? settings.product : settings.manufacturer + " " + settings.product);
    copyString(reinterpret_cast<char *>(event.u.create2.phys), sizeof(event.u.create2.phys), "simtarget");
    copyString(reinterpret_cast<char *>(event.u.create2.uniq), sizeof(event.u.create2.uniq), settings.serialNumber);
    const std::vector<uint8_t> descriptor = hidReportDescriptor();
    std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
    event.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = settings.vendorId;
    event.u.create2.product = settings.productId;
    if (!writeEvent(m_fd.get(), event))
    {
        throw std::runtime_error(std::string("cannot create the uhid device: ") + std::strerror(errno));
    }
    m_log.event("listening uhid vid=0x%04x pid=0x%04x serial=%s", settings.vendorId, settings.productId,
                settings.serialNumber.c_str());
    m_reader = std::thread([this] { readLoop(); });
}

UhidDevice::~UhidDevice()
{
    m_quit.store(true);
    if (m_reader.joinable())
    {
        m_reader.join();
    }
    unplug("exit");
}

void UhidDevice::unplug(const char *why)
{
    if (m_gone.exchange(true))
    {
        return;
    }
    uhid_event event;
    std::memset(&event, 0, sizeof(event));
    event.type = UHID_DESTROY;
    writeEvent(m_fd.get(), event);
    m_log.event("unplugged by=%s", why);
    m_stop.store(true);
    m_arrived.notify_all();
}

void UhidDevice::readLoop()
{
    // A host writes reports as fast as it can and uhid drops what it cannot queue:
    // this thread must win against it whenever both want the processor.
    sched_param priority;
    std::memset(&priority, 0, sizeof(priority));
    priority.sched_priority = 10;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    m_log.event("uhid-reader realtime=%s", refused == 0 ? "yes" : std::strerror(refused));
    m_spins = sysconf(_SC_NPROCESSORS_ONLN) > 1;

    pollfd watched[2] = {{m_fd.get(), POLLIN, 0}, {m_unplugFd, POLLIN, 0}};
    const nfds_t count = m_unplugFd >= 0 ? 2 : 1;
    while (!m_quit.load() && !m_gone.load())
    {
        // While reports keep coming they are read back to back, one system call
        // each, and the thread keeps looking for a while after the last: waking
        // from poll on another processor can take longer than a host needs to fill
        // uhid's queue. It polls only once the device has been quiet that long.
        const auto quietUntil = std::chrono::steady_clock::now() + (m_spins ? kSpinWhileQuiet : std::chrono::milliseconds(0));
        bool took = false;
        do
        {
            const int taken = takeEvents();
            if (taken < 0)
            {
                return;
            }
            if (taken > 0)
            {
                took = true;
                break;
            }
        } while (!m_quit.load() && std::chrono::steady_clock::now() < quietUntil);
        if (took)
        {
            continue;
        }
        if (poll(watched, count, 100) <= 0)
        {
            continue;
        }
        if (count == 2 && (watched[1].revents & POLLIN) != 0)
        {
            unplug("signal");
            return;
        }
    }
}

int UhidDevice::takeEvents()
{
    uhid_event event;
    int taken = 0;
    while (::read(m_fd.get(), &event, sizeof(event)) > 0)
    {
        ++taken;
        if (event.type != UHID_OUTPUT)
        {
            continue;
        }
        const size_t size = std::min<size_t>(event.u.output.size, UHID_DATA_MAX);
        const uint8_t *data = event.u.output.data;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(data, data + size);
        }
        m_arrived.notify_one();
        if (m_settings.unplugAfter != 0 && ++m_outputCount == m_settings.unplugAfter)
        {
            unplug("count");
            return -1;
        }
    }
    return taken;
}

bool UhidDevice::nextReport(std::vector<uint8_t> &report, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return !m_reports.empty() || m_gone.load(); });
    if (m_reports.empty() || m_gone.load())
    {
        return false;
    }
    report = std::move(m_reports.front());
    m_reports.pop_front();
    return true;
}

bool UhidDevice::sendReport(const std::vector<uint8_t> &report)
{
    if (m_gone.load())
    {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextInput)
    {
        std::this_thread::sleep_until(m_nextInput);
    }
    m_nextInput = std::max(now, m_nextInput) + kInputInterval;
    uhid_event event;
    std::memset(&event, 0, sizeof(event));
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<uint16_t>(std::min<size_t>(report.size(), UHID_DATA_MAX));
    std::memcpy(event.u.input2.data, report.data(), event.u.input2.size);
    return writeEvent(m_fd.get(), event);
}
} // namespace simtarget
