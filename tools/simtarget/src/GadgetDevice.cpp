#include "GadgetDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace simtarget
{
namespace
{
// How long an input report may wait for a host that reads none (no host has the
// node open, or it stopped reading) before the board gives up on it.
constexpr int kSendWaitMs = 5000;
// How long the function's node may take to show up after the bind.
constexpr auto kNodeWait = std::chrono::seconds(2);

std::string systemError(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// Writes `bytes` to a configfs or sysfs attribute in one write, as the kernel
// takes an attribute whole; the system's error number, or 0.
int writeAttribute(const std::string &path, const std::string &bytes)
{
    orvo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC));
    if (!fd.valid())
    {
        return errno;
    }
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0)
    {
        return errno;
    }
    return written == static_cast<ssize_t>(bytes.size()) ? 0 : EIO;
}

std::string readAttribute(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

// The first USB device controller sysfs lists (on a test machine the dummy one).
std::string firstController(const std::string &root)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(root.c_str()))
    {
        while (const dirent *entry = ::readdir(dir))
        {
            if (entry->d_name[0] != '.')
            {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    if (names.empty())
    {
        throw std::runtime_error("no USB device controller in " + root +
                                 " to attach the gadget to (on a test machine: modprobe dummy_hcd)");
    }
    std::sort(names.begin(), names.end());
    return names.front();
}
} // namespace

// The gadget's directories in configfs: made one by one, and removed in the
// reverse order (configfs removes a directory only once what is in it is gone),
// unbound first. The kernel makes the attribute files in them itself.
class GadgetTree
{
public:
    GadgetTree(const std::string &root, const std::string &name) : m_path(root + "/" + name)
    {
        struct stat info;
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        {
            throw std::runtime_error(root +
                                     " does not exist: USB gadgets need configfs mounted and libcomposite loaded");
        }
        makeDirectory("");
    }

    ~GadgetTree()
    {
        unbind();
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made)
        {
            // A link is removed with unlink, a directory with rmdir.
            if (::unlink(made->c_str()) != 0)
            {
                ::rmdir(made->c_str());
            }
        }
    }

    GadgetTree(const GadgetTree &) = delete;
    GadgetTree &operator=(const GadgetTree &) = delete;

    void makeDirectory(const std::string &relative)
    {
        const std::string path = join(relative);
        if (::mkdir(path.c_str(), 0755) != 0)
        {
            throw std::runtime_error(systemError("cannot make " + path, errno));
        }
        m_made.push_back(path);
    }

    void link(const std::string &target, const std::string &relative)
    {
        const std::string path = join(relative);
        if (::symlink(join(target).c_str(), path.c_str()) != 0)
        {
            throw std::runtime_error(systemError("cannot link " + path, errno));
        }
        m_made.push_back(path);
    }

    void set(const std::string &relative, const std::string &value)
    {
        const int error = writeAttribute(join(relative), value);
        if (error != 0)
        {
            throw std::runtime_error(systemError("cannot set " + join(relative), error));
        }
    }

    std::string get(const std::string &relative) const { return readAttribute(join(relative)); }

    void bind(const std::string &controller)
    {
        const int error = writeAttribute(join("UDC"), controller);
        if (error == EBUSY)
        {
            throw std::runtime_error("the USB device controller " + controller + " is in use by another gadget");
        }
        if (error != 0)
        {
            throw std::runtime_error(systemError("cannot bind the gadget to " + controller, error));
        }
        m_bound = true;
    }

    // Detaches the gadget from its controller: to the host, the device is unplugged.
    void unbind()
    {
        if (m_bound)
        {
            m_bound = false;
            writeAttribute(join("UDC"), "\n");
        }
    }

private:
    std::string join(const std::string &relative) const { return relative.empty() ? m_path : m_path + "/" + relative; }

    const std::string m_path;
    std::vector<std::string> m_made;
    bool m_bound = false;
};

namespace
{
const char kFunction[] = "functions/hid.board";
const char kConfig[] = "configs/c.1";

void describeGadget(GadgetTree &tree, const GadgetSettings &settings)
{
    tree.set("idVendor", hex4(settings.vendorId));
    tree.set("idProduct", hex4(settings.productId));
    tree.set("bcdUSB", "0x0200");
    tree.makeDirectory("strings/0x409");
    tree.set("strings/0x409/manufacturer", settings.manufacturer);
    tree.set("strings/0x409/product", settings.product);
    tree.set("strings/0x409/serialnumber", settings.serialNumber);

    tree.makeDirectory(kFunction);
    const std::string function = kFunction;
    tree.set(function + "/protocol", "0");
    tree.set(function + "/subclass", "0");
    tree.set(function + "/report_length", std::to_string(kHidReportSize));
    const std::vector<uint8_t> descriptor = hidReportDescriptor();
    tree.set(function + "/report_desc", std::string(descriptor.begin(), descriptor.end()));

    tree.makeDirectory(kConfig);
    const std::string config = kConfig;
    tree.set(config + "/MaxPower", "100");
    tree.makeDirectory(config + "/strings/0x409");
    tree.set(config + "/strings/0x409/configuration", "bootloader");
    tree.link(function, config + "/hid.board");
}

// The function's character device, from the major:minor configfs shows for it.
std::string functionNode(const GadgetTree &tree)
{
    const std::string number = tree.get(std::string(kFunction) + "/dev");
    const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
    for (;;)
    {
        std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
        std::string line;
        while (std::getline(uevent, line))
        {
            if (line.compare(0, 8, "DEVNAME=") == 0 && ::access(("/dev/" + line.substr(8)).c_str(), F_OK) == 0)
            {
                return "/dev/" + line.substr(8);
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("the gadget's HID function (device " + number + ") has no node in /dev");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace

GadgetDevice::GadgetDevice(const GadgetSettings &settings, EventLog &log, std::atomic<bool> &stop, int unplugFd)
    : m_settings(settings), m_log(log), m_stop(stop), m_unplugFd(unplugFd)
{
    const std::string controller = firstController(settings.controllerRoot);
    // The process id keeps two simulators' gadgets apart (the second then finds
    // the controller taken and says so).
    m_tree = std::make_unique<GadgetTree>(settings.gadgetRoot, "simtarget." + std::to_string(::getpid()));
    describeGadget(*m_tree, settings);
    m_tree->bind(controller);
    m_nodePath = functionNode(*m_tree);
    m_fd = orvo::UniqueFd(::open(m_nodePath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!m_fd.valid())
    {
        throw std::runtime_error(systemError("cannot open " + m_nodePath, errno));
    }
    m_log.event("listening gadget udc=%s node=%s vid=0x%04x pid=0x%04x serial=%s", controller.c_str(),
                m_nodePath.c_str(), settings.vendorId, settings.productId, settings.serialNumber.c_str());
}

GadgetDevice::~GadgetDevice()
{
    // Closed before the tree goes: the function is removed only once unused.
    m_fd.reset();
}

void GadgetDevice::unplug(const char *why)
{
    if (m_gone)
    {
        return;
    }
    m_gone = true;
    // The wall clock, so that a test can tell how long after it the host's run ended.
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    m_tree->unbind();
    m_log.event("unplugged by=%s at=%lld.%06ld", why, static_cast<long long>(at.tv_sec), at.tv_nsec / 1000);
    m_stop.store(true);
}

bool GadgetDevice::waitFor(short events, int timeoutMs)
{
    pollfd watched[2] = {{m_fd.get(), events, 0}, {m_unplugFd, POLLIN, 0}};
    const nfds_t count = m_unplugFd >= 0 ? 2 : 1;
    if (poll(watched, count, timeoutMs) <= 0)
    {
        return false;
    }
    if (count == 2 && (watched[1].revents & POLLIN) != 0)
    {
        unplug("signal");
        return false;
    }
    return (watched[0].revents & events) != 0;
}

bool GadgetDevice::nextReport(std::vector<uint8_t> &report, int timeoutMs)
{
    if (m_gone || !waitFor(POLLIN, timeoutMs))
    {
        return false;
    }
    uint8_t bytes[64];
    // The function hands over one output report per read.
    const ssize_t got = ::read(m_fd.get(), bytes, sizeof(bytes));
    if (got <= 0)
    {
        return false;
    }
    report.assign(bytes, bytes + got);
    if (m_settings.unplugAfter != 0 && ++m_outputCount == m_settings.unplugAfter)
    {
        unplug("count");
    }
    return true;
}

bool GadgetDevice::sendReport(const std::vector<uint8_t> &report)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (!m_gone)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(POLLOUT, static_cast<int>(left.count())))
        {
            return false;
        }
        const ssize_t written = ::write(m_fd.get(), report.data(), report.size());
        if (written == static_cast<ssize_t>(report.size()))
        {
            return true;
        }
        // Another report's transfer is still pending: wait for the host to poll again.
        if (written >= 0 || (errno != EAGAIN && errno != EINTR))
        {
            return false;
        }
    }
    return false;
}
} // namespace simtarget
