#include "UhidDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sched.h>
#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace simtarget
{
namespace
{
// The polling interval of a full-speed interrupt endpoint.
constexpr std::chrono::microseconds kInputInterval(1000);
// More reports than a 64 KiB write holds: the engine may fall behind a whole phase.
constexpr size_t kQueuedReports = 4096;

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
      m_fd(::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK)), m_reports(kQueuedReports),
      m_arrived(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_arrived.valid())
    {
        throw std::runtime_error(std::string("cannot make an event counter: ") + std::strerror(errno));
    }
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
    setAsideReaderCpu();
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
    // The wall clock, so that a test can tell how long after it the host's run ended.
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    writeEvent(m_fd.get(), event);
    m_log.event("unplugged by=%s at=%lld.%06ld", why, static_cast<long long>(at.tv_sec), at.tv_nsec / 1000);
    m_stop.store(true);
    wakeEngine();
}

void UhidDevice::setAsideReaderCpu()
{
    const int cpu = m_settings.readerCpu;
    if (cpu < 0)
    {
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || !CPU_ISSET(cpu, &allowed))
    {
        throw std::runtime_error("processor " + std::to_string(cpu) + " is not one simtarget may run on");
    }
    CPU_CLR(cpu, &allowed);
    if (CPU_COUNT(&allowed) > 0)
    {
        sched_setaffinity(0, sizeof(allowed), &allowed);
    }
}

void UhidDevice::readLoop()
{
    if (m_settings.readerCpu >= 0)
    {
        cpu_set_t own;
        CPU_ZERO(&own);
        CPU_SET(m_settings.readerCpu, &own);
        const int refused = pthread_setaffinity_np(pthread_self(), sizeof(own), &own);
        m_log.event("uhid-reader cpu=%d%s", m_settings.readerCpu, refused == 0 ? "" : " refused");
    }
    // A host writes reports as fast as it can and uhid drops what it cannot queue:
    // this thread must win against it whenever both want the processor.
    sched_param priority;
    std::memset(&priority, 0, sizeof(priority));
    priority.sched_priority = 10;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    m_log.event("uhid-reader realtime=%s", refused == 0 ? "yes" : std::strerror(refused));

    pollfd watched[2] = {{m_fd.get(), POLLIN, 0}, {m_unplugFd, POLLIN, 0}};
    const nfds_t count = m_unplugFd >= 0 ? 2 : 1;
    while (!m_quit.load() && !m_gone.load())
    {
        // It blocks between reports: on the host's processor, looking on would only
        // keep the host from writing.
        if (poll(watched, count, 100) <= 0)
        {
            continue;
        }
        if (count == 2 && (watched[1].revents & POLLIN) != 0)
        {
            unplug("signal");
            return;
        }
        if (takeEvents() < 0)
        {
            return;
        }
    }
}

int UhidDevice::takeEvents()
{
    uhid_event event;
    int taken = 0;
    int outputs = 0;
    while (::read(m_fd.get(), &event, sizeof(event)) > 0)
    {
        ++taken;
        if (event.type != UHID_OUTPUT)
        {
            continue;
        }
        const size_t size = std::min<size_t>(event.u.output.size, UHID_DATA_MAX);
        const uint8_t *data = event.u.output.data;
        if (!m_reports.put(data, size))
        {
            // Lost here as uhid would lose it; said, so that a test fails on it.
            m_log.event("report-dropped queue=full");
        }
        ++outputs;
        if (m_settings.unplugAfter != 0 && ++m_outputCount == m_settings.unplugAfter)
        {
            unplug("count");
            return -1;
        }
    }
    // One wake-up for all the reports read, not a system call for each.
    if (outputs > 0)
    {
        wakeEngine();
    }
    return taken;
}

void UhidDevice::wakeEngine()
{
    const uint64_t one = 1;
    ssize_t ignored = ::write(m_arrived.get(), &one, sizeof(one));
    (void)ignored;
}

bool UhidDevice::nextReport(std::vector<uint8_t> &report, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (m_gone.load())
        {
            return false;
        }
        if (m_reports.take(report))
        {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        // The counter is cleared before the ring is looked at again: a report put in
        // after that look sets it anew.
        pollfd arrived = {m_arrived.get(), POLLIN, 0};
        if (poll(&arrived, 1, static_cast<int>(left.count()) + 1) > 0)
        {
            uint64_t count;
            ssize_t ignored = ::read(m_arrived.get(), &count, sizeof(count));
            (void)ignored;
        }
    }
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
