// Where boards come and go for navrix-flash --watch: the kernel's device events
// (the uevent netlink socket, which needs no udevd) checked against sysfs, a
// bounded poll of sysfs where the socket is not to be had, and a bounded poll of
// device patterns. Each source says what appeared, went away or changed since it
// was last asked; the first time, every board present appears.
#ifndef NAVRIX_FLASH_BOARDEVENTS_H
#define NAVRIX_FLASH_BOARDEVENTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orvo/UniqueFd.h"

namespace navrixflash
{
// A device a board may be behind, as sysfs describes it.
struct BoardNode
{
    std::string node; // "/dev/ttyUSB0", "/dev/hidraw3", or the path a pattern matched
    bool hid = false;
    bool usb = false;
    std::string vendorProduct; // "0403:6001" when usb
    std::string serialNumber;

    bool operator==(const BoardNode &other) const;
    bool operator!=(const BoardNode &other) const { return !(*this == other); }
};

struct DeviceEvent
{
    enum Kind
    {
        Added,
        Removed,
        // Still there, with another identity in sysfs: no new plug-in.
        Changed,
    };
    Kind kind;
    BoardNode board;
};

class BoardEvents
{
public:
    virtual ~BoardEvents() {}
    // A descriptor that is readable when events wait, or -1.
    virtual int fd() const { return -1; }
    // The longest the caller may wait before asking again, in milliseconds; -1 when
    // only fd() can bring news.
    virtual int waitMs() const = 0;
    // What happened since the last call; `nowMs` is the caller's monotonic clock.
    virtual std::vector<DeviceEvent> take(uint64_t nowMs) = 0;
};

// One kernel uevent message, as far as a watch needs it.
struct Uevent
{
    std::string action; // "add", "remove", "change", ...
    std::string devPath;
    std::string subsystem;
    std::string devName; // "ttyUSB0"; empty when the device has no node
};

// Reads a kernel uevent datagram ("ACTION@DEVPATH\0KEY=VALUE\0..."); false for a
// message that is none (udevd's own, cut short, or without ACTION and DEVPATH).
bool parseUevent(const char *bytes, size_t count, Uevent &event);

// The kernel's uevent socket, bound to its broadcasts; invalid when the kernel or
// the sandbox gives none.
orvo::UniqueFd openUeventSocket();

// How long a node may show no USB identity in sysfs before it is taken as a port
// that has none: a USB adapter's tty can show up before the attributes of its USB
// device are readable.
const uint64_t kSettleMs = 2000;
// A sysfs poll looks this often where there is no uevent socket.
const int kSysfsPollMs = 250;
// While a node waits for its attributes, the tree is looked at this often.
const int kPendingPollMs = 100;
// Device patterns are looked at this often.
const int kPatternPollMs = 100;

// The serial ports and HID devices of a sysfs tree, as boards, by node; the other
// half of both sysfs sources, shared so that they settle nodes alike.
class SysfsBoards
{
public:
    explicit SysfsBoards(const std::string &sysfsRoot) : m_root(sysfsRoot) {}
    // Compares the tree with what was reported; `gone` are nodes a remove message
    // named, which stay away while the tree still shows them (and leave `gone`
    // once it does not).
    std::vector<DeviceEvent> rescan(uint64_t nowMs, std::set<std::string> &gone);
    // Reports a node as removed at once, as a remove message says.
    bool remove(const std::string &node, DeviceEvent &event);
    bool settling() const { return !m_pending.empty(); }

private:
    std::string m_root;
    std::map<std::string, BoardNode> m_known;
    // Seen without a USB identity, since when.
    std::map<std::string, uint64_t> m_pending;
};

// Kernel uevents read from `socket` (a datagram socket: the kernel's, or a test's
// socket pair), each checked against the tree under `sysfsRoot`.
class UeventSource : public BoardEvents
{
public:
    UeventSource(orvo::UniqueFd socket, const std::string &sysfsRoot);
    int fd() const override { return m_socket.get(); }
    int waitMs() const override { return m_tree.settling() ? kPendingPollMs : -1; }
    std::vector<DeviceEvent> take(uint64_t nowMs) override;

private:
    orvo::UniqueFd m_socket;
    SysfsBoards m_tree;
    std::set<std::string> m_gone;
};

class SysfsPollSource : public BoardEvents
{
public:
    explicit SysfsPollSource(const std::string &sysfsRoot) : m_tree(sysfsRoot) {}
    int waitMs() const override { return m_tree.settling() ? kPendingPollMs : kSysfsPollMs; }
    std::vector<DeviceEvent> take(uint64_t nowMs) override { return m_tree.rescan(nowMs, m_none); }

private:
    SysfsBoards m_tree;
    std::set<std::string> m_none;
};

// The paths that glob patterns match and that lead to something (a link whose
// target is gone counts as gone); each one's USB identity looked up under
// `sysfsRoot` as --list finds it.
class PatternPollSource : public BoardEvents
{
public:
    PatternPollSource(const std::vector<std::string> &patterns, const std::string &sysfsRoot);
    int waitMs() const override { return kPatternPollMs; }
    std::vector<DeviceEvent> take(uint64_t nowMs) override;

private:
    std::vector<std::string> m_patterns;
    std::string m_root;
    std::map<std::string, BoardNode> m_known;
};

// Several sources as one: the shortest wait, the events of each in turn.
class CombinedEvents : public BoardEvents
{
public:
    explicit CombinedEvents(std::vector<std::unique_ptr<BoardEvents>> sources) : m_sources(std::move(sources)) {}
    std::vector<int> fds() const;
    int waitMs() const override;
    std::vector<DeviceEvent> take(uint64_t nowMs) override;

private:
    std::vector<std::unique_ptr<BoardEvents>> m_sources;
};
} // namespace navrixflash

#endif
