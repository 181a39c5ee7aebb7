// The USB ids a board's record gives its port, found in a sysfs tree of the test's
// own as --list finds them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PortList.h"
#include "Process.h"

using namespace navrixflash;

namespace
{
// Builds a small copy of sysfs in a temporary folder and checks which USB ids and serial number
// findUsbIdentity reads from it for a device path. Tree makes the folders each file or link needs,
// and the root is passed in, so the machine's real devices play no part.
class Tree
{
public:
    Tree() : m_root(m_dir.file("sys")) {}
    const std::string &root() const { return m_root; }

    void file(const std::string &relative, const std::string &content)
    {
        makeDirs(relative);
        testsupport::writeFile(m_root + "/" + relative, content);
    }
    // An absolute link into the tree; the directory it names is made too.
    void link(const std::string &relative, const std::string &target)
    {
        makeDirs(relative);
        makeDirs(target + "/x");
        EXPECT_EQ(0, ::symlink((m_root + "/" + target).c_str(), (m_root + "/" + relative).c_str())) << relative;
    }

private:
    void makeDirs(const std::string &relative)
    {
        const std::string path = m_root + "/" + relative;
        // Starts behind the temporary folder's own path and makes each folder that ends at a
        // slash, so the last name is not made. An mkdir of a folder that exists fails harmlessly.
        for (size_t at = path.find('/', m_dir.path().size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        {
            ::mkdir(path.substr(0, at).c_str(), 0755);
        }
    }

    // Must stay before m_root: members are built in this order, and m_root takes its path from
    // m_dir.
    testsupport::TempDir m_dir;
    std::string m_root;
};

TEST(UsbIdentity, ASerialAdapterOrAHidBoardOnUsbGivesItsIdsAndSerialNumber)
{
    Tree tree;
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    tree.file(usb + "/idVendor", "0403\n");
    tree.file(usb + "/idProduct", "6015\n");
    tree.file(usb + "/serial", "FT9XK2\n");
    // The link leads two levels below the folder with the ids, so they are found only by climbing.
    tree.link("class/tty/ttyUSB4/device", usb + "/1-2:1.0/ttyUSB4");
    const std::string hid = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    tree.file(hid + "/idVendor", "1209\n");
    tree.file(hid + "/idProduct", "0001\n");
    tree.link("class/hidraw/hidraw2/device", hid + "/1-3:1.0/0003:1209:0001.0004");
    tree.link("class/tty/ttyS0/device", "devices/platform/serial8250");

    std::string ids, serial;
    ASSERT_TRUE(findUsbIdentity(tree.root(), "/dev/ttyUSB4", ids, serial));
    EXPECT_EQ("0403:6015", ids);
    EXPECT_EQ("FT9XK2", serial);
    // The same strings are used again, so the earlier serial number must be cleared.
    ASSERT_TRUE(findUsbIdentity(tree.root(), "/dev/hidraw2", ids, serial));
    EXPECT_EQ("1209:0001", ids);
    EXPECT_EQ("", serial) << "a device without a serial number has none";
    // ttyS0 has a link but no USB ids above it; the other two have no entry at all.
    for (const char *other : {"/dev/ttyS0", "/dev/pts/7", "/dev/ttyUSB9"})
    {
        EXPECT_FALSE(findUsbIdentity(tree.root(), other, ids, serial)) << other;
    }
}
} // namespace
