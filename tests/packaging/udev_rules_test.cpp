// The udev rules the package installs, read as udev reads them and run against the
// sysfs trees of the simulated board (made through uhid) and of boards on a USB port:
// the bootloader's hidraw nodes go to the seat's user and the plugdev group, others
// stay root's. And the HID transport's permission error names the installed file.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Options.h"
#include "Process.h"
#include "orvo/HidPeripheral.h"
#include "orvo/HidTransport.h"
#include "orvo/utils.h"

namespace
{
// One KEY{attribute}OP"value" of a rule.
struct Key
{
    std::string name;
    std::string attribute;
    std::string op;
    std::string value;
};

struct Rule
{
    int line;
    std::vector<Key> keys;
};

// The rules of a rules file: one per line (a backslash at the end joins the next),
// comments and blank lines skipped. A key that cannot be read fails the test.
std::vector<Rule> parseRules(const std::string &text)
{
    std::vector<Rule> rules;
    int lineNumber = 0;
    std::string pending;
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\\')
        {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = pending + line;
        pending.clear();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
        {
            continue;
        }
        Rule rule{lineNumber, {}};
        for (size_t at = first; at < line.size();)
        {
            const size_t opAt = line.find_first_of("=!+-:", at);
            const size_t quote = line.find('"', opAt);
            const size_t close = quote == std::string::npos ? quote : line.find('"', quote + 1);
            if (opAt == std::string::npos || close == std::string::npos)
            {
                ADD_FAILURE() << "line " << lineNumber << " has a key that cannot be read: " << line.substr(at);
                return rules;
            }
            Key key;
            std::string name = line.substr(at, opAt - at);
            const size_t brace = name.find('{');
            if (brace != std::string::npos && name.back() == '}')
            {
                key.attribute = name.substr(brace + 1, name.size() - brace - 2);
                name.erase(brace);
            }
            key.name = name;
            key.op = line.substr(opAt, quote - opAt);
            key.value = line.substr(quote + 1, close - quote - 1);
            rule.keys.push_back(key);
            at = line.find_first_not_of(", \t", close + 1);
            at = at == std::string::npos ? line.size() : at;
        }
        rules.push_back(rule);
    }
    return rules;
}

// udev's patterns: shell globs, alternatives split by '|'.
bool matches(const std::string &pattern, const std::string &value)
{
    size_t start = 0;
    while (true)
    {
        const size_t bar = pattern.find('|', start);
        const std::string one = pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (::fnmatch(one.c_str(), value.c_str(), 0) == 0)
        {
            return true;
        }
        if (bar == std::string::npos)
        {
            return false;
        }
        start = bar + 1;
    }
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// A device of the sysfs tree as a rule sees it.
struct SysfsDevice
{
    std::string dir;

    std::string kernel() const
    {
        return baseName(dir);
    }
    std::string link(const char *name) const
    {
        const std::string target = realPath(dir + "/" + name);
        return target.empty() ? std::string() : baseName(target);
    }
    std::string attribute(const std::string &name) const
    {
        std::string value = testsupport::readFile(dir + "/" + name);
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        {
            value.pop_back();
        }
        return value;
    }
};

// What the rules did to one event.
struct Outcome
{
    std::string mode;
    std::string group;
    std::set<std::string> tags;
    std::map<std::string, std::string> env;
};

bool isParentKey(const Key &key)
{
    return key.name == "KERNELS" || key.name == "SUBSYSTEMS" || key.name == "DRIVERS" || key.name == "ATTRS";
}

// Whether the event's own keys (ACTION, SUBSYSTEM, KERNEL) match; an unknown key
// fails the test, so a rule this reading does not understand is never taken as met.
bool ownKeysMatch(const Rule &rule, const std::string &action, const SysfsDevice &device)
{
    for (const Key &key : rule.keys)
    {
        if (key.op != "==" && key.op != "!=")
        {
            continue;
        }
        std::string value;
        if (key.name == "ACTION")
        {
            value = action;
        }
        else if (key.name == "SUBSYSTEM")
        {
            value = device.link("subsystem");
        }
        else if (key.name == "KERNEL")
        {
            value = device.kernel();
        }
        else if (isParentKey(key))
        {
            continue;
        }
        else
        {
            ADD_FAILURE() << "line " << rule.line << ": this reading does not know the key " << key.name;
            return false;
        }
        if (matches(key.value, value) != (key.op == "=="))
        {
            return false;
        }
    }
    return true;
}

// udev's rule for KERNELS, SUBSYSTEMS, DRIVERS and ATTRS: all of them on one device,
// the event's own or one above it (a directory with a uevent, below the root).
bool parentKeysMatch(const Rule &rule, const std::string &root, SysfsDevice device)
{
    for (; device.dir.size() > root.size(); device.dir.erase(device.dir.rfind('/')))
    {
        if (::access((device.dir + "/uevent").c_str(), F_OK) != 0)
        {
            continue;
        }
        bool all = true;
        for (const Key &key : rule.keys)
        {
            if (!isParentKey(key))
            {
                continue;
            }
            const std::string value = key.name == "KERNELS"      ? device.kernel()
                                      : key.name == "SUBSYSTEMS" ? device.link("subsystem")
                                      : key.name == "DRIVERS"    ? device.link("driver")
                                                                 : device.attribute(key.attribute);
            all = all && matches(key.value, value) == (key.op == "==");
        }
        if (all)
        {
            return true;
        }
    }
    return false;
}

void apply(const Rule &rule, Outcome &outcome, std::string &gotoLabel)
{
    for (const Key &key : rule.keys)
    {
        if (key.op == "==" || key.op == "!=")
        {
            continue;
        }
        if (key.name == "TAG" && key.op == "+=")
        {
            outcome.tags.insert(key.value);
        }
        else if (key.name == "GROUP")
        {
            outcome.group = key.value;
        }
        else if (key.name == "MODE")
        {
            outcome.mode = key.value;
        }
        else if (key.name == "ENV")
        {
            outcome.env[key.attribute] = key.value;
        }
        else if (key.name == "GOTO")
        {
            gotoLabel = key.value;
        }
        else if (key.name != "LABEL")
        {
            ADD_FAILURE() << "line " << rule.line << ": this reading does not know the assignment " << key.name;
        }
    }
}

std::string labelOf(const Rule &rule)
{
    for (const Key &key : rule.keys)
    {
        if (key.name == "LABEL")
        {
            return key.value;
        }
    }
    return std::string();
}

// The rules run on one event of the hidraw node `node` of the tree under `root`.
Outcome runRules(const std::vector<Rule> &rules, const std::string &root, const std::string &node,
                 const std::string &action)
{
    const SysfsDevice device{realPath(root + "/class/hidraw/" + node)};
    EXPECT_FALSE(device.dir.empty()) << "no hidraw node " << node;
    Outcome outcome;
    std::string gotoLabel;
    for (const Rule &rule : rules)
    {
        if (!gotoLabel.empty())
        {
            if (labelOf(rule) == gotoLabel)
            {
                gotoLabel.clear();
            }
            continue;
        }
        if (ownKeysMatch(rule, action, device) && parentKeysMatch(rule, realPath(root), device))
        {
            apply(rule, outcome, gotoLabel);
        }
    }
    EXPECT_EQ("", gotoLabel) << "a GOTO to a label that never came";
    return outcome;
}

// A sysfs tree with the kernel's layout of a hidraw node: the node under its HID
// device (named BUS:VVVV:PPPP.N, on the hid bus, driven by hid-generic), which hangs
// under the uhid misc device for a board made through /dev/uhid, or under the USB
// interface of a USB device with the ids.
class HidTree
{
public:
    HidTree() : m_root(m_dir.file("sys")) {}

    const std::string &root() const
    {
        return m_root;
    }

    void uhidBoard(const std::string &node, unsigned bus, uint16_t vendor, uint16_t product)
    {
        hidDevice(node, "devices/virtual/misc/uhid", bus, vendor, product);
    }
    void usbBoard(const std::string &node, uint16_t vendor, uint16_t product)
    {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(++m_usbDevices);
        file(usb + "/uevent", "DEVTYPE=usb_device\n");
        file(usb + "/idVendor", format_string("%04x\n", vendor));
        file(usb + "/idProduct", format_string("%04x\n", product));
        link(usb + "/subsystem", "bus/usb");
        const std::string interface = usb + "/" + baseName(usb) + ":1.0";
        file(interface + "/uevent", "DEVTYPE=usb_interface\n");
        link(interface + "/subsystem", "bus/usb");
        link(interface + "/driver", "bus/usb/drivers/usbhid");
        hidDevice(node, interface, 0x0003, vendor, product);
    }

private:
    void hidDevice(const std::string &node, const std::string &parent, unsigned bus, uint16_t vendor,
                   uint16_t product)
    {
        const std::string hid =
            parent + "/" + format_string("%04X:%04X:%04X.%04X", bus, vendor, product, ++m_hidDevices);
        file(hid + "/uevent",
             format_string("DRIVER=hid-generic\nHID_ID=%04X:%08X:%08X\n", bus, vendor, product));
        link(hid + "/subsystem", "bus/hid");
        link(hid + "/driver", "bus/hid/drivers/hid-generic");
        const std::string hidraw = hid + "/hidraw/" + node;
        file(hidraw + "/uevent", "MAJOR=241\nMINOR=0\nDEVNAME=" + node + "\n");
        link(hidraw + "/subsystem", "class/hidraw");
        link(hidraw + "/device", hid);
        link("class/hidraw/" + node, hidraw);
    }
    void makeDirs(const std::string &relative)
    {
        const std::string path = m_root + "/" + relative;
        for (size_t at = path.find('/', m_dir.path().size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        {
            ::mkdir(path.substr(0, at).c_str(), 0755);
        }
    }
    void file(const std::string &relative, const std::string &content)
    {
        makeDirs(relative);
        testsupport::writeFile(m_root + "/" + relative, content);
    }
    // A relative link, as the kernel makes them; the directory it names is made too.
    void link(const std::string &relative, const std::string &target)
    {
        makeDirs(relative);
        makeDirs(target + "/x");
        std::string up;
        for (char c : relative)
        {
            up += c == '/' ? "../" : "";
        }
        EXPECT_EQ(0, ::symlink((up + target).c_str(), (m_root + "/" + relative).c_str())) << relative;
    }

    testsupport::TempDir m_dir;
    std::string m_root;
    int m_usbDevices = 0;
    int m_hidDevices = 0;
};

std::vector<Rule> installedRules()
{
    return parseRules(testsupport::readFile(NAVRIX_UDEV_RULES_SOURCE));
}

// What -u takes with no ids is what the simulated board is by default, so the board
// the HID tier serves is the one the rules are for.
TEST(UdevRules, TheSimulatedBoardHasTheIdsThatMinusUTakes)
{
    const simtarget::SimOptions board;
    EXPECT_EQ(orvo::kDefaultUsbVid, board.usbVendorId);
    EXPECT_EQ(orvo::kDefaultUsbPid, board.usbProductId);
}

TEST(UdevRules, GiveTheBootloadersHidrawNodesToTheSeatAndPlugdevAndKeepModemManagerAway)
{
    const std::vector<Rule> rules = installedRules();
    ASSERT_FALSE(rules.empty());
    const simtarget::SimOptions simulated;
    const uint16_t vid = simulated.usbVendorId;
    const uint16_t pid = simulated.usbProductId;
    HidTree tree;
    tree.uhidBoard("hidraw0", 0x0003, vid, pid);            // simtarget --uhid says USB
    tree.usbBoard("hidraw1", vid, pid);                     // a board on a USB port, or the gadget
    tree.usbBoard("hidraw2", vid, static_cast<uint16_t>(pid + 1));
    tree.uhidBoard("hidraw3", 0x0005, vid, pid);            // the ids on Bluetooth: not the bootloader
    tree.usbBoard("hidraw4", 0x046d, pid);                  // another maker's device
    const struct
    {
        const char *what;
        const char *node;
        const char *action;
        bool granted;
    } cases[] = {
        {"the simulated board through uhid", "hidraw0", "add", true},
        {"the simulated board, its change event", "hidraw0", "change", true},
        {"a board with the default ids on a USB port", "hidraw1", "add", true},
        {"a board with another product id", "hidraw2", "add", false},
        {"the default ids on another bus", "hidraw3", "add", false},
        {"another vendor's device", "hidraw4", "add", false},
        {"the simulated board going away", "hidraw0", "remove", false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Outcome outcome = runRules(rules, tree.root(), c.node, c.action);
        if (c.granted)
        {
            EXPECT_EQ("0660", outcome.mode);
            EXPECT_EQ("plugdev", outcome.group);
            EXPECT_EQ(1u, outcome.tags.count("uaccess"));
            EXPECT_EQ(1u, outcome.env.count("ID_MM_DEVICE_IGNORE"));
            EXPECT_EQ("1", outcome.env.count("ID_MM_DEVICE_IGNORE") ? outcome.env.at("ID_MM_DEVICE_IGNORE") : "");
        }
        else
        {
            EXPECT_EQ("", outcome.mode);
            EXPECT_EQ("", outcome.group);
            EXPECT_TRUE(outcome.tags.empty());
            EXPECT_TRUE(outcome.env.empty());
        }
    }
}

void runUnknownKey()
{
    HidTree tree;
    tree.usbBoard("hidraw0", orvo::kDefaultUsbVid, orvo::kDefaultUsbPid);
    runRules(parseRules("PROGRAM==\"x\", MODE=\"0666\"\n"), tree.root(), "hidraw0", "add");
}

// The reading above is no rubber stamp: it refuses a key it does not know, and a
// parent key that matches only on a device other than its partner's fails, as in udev.
TEST(UdevRules, TheReadingMatchesParentKeysOnOneDeviceAsUdevDoes)
{
    HidTree tree;
    tree.usbBoard("hidraw0", orvo::kDefaultUsbVid, orvo::kDefaultUsbPid);
    const std::vector<Rule> split = parseRules(
        "SUBSYSTEM==\"hidraw\", KERNELS==\"0003:1209:0001.*\", SUBSYSTEMS==\"usb\", MODE=\"0666\"\n");
    EXPECT_EQ("", runRules(split, tree.root(), "hidraw0", "add").mode);
    const std::vector<Rule> usbAttrs = parseRules(
        "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0001\", MODE=\"0666\"\n");
    EXPECT_EQ("0666", runRules(usbAttrs, tree.root(), "hidraw0", "add").mode);
    const std::vector<Rule> alternatives = parseRules("ACTION==\"bind|add\", KERNEL==\"hidraw*\", GROUP=\"x\"\n");
    EXPECT_EQ("x", runRules(alternatives, tree.root(), "hidraw0", "add").group);
    EXPECT_NONFATAL_FAILURE(runUnknownKey(), "does not know the key PROGRAM");
}

// A user the node's mode shuts out is told why and sent to the rules the package
// installs: the superuser opens anything, so a child that has given up being one
// opens a node it may not.
TEST(UdevRules, APermissionErrorNamesTheInstalledRulesFile)
{
    testsupport::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const std::string node = dir.file("hidraw7");
    testsupport::writeFile(node, "");
    ASSERT_EQ(0, ::chmod(node.c_str(), geteuid() == 0 ? 0600 : 0));
    int channel[2];
    ASSERT_EQ(0, ::pipe(channel));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(channel[0]);
        const uid_t nobody = 65534;
        if (geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        {
            _exit(2);
        }
        std::string message = "opened";
        try
        {
            orvo::HidrawPeripheral device(node);
        }
        catch (const std::exception &e)
        {
            message = e.what();
        }
        const bool written = ::write(channel[1], message.data(), message.size()) == ssize_t(message.size());
        _exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
    {
        message.append(buffer, static_cast<size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up the superuser";
    EXPECT_EQ("Error: cannot open HID device " + node +
                  ": Permission denied; hidraw nodes are root's unless a udev rule gives them to you (the "
                  "package's " NAVRIX_UDEV_RULES " does for the bootloader's ids)\n",
              message);
}
} // namespace
