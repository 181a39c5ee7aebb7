// The sources of a watch's board events: kernel uevents (from a socket pair playing
// the kernel's socket) checked against a sysfs tree of the test's own, a poll of
// that tree, and a poll of device patterns over links in a temporary folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BoardEvents.h"
#include "Process.h"
#include "TempDir.h"
#include "orvo/serial.h"

using namespace navrixflash;

namespace
{
// Stands in for sysfs in a temporary folder. The root goes to the serial library through a free
// function rather than an object, so keep one Tree alive at a time and build it before the source
// that reads it.
class Tree
{
public:
    Tree() : m_root(m_dir.file("sys"))
    {
        ::mkdir(m_root.c_str(), 0755);
        serial_set_sysfs_root(m_root);
    }
    ~Tree() { serial_set_sysfs_root(""); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const std::string &root() const { return m_root; }

    // A USB serial adapter's tty; `ids` empty for one whose USB attributes are not
    // readable yet.
    void usbTty(const std::string &name, const std::string &ids, const std::string &serial)
    {
        // For ttyUSB0 the USB device is devices/pci0000:00/usb1/ttyUSB0, its interface is
        // ttyUSB0:1.0 below that, and the tty sits under the interface. The ids belong to the
        // device, one level above the interface, so a reader has to climb from the tty's device
        // link to find them.
        const std::string usb = usbDevice(name);
        if (!ids.empty())
        {
            usbIds(name, ids, serial);
        }
        const std::string interface = usb + "/" + name + ":1.0";
        link(interface + "/tty/" + name + "/device", interface);
        link("class/tty/" + name, interface + "/tty/" + name);
    }
    void usbIds(const std::string &name, const std::string &ids, const std::string &serial)
    {
        // The ids are cut by position: "0403:6001" gives "0403" from offset 0 and "6001" from
        // offset 5, past the colon. Calling this again overwrites the files, which is how a test
        // changes the serial number of a board already plugged in.
        file(usbDevice(name) + "/idVendor", ids.substr(0, 4) + "\n");
        file(usbDevice(name) + "/idProduct", ids.substr(5, 4) + "\n");
        file(usbDevice(name) + "/serial", serial + "\n");
    }
    // Takes away the class link alone. The device's folders and id files stay, so a later usbTty
    // of the same name only has to link it anew.
    void removeTty(const std::string &name) { EXPECT_EQ(0, ::unlink((m_root + "/class/tty/" + name).c_str())); }

    void file(const std::string &relative, const std::string &content)
    {
        makeDirs(relative);
        testsupport::writeFile(m_root + "/" + relative, content);
    }

private:
    static std::string usbDevice(const std::string &name) { return "devices/pci0000:00/usb1/" + name; }

    void link(const std::string &relative, const std::string &target)
    {
        makeDirs(relative);
        // makeDirs makes the folders above the last component only, so the added "/x" is what gets
        // the target itself created. Without it the link would dangle.
        makeDirs(target + "/x");
        // A board plugged in again gets its links anew.
        ::unlink((m_root + "/" + relative).c_str());
        EXPECT_EQ(0, ::symlink((m_root + "/" + target).c_str(), (m_root + "/" + relative).c_str())) << relative;
    }
    void makeDirs(const std::string &relative)
    {
        const std::string path = m_root + "/" + relative;
        // The search starts behind the root and its slash, as the root exists already. For
        // "class/tty/ttyUSB0" it makes class, then class/tty, and leaves the last name to the
        // caller. A folder that is there already makes mkdir fail, which does no harm.
        for (size_t at = path.find('/', m_root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        {
            ::mkdir(path.substr(0, at).c_str(), 0755);
        }
    }

    // Must stay declared before m_root, whose initializer asks it for a path.
    testsupport::TempDir m_dir;
    std::string m_root;
};

// A kernel uevent datagram: the header and its variables, each ended by a NUL.
std::string uevent(const std::string &action, const std::string &name, const std::string &subsystem = "tty")
{
    const std::string path = "/devices/pci0000:00/usb1/" + name + "/" + name + ":1.0/tty/" + name;
    const std::vector<std::string> fields = {action + "@" + path, "ACTION=" + action, "DEVPATH=" + path,
                                             "SUBSYSTEM=" + subsystem, "MAJOR=188", "MINOR=0", "DEVNAME=" + name,
                                             "SEQNUM=4711"};
    std::string message;
    for (const std::string &field : fields)
    {
        // The NUL is appended as a string of length one, because appending the literal "\0" would
        // stop at the NUL and add nothing.
        message += field + std::string(1, '\0');
    }
    return message;
}

// The kernel's side of a uevent socket.
class FakeKernel
{
public:
    FakeKernel()
    {
        int ends[2];
        // Datagram sockets keep message boundaries, so each send arrives as one whole message, as
        // on the kernel's socket. A stream pair could run two uevents together.
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends));
        m_kernel.reset(ends[0]);
        m_watcher.reset(ends[1]);
    }
    // Moves the descriptor out to the source, which owns it from then on; call this once for each
    // FakeKernel.
    orvo::UniqueFd watcherEnd() { return std::move(m_watcher); }
    void send(const std::string &message) { EXPECT_EQ(ssize_t(message.size()), ::send(m_kernel.get(), message.data(), message.size(), 0)); }

private:
    orvo::UniqueFd m_kernel;
    orvo::UniqueFd m_watcher;
};

// Turns events into one comparable string, in the order they came. The kinds array is indexed by
// the event's kind, so its words must follow the order of that enum. A board without ids or serial
// number leaves two blanks before the semicolon, as in "added /dev/ttyUSB3  ;".
std::string describe(const std::vector<DeviceEvent> &events)
{
    static const char *const kinds[] = {"added", "removed", "changed"};
    std::string text;
    for (const DeviceEvent &event : events)
    {
        text += std::string(kinds[event.kind]) + " " + event.board.node + " " + event.board.vendorProduct + " " +
                event.board.serialNumber + (event.board.hid ? " hid" : "") + ";";
    }
    return text;
}

// One Uevent object goes through all the calls, so the expectations also show that a field from an
// earlier message does not linger: devName is "ttyUSB0" before the climbing name is parsed and
// empty after it.
TEST(Uevent, ReadsTheKernelsMessagesAndRefusesWhatIsNone)
{
    Uevent event;
    const std::string add = uevent("add", "ttyUSB0");
    ASSERT_TRUE(parseUevent(add.data(), add.size(), event));
    EXPECT_EQ("add", event.action);
    EXPECT_EQ("tty", event.subsystem);
    EXPECT_EQ("ttyUSB0", event.devName);
    EXPECT_EQ("/devices/pci0000:00/usb1/ttyUSB0/ttyUSB0:1.0/tty/ttyUSB0", event.devPath);

    // A last variable without its NUL still counts: the datagram's length ends it.
    const std::string unended = add.substr(0, add.size() - 1);
    ASSERT_TRUE(parseUevent(unended.data(), unended.size(), event));
    EXPECT_EQ("ttyUSB0", event.devName);

    // The length is given because a string built from the bare literal would end at the first NUL.
    // The four parts take 7, 11, 11 and 22 bytes with their NULs, 51 together. The message as a
    // whole is still accepted; just the name is dropped.
    const std::string climbing = std::string("add@/x\0ACTION=add\0DEVPATH=/x\0DEVNAME=../etc/passwd\0", 51);
    ASSERT_TRUE(parseUevent(climbing.data(), climbing.size(), event));
    EXPECT_EQ("", event.devName) << "a node name that leaves /dev names nothing";

    const struct
    {
        const char *why;
        std::string bytes;
    } refused[] = {
        {"udevd's own form", std::string("libudev\0\xfe\xed\xca\xfe", 12)},
        {"a header cut before its NUL", std::string("add@/devices/pci0000:00/usb1")},
        {"no header at all", std::string("ACTION=add\0DEVPATH=/x\0", 22)},
        {"no ACTION", std::string("add@/x\0DEVPATH=/x\0SUBSYSTEM=tty\0", 32)},
        {"no DEVPATH", std::string("add@/x\0ACTION=add\0SUBSYSTEM=tty\0", 32)},
        {"empty", std::string()},
    };
    for (const auto &message : refused)
    {
        EXPECT_FALSE(parseUevent(message.bytes.data(), message.bytes.size(), event)) << message.why;
    }
}

// The number passed to take is the time in milliseconds as the source sees it, so the tests move
// the clock by hand and never sleep. The steps build on each other: each take reports only what
// changed since the one before.
TEST(UeventSource, ReportsWhatIsThereFirstThenEachAddRemoveAndChange)
{
    Tree tree;
    tree.usbTty("ttyUSB0", "0403:6001", "A1");
    FakeKernel kernel;
    UeventSource source(kernel.watcherEnd(), tree.root());
    EXPECT_EQ("added /dev/ttyUSB0 0403:6001 A1;", describe(source.take(0)));
    EXPECT_EQ(-1, source.waitMs()) << "with nothing settling, only the socket brings news";

    tree.usbTty("ttyUSB1", "0403:6015", "B2");
    kernel.send(uevent("add", "ttyUSB1"));
    kernel.send("garbage without a header");
    kernel.send(uevent("add", "sda", "block"));
    // One take works through all three waiting messages. The one without a header and the one of
    // the block subsystem yield no event and do not hide the good one sent before them.
    EXPECT_EQ("added /dev/ttyUSB1 0403:6015 B2;", describe(source.take(10)));

    // The kernel sends remove while the device's sysfs entry still stands.
    kernel.send(uevent("remove", "ttyUSB0"));
    EXPECT_EQ("removed /dev/ttyUSB0 0403:6001 A1;", describe(source.take(20)));
    EXPECT_EQ("", describe(source.take(30))) << "a removed node is not found again in what is left of its entry";
    tree.removeTty("ttyUSB0");
    EXPECT_EQ("", describe(source.take(40)));

    // Same node and same ids but another serial number: this difference in the tree is what the
    // change message makes the source report.
    tree.usbIds("ttyUSB1", "0403:6015", "B3");
    kernel.send(uevent("change", "ttyUSB1"));
    EXPECT_EQ("changed /dev/ttyUSB1 0403:6015 B3;", describe(source.take(50)));

    // Plugged in again on the same name.
    tree.usbTty("ttyUSB0", "0403:6001", "A1");
    kernel.send(uevent("add", "ttyUSB0"));
    EXPECT_EQ("added /dev/ttyUSB0 0403:6001 A1;", describe(source.take(60)));
}

// A node may show up before its USB attributes do. The source holds it back and looks again, until
// the attributes come or kSettleMs has passed since it was first seen.
TEST(UeventSource, ANodeWaitsForItsUsbAttributesAndIsTakenWithoutThemOnceTheyAreLate)
{
    Tree tree;
    FakeKernel kernel;
    UeventSource source(kernel.watcherEnd(), tree.root());
    EXPECT_EQ("", describe(source.take(1000)));

    tree.usbTty("ttyUSB2", "", "");
    kernel.send(uevent("add", "ttyUSB2"));
    EXPECT_EQ("", describe(source.take(1000))) << "its USB device says nothing yet";
    EXPECT_EQ(kPendingPollMs, source.waitMs()) << "a settling node is looked at again without a message";
    tree.usbIds("ttyUSB2", "1a86:7523", "C4");
    // No second message was sent: the ids are found by the repeated look alone, one kPendingPollMs
    // after the node appeared.
    EXPECT_EQ("added /dev/ttyUSB2 1a86:7523 C4;", describe(source.take(1000 + kPendingPollMs)));

    tree.usbTty("ttyUSB3", "", "");
    kernel.send(uevent("add", "ttyUSB3"));
    EXPECT_EQ("", describe(source.take(5000)));
    // The two takes pin the limit: one millisecond before kSettleMs the node is still held back,
    // and at exactly kSettleMs it is reported with empty ids.
    EXPECT_EQ("", describe(source.take(5000 + kSettleMs - 1)));
    EXPECT_EQ("added /dev/ttyUSB3  ;", describe(source.take(5000 + kSettleMs)))
        << "a port whose attributes never come is one without a USB identity";
    EXPECT_EQ(-1, source.waitMs());
}

// No messages here: each take compares the tree with what the last one saw. The removal still
// names ids and serial number although the tty's link is gone by then, so they have to be
// remembered from the add.
TEST(SysfsPollSource, FindsEachAddAndRemoveByLooking)
{
    Tree tree;
    SysfsPollSource source(tree.root());
    EXPECT_EQ("", describe(source.take(0)));
    EXPECT_EQ(kSysfsPollMs, source.waitMs());
    tree.usbTty("ttyACM0", "2e8a:000a", "E5");
    EXPECT_EQ("added /dev/ttyACM0 2e8a:000a E5;", describe(source.take(250)));
    EXPECT_EQ("", describe(source.take(500)));
    tree.removeTty("ttyACM0");
    EXPECT_EQ("removed /dev/ttyACM0 2e8a:000a E5;", describe(source.take(750)));
}

TEST(PatternPollSource, APathCountsWhileItLeadsSomewhere)
{
    Tree tree;
    testsupport::TempDir links;
    // An ordinary file serves as the target, so a pattern's match need not be a device node.
    // Having no sysfs entry, it is reported without ids.
    testsupport::writeFile(links.file("target"), "");
    PatternPollSource source({links.file("board*")}, tree.root());
    EXPECT_EQ("", describe(source.take(0)));

    ASSERT_EQ(0, ::symlink(links.file("target").c_str(), links.file("board1").c_str()));
    ASSERT_EQ(0, ::symlink(links.file("nothing").c_str(), links.file("board2").c_str()));
    ASSERT_EQ(0, ::symlink(links.file("target").c_str(), links.file("other").c_str()));
    EXPECT_EQ("added " + links.file("board1") + "  ;", describe(source.take(100)))
        << "a dangling link and a name outside the pattern are no boards";
    EXPECT_EQ("", describe(source.take(200)));

    // Only the target goes; the link board1 stays in the folder. A source that merely listed names
    // would miss both this removal and the return below.
    ASSERT_EQ(0, ::unlink(links.file("target").c_str()));
    EXPECT_EQ("removed " + links.file("board1") + "  ;", describe(source.take(300)))
        << "a link whose target went is a board that went";
    testsupport::writeFile(links.file("target"), "");
    EXPECT_EQ("added " + links.file("board1") + "  ;", describe(source.take(400)));
}
} // namespace
