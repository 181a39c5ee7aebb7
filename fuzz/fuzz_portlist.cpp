// navrix-flash --list over a sysfs tree the input describes, written into a folder
// of its own, listed as text and as JSON. The input is one entry a line:
//
//   f PATH<TAB>CONTENT   a file             l PATH<TAB>TARGET   a link to TARGET
//   d PATH               a folder           z PATH<TAB>SIZE     a file of SIZE zeros
//   h PATH<TAB>NAME      a hidraw node NAME of the HID device folder PATH, linked
//                        as the kernel links one (PATH/hidraw/NAME/device to PATH,
//                        class/hidraw/NAME to PATH/hidraw/NAME); its uevent is a file
//
// with PATH and TARGET below the tree's root, and \n, \t, \\ and \xNN standing for
// their bytes in any field, so names and contents can hold any byte. Every value
// read must be at most a page, the text must hold one line per device with no byte a
// terminal acts on and escapes that give back what sysfs held, and the JSON must
// parse, hold the same devices and be plain ASCII.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/UniqueFd.h"
#include "PortList.h"
#include "orvo/RecordText.h"
#include "orvo/serial.h"

namespace
{
constexpr size_t kPage = 4096;
constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxDepth = 12;
constexpr size_t kMaxNameBytes = 64;
// Large enough that a reader which takes a whole file runs out of memory.
constexpr unsigned long long kMaxZeros = 1ull << 31;

// A field with its backslash escapes resolved; a backslash that starts none stays.
std::string unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] != '\\' || i + 1 == field.size())
        {
            out += field[i];
            continue;
        }
        const char next = field[i + 1];
        if (next == 'n' || next == 't' || next == '\\')
        {
            out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            ++i;
        }
        else if (next == 'x' && i + 3 < field.size() && orvo::hexValue(field[i + 2]) >= 0 && orvo::hexValue(field[i + 3]) >= 0)
        {
            out += static_cast<char>(orvo::hexValue(field[i + 2]) * 16 + orvo::hexValue(field[i + 3]));
            i += 3;
        }
        else
        {
            out += field[i];
        }
    }
    return out;
}

// The path's components that name something below the root: no empty ones, no "."
// or "..", none with a NUL, a bounded number of bounded names.
std::vector<std::string> componentsOf(const std::string &path)
{
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size() && components.size() < kMaxDepth)
    {
        size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string name = path.substr(start, std::min(end - start, kMaxNameBytes));
        if (!name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos)
        {
            components.push_back(name);
        }
        start = end + 1;
    }
    return components;
}

// TMPDIR when set; else memory, where a tree for each input costs no disk writes
// (hundreds of inputs a second instead of tens), when the system has it.
std::string folderForTrees()
{
    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir && *tmpdir)
    {
        return tmpdir;
    }
    struct stat shm;
    const bool inMemory = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && ::access("/dev/shm", W_OK) == 0;
    return inMemory ? "/dev/shm" : "/tmp";
}

class Tree
{
public:
    Tree()
    {
        std::string pattern = folderForTrees() + "/navrix-fuzz-portlist.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
        {
            std::abort();
        }
        m_base = pattern;
        m_root = m_base + "/sys";
        ::mkdir(m_root.c_str(), 0755);
    }
    ~Tree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_base, ignored);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const std::string &root() const
    {
        return m_root;
    }

    void add(char kind, const std::string &path, const std::string &value)
    {
        const std::vector<std::string> components = componentsOf(path);
        if (components.empty())
        {
            return;
        }
        const orvo::UniqueFd folder = parentFolder(components);
        const char *name = components.back().c_str();
        if (!folder.valid())
        {
            return;
        }
        // An entry whose name is taken keeps what is there: the listing reads the tree
        // as it came out.
        bool made = true;
        if (kind == 'd')
        {
            made = ::mkdirat(folder.get(), name, 0755) == 0;
        }
        else if (kind == 'f')
        {
            made = writeFile(folder.get(), name, value, 0);
        }
        else if (kind == 'z')
        {
            made = writeFile(folder.get(), name, std::string(), std::strtoull(value.c_str(), nullptr, 10));
        }
        else if (kind == 'l')
        {
            made = ::symlinkat(linkTarget(components.size(), componentsOf(value)).c_str(), folder.get(), name) == 0;
        }
        else if (kind == 'h')
        {
            addHidraw(path, value);
        }
        (void)made;
    }

private:
    // The two links that make `device` a hidraw node `name` of the HID device folder
    // `device`, each added as an entry of its own.
    void addHidraw(const std::string &device, const std::string &name)
    {
        const std::string node = device + "/hidraw/" + name;
        add('d', device, std::string());
        add('l', node + "/device", device);
        add('l', "class/hidraw/" + name, node);
    }

    // The folder of an entry's last component, made as needed of real folders only,
    // never through a link: so nothing is written outside the tree, and a link's
    // "../" count reaches exactly its root.
    orvo::UniqueFd parentFolder(const std::vector<std::string> &components) const
    {
        orvo::UniqueFd folder(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (size_t i = 0; i + 1 < components.size() && folder.valid(); ++i)
        {
            const char *name = components[i].c_str();
            const bool made = ::mkdirat(folder.get(), name, 0755) == 0;
            (void)made;
            folder = orvo::UniqueFd(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return folder;
    }
    // A file that holds `content`, or else `zeros` zero bytes (at most kMaxZeros) that
    // take no room.
    static bool writeFile(int folder, const char *name, const std::string &content, unsigned long long zeros)
    {
        const orvo::UniqueFd file(::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file.valid())
        {
            return false;
        }
        return zeros > 0 ? ::ftruncate(file.get(), static_cast<off_t>(std::min(zeros, kMaxZeros))) == 0
                         : ::write(file.get(), content.data(), content.size()) >= 0;
    }
    // A relative link from `depth` components down to the root-relative `target`, as
    // the kernel makes them.
    static std::string linkTarget(size_t depth, const std::vector<std::string> &target)
    {
        std::string relative;
        for (size_t i = 1; i < depth; ++i)
        {
            relative += "../";
        }
        for (const std::string &name : target)
        {
            relative += name + "/";
        }
        if (!relative.empty())
        {
            relative.pop_back();
        }
        return relative.empty() ? "." : relative;
    }

    std::string m_base;
    std::string m_root;
};

// The input's entries, one a line, each field with its escapes resolved.
void buildTree(Tree &tree, const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t entries = 0;
    for (size_t start = 0; start < input.size() && entries < kMaxEntries; ++entries)
    {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end;
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() < 3 || line[1] != ' ')
        {
            continue;
        }
        const size_t tab = line.find('\t', 2);
        const std::string path = unescape(line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2));
        const std::string value = tab == std::string::npos ? std::string() : unescape(line.substr(tab + 1));
        tree.add(line[0], path, value);
    }
}

// The length of the UTF-8 sequence at `at` that encodes a character a terminal
// shows (no C1 control); 0 when there is none.
size_t printableUtf8(const std::string &text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() - at < length)
    {
        return 0;
    }
    uint32_t codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
        {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const uint32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < least || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

// A line of the text listing as a terminal gets it: printable ASCII and UTF-8 only.
void checkPrintable(const std::string &line)
{
    for (size_t at = 0; at < line.size();)
    {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if (c >= 0x20 && c < 0x7F)
        {
            ++at;
            continue;
        }
        const size_t length = printableUtf8(line, at);
        if (length == 0)
        {
            std::abort();
        }
        at += length;
    }
}

// What the listing's escapes stand for: \xNN is the byte NN, every other byte itself.
std::string unescapeShown(const std::string &shown)
{
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i)
    {
        if (shown[i] == '\\')
        {
            if (i + 3 >= shown.size() || shown[i + 1] != 'x' || orvo::hexValue(shown[i + 2]) < 0 ||
                orvo::hexValue(shown[i + 3]) < 0)
            {
                std::abort(); // a backslash that starts no escape is ambiguous
            }
            out += static_cast<char>(orvo::hexValue(shown[i + 2]) * 16 + orvo::hexValue(shown[i + 3]));
            i += 3;
        }
        else
        {
            out += shown[i];
        }
    }
    return out;
}

// A value as the text listing shows it, taken from a line of its own (a CAN
// interface of that name), must give the value back.
void checkShownValue(const std::string &value)
{
    if (value.size() > kPage)
    {
        std::abort();
    }
    navrixflash::PortListing alone;
    alone.can.push_back(navrixflash::CanInterfaceInfo());
    alone.can[0].name = value;
    const std::string line = navrixflash::portListText(alone);
    const std::string suffix = ": CAN, down\n";
    if (line.size() < suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        std::abort();
    }
    const std::string shown = line.substr(0, line.size() - suffix.size());
    checkPrintable(shown);
    if (unescapeShown(shown) != value)
    {
        std::abort();
    }
}

void checkText(const navrixflash::PortListing &listing)
{
    const std::string text = navrixflash::portListText(listing);
    const size_t devices = listing.serial.size() + listing.hid.size() + listing.can.size();
    size_t lines = 0;
    for (size_t start = 0; start < text.size(); ++lines)
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            std::abort(); // every line ends with its line end
        }
        checkPrintable(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines != (devices == 0 ? 1 : devices))
    {
        std::abort();
    }
    for (const navrixflash::SerialPortInfo &port : listing.serial)
    {
        for (const std::string *value : {&port.device, &port.driver, &port.vendorId, &port.productId,
                                         &port.manufacturer, &port.product, &port.serialNumber})
        {
            checkShownValue(*value);
        }
    }
    for (const orvo::hidraw_device_info &device : listing.hid)
    {
        for (const std::string *value : {&device.node, &device.manufacturer, &device.product, &device.serial_number})
        {
            checkShownValue(*value);
        }
    }
    for (const navrixflash::CanInterfaceInfo &can : listing.can)
    {
        checkShownValue(can.name);
    }
}

void checkJson(const navrixflash::PortListing &listing)
{
    const std::string json = navrixflash::portListJson(listing);
    for (unsigned char c : json)
    {
        if ((c < 0x20 && c != '\n') || c >= 0x80)
        {
            std::abort();
        }
    }
    Json::Value document;
    if (!Json::Reader().parse(json, document) || document["serial"].size() != listing.serial.size() ||
        document["hid"].size() != listing.hid.size() || document["can"].size() != listing.can.size())
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A tree of its own for each input, gone when the input is done, as libFuzzer may
    // end the process without running destructors; an input that fails leaves its
    // tree for a look.
    Tree tree;
    buildTree(tree, data, size);
    // The latency timer of a USB adapter is looked up under the same root.
    serial_set_sysfs_root(tree.root());
    const navrixflash::PortListing listing = navrixflash::listPorts(tree.root(), false);
    checkText(listing);
    checkJson(listing);
    return 0;
}
