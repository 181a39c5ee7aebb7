/*
 * Turns kernel uevents, sysfs scans and glob matches into lists of boards added, removed or
 * changed. The socket source and the plain sysfs poll both end in SysfsBoards::rescan, which
 * compares the tree with the map of what was already reported; messages only bring removals
 * forward and decide which nodes are held back, while additions come from the tree.
 * PatternPollSource keeps such a map of its own, by path. CombinedEvents asks its sources in turn
 * and joins what they say. As the maps start empty, a first call finds every board new, save those
 * still waiting for a USB identity.
 */
#include "BoardEvents.h"

#include <glob.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PortList.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// The kernel's own broadcast group; udevd's re-sent messages go to another.
const unsigned kKernelGroup = 1;
// Larger than any uevent the kernel sends (its buffer is 2 KiB of variables).
const size_t kMessageBytes = 8192;

// Without USB the ids and the serial number stay empty, and the usb flag left false is what makes
// rescan wait before reporting the port.
BoardNode serialBoard(const SerialPortInfo &port)
{
    BoardNode board;
    board.node = port.device;
    board.usb = port.usb;
    if (port.usb)
    {
        board.vendorProduct = port.vendorId + ":" + port.productId;
        board.serialNumber = port.serialNumber;
    }
    return board;
}

BoardNode hidBoard(const hidraw_device_info &device)
{
    BoardNode board;
    board.node = device.node;
    board.hid = true;
    // The ids of a HID device are its own whatever its bus, and -u picks by them.
    board.usb = true;
    // Padded to four lower-case digits, so a vendor id of 0x403 is written 0403.
    board.vendorProduct = format_string("%04x:%04x", device.vendor_id, device.product_id);
    board.serialNumber = device.serial_number;
    return board;
}

std::map<std::string, BoardNode> boardsInTree(const std::string &root)
{
    std::map<std::string, BoardNode> boards;
    const PortListing listing = listPorts(root, false);
    for (const SerialPortInfo &port : listing.serial)
    {
        boards[port.device] = serialBoard(port);
    }
    for (const hidraw_device_info &device : listing.hid)
    {
        boards[device.node] = hidBoard(device);
    }
    return boards;
}

// stat follows links, so a link whose target is gone fails here, where lstat would succeed.
bool leadsSomewhere(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}
} // namespace

// Takes in every field, since rescan reports a known node as Changed as soon as one of them
// differs.
bool BoardNode::operator==(const BoardNode &other) const
{
    return node == other.node && hid == other.hid && usb == other.usb && vendorProduct == other.vendorProduct &&
           serialNumber == other.serialNumber;
}

bool parseUevent(const char *bytes, size_t count, Uevent &event)
{
    // Cleared first, so that a reused event keeps nothing of an earlier message, even when false
    // is returned.
    event = Uevent();
    // The header, "ACTION@DEVPATH", ends at the first NUL; a message without one was cut.
    const char *end = bytes + count;
    const char *headerEnd = static_cast<const char *>(std::memchr(bytes, '\0', count));
    // The @ is looked for in the header alone. A message of udevd's starts with "libudev" and a
    // NUL, so it fails here.
    if (headerEnd == nullptr || std::memchr(bytes, '@', static_cast<size_t>(headerEnd - bytes)) == nullptr)
    {
        return false;
    }
    // Fields are bounded by the count, not by a NUL: a last one without its NUL runs to the end.
    // For "add@/devices/x" the NUL is at 14 and the first field starts at 15.
    for (const char *at = headerEnd + 1; at < end;)
    {
        const char *stop = static_cast<const char *>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
        const std::string field(at, stop == nullptr ? end : stop);
        at = stop == nullptr ? end : stop + 1;
        const size_t equals = field.find('=');
        if (equals == std::string::npos)
        {
            continue;
        }
        // Split at the first equals sign, so a value may hold more of them.
        const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
        if (key == "ACTION")
        {
            event.action = value;
        }
        else if (key == "DEVPATH")
        {
            event.devPath = value;
        }
        else if (key == "SUBSYSTEM")
        {
            event.subsystem = value;
        }
        else if (key == "DEVNAME")
        {
            event.devName = value;
        }
    }
    // A DEVNAME that climbs out of /dev names no node of ours.
    if (event.devName.find("..") != std::string::npos)
    {
        event.devName.clear();
    }
    return !event.action.empty() && !event.devPath.empty();
}

// The result is invalid whether the socket or the bind failed, so a caller has one test to make.
UniqueFd openUeventSocket()
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!socket.valid())
    {
        return socket;
    }
    // The zeroed address leaves the port id 0, for which the kernel picks a free one.
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
    {
        // An unbound socket would be valid but hear no broadcasts, so it is closed.
        socket.reset();
    }
    return socket;
}

// The order matters: nodes held back leave `present` first, so that the later steps treat them as
// absent; then come removals, then changes and additions.
std::vector<DeviceEvent> SysfsBoards::rescan(uint64_t nowMs, std::set<std::string> &gone)
{
    std::vector<DeviceEvent> events;
    std::map<std::string, BoardNode> present = boardsInTree(m_root);
    for (auto node = gone.begin(); node != gone.end();)
    {
        // A node the tree no longer shows needs holding back no more.
        node = present.erase(*node) == 0 ? gone.erase(node) : std::next(node);
    }
    for (auto known = m_known.begin(); known != m_known.end();)
    {
        if (present.count(known->first) == 0)
        {
            // The event copies the board as last reported, since the tree no longer describes it;
            // the copy must come before the erase.
            events.push_back({DeviceEvent::Removed, known->second});
            known = m_known.erase(known);
        }
        else
        {
            ++known;
        }
    }
    for (auto pending = m_pending.begin(); pending != m_pending.end();)
    {
        // A node that went before it settled was never reported, so it leaves without an event,
        // and its wait starts anew if it returns.
        pending = present.count(pending->first) == 0 ? m_pending.erase(pending) : std::next(pending);
    }
    for (const auto &entry : present)
    {
        const BoardNode &board = entry.second;
        const auto known = m_known.find(entry.first);
        if (known != m_known.end())
        {
            if (known->second != board)
            {
                known->second = board;
                events.push_back({DeviceEvent::Changed, board});
            }
            continue;
        }
        // emplace keeps the time of the first sighting. A port without USB first seen at 1000
        // still waits at 2900 and is added at 3000; once it shows a USB identity it is added at
        // once. The clock must not run backwards, as the unsigned difference would wrap and end
        // the wait early.
        const auto pending = m_pending.emplace(entry.first, nowMs).first;
        if (board.usb || nowMs - pending->second >= kSettleMs)
        {
            m_pending.erase(pending);
            m_known[entry.first] = board;
            events.push_back({DeviceEvent::Added, board});
        }
    }
    return events;
}

// False means the node was never reported, perhaps because it was still settling; `event` is then
// left as it was.
bool SysfsBoards::remove(const std::string &node, DeviceEvent &event)
{
    m_pending.erase(node);
    const auto known = m_known.find(node);
    if (known == m_known.end())
    {
        return false;
    }
    event = {DeviceEvent::Removed, known->second};
    m_known.erase(known);
    return true;
}

UeventSource::UeventSource(UniqueFd socket, const std::string &sysfsRoot)
    : m_socket(std::move(socket)), m_tree(sysfsRoot)
{
}

// Empties the socket before the one rescan. A known board unplugged and plugged in again between
// two calls gives Removed from its message and Added from the rescan, though the tree alone would
// look unchanged.
std::vector<DeviceEvent> UeventSource::take(uint64_t nowMs)
{
    std::vector<DeviceEvent> events;
    char buffer[kMessageBytes];
    for (;;)
    {
        // MSG_DONTWAIT keeps the loop from hanging on a socket that was not opened non-blocking.
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            // Drained; or the kernel dropped messages (ENOBUFS), which the rescan makes good.
            break;
        }
        Uevent message;
        if (!parseUevent(buffer, static_cast<size_t>(got), message) || message.devName.empty() ||
            (message.subsystem != "tty" && message.subsystem != "hidraw"))
        {
            continue;
        }
        const std::string node = "/dev/" + message.devName;
        if (message.action == "remove")
        {
            // The kernel sends it while the device's sysfs entry still stands.
            m_gone.insert(node);
            DeviceEvent removed;
            if (m_tree.remove(node, removed))
            {
                events.push_back(removed);
            }
        }
        else if (message.action == "add")
        {
            // The node is back, so the rescan may report it again.
            m_gone.erase(node);
        }
    }
    // Done even when no message came: it supplies the first listing and ends the wait of settling
    // nodes.
    const std::vector<DeviceEvent> scanned = m_tree.rescan(nowMs, m_gone);
    events.insert(events.end(), scanned.begin(), scanned.end());
    return events;
}

PatternPollSource::PatternPollSource(const std::vector<std::string> &patterns, const std::string &sysfsRoot)
    : m_patterns(patterns), m_root(sysfsRoot)
{
}

// The clock is not needed, as nothing settles here: a new path is added at once, with or without a
// USB identity.
std::vector<DeviceEvent> PatternPollSource::take(uint64_t)
{
    // A set, so a path that two patterns match counts once.
    std::set<std::string> present;
    for (const std::string &pattern : m_patterns)
    {
        glob_t found;
        // Zeroed so that globfree has a sound structure to work on when glob fails or matches
        // nothing.
        std::memset(&found, 0, sizeof(found));
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
        {
            for (size_t i = 0; i < found.gl_pathc; ++i)
            {
                if (leadsSomewhere(found.gl_pathv[i]))
                {
                    present.insert(found.gl_pathv[i]);
                }
            }
        }
        ::globfree(&found);
    }
    std::vector<DeviceEvent> events;
    for (auto known = m_known.begin(); known != m_known.end();)
    {
        if (present.count(known->first) == 0)
        {
            events.push_back({DeviceEvent::Removed, known->second});
            known = m_known.erase(known);
        }
        else
        {
            ++known;
        }
    }
    for (const std::string &path : present)
    {
        // The identity of a known path is not looked up again, so this source gives no Changed
        // events.
        if (m_known.count(path) != 0)
        {
            continue;
        }
        BoardNode board;
        board.node = path;
        board.usb = findUsbIdentity(m_root, path, board.vendorProduct, board.serialNumber);
        m_known[path] = board;
        events.push_back({DeviceEvent::Added, board});
    }
    return events;
}

// Sources without a descriptor are left out, so the list may be empty; fd() itself keeps its
// default of -1 here.
std::vector<int> CombinedEvents::fds() const
{
    std::vector<int> fds;
    for (const std::unique_ptr<BoardEvents> &source : m_sources)
    {
        if (source->fd() >= 0)
        {
            fds.push_back(source->fd());
        }
    }
    return fds;
}

int CombinedEvents::waitMs() const
{
    int wait = -1;
    for (const std::unique_ptr<BoardEvents> &source : m_sources)
    {
        const int own = source->waitMs();
        // -1 means no limit and must not win as the smallest: waits of -1, 250 and 100 give 100.
        if (own >= 0 && (wait < 0 || own < wait))
        {
            wait = own;
        }
    }
    return wait;
}

// Events are not merged: a node that two sources report appears twice.
std::vector<DeviceEvent> CombinedEvents::take(uint64_t nowMs)
{
    std::vector<DeviceEvent> events;
    for (const std::unique_ptr<BoardEvents> &source : m_sources)
    {
        const std::vector<DeviceEvent> own = source->take(nowMs);
        events.insert(events.end(), own.begin(), own.end());
    }
    return events;
}
} // namespace navrixflash
