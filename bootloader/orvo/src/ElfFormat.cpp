#include "orvo/ElfFormat.h"

#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Reads fixed-width fields of one byte order out of the file's bytes.
class ElfReader
{
public:
    ElfReader(const std::vector<uint8_t> &content, bool bigEndian) : m_content(content), m_bigEndian(bigEndian) {}

    uint64_t field(uint64_t offset, size_t width) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
        {
            const size_t at = static_cast<size_t>(offset) + (m_bigEndian ? i : width - 1 - i);
            value = value << 8 | m_content[at];
        }
        return value;
    }

private:
    const std::vector<uint8_t> &m_content;
    bool m_bigEndian;
};

// Offsets and widths of the header and program-header fields that matter here.
struct ElfLayout
{
    size_t headerSize;
    size_t phoff, phentsize, phnum;
    size_t addressWidth;
    size_t entrySize;
    size_t pOffset, pPaddr, pFilesz;
};

const ElfLayout g_elf32 = {52, 28, 42, 44, 4, 32, 4, 12, 16};
const ElfLayout g_elf64 = {64, 32, 54, 56, 8, 56, 8, 24, 32};

[[noreturn]] void elfFault(const std::string &what)
{
    throw ImageError("Error: ELF image " + what);
}

// The targets are ARM microcontrollers; an ELF file for another machine, as one
// built for the host by mistake, would put its bytes where no code of the target's
// belongs.
const uint64_t kElfMachineArm = 40;

struct ElfMachine
{
    uint64_t number;
    const char *name;
};

const ElfMachine g_elfMachines[] = {
    {3, "x86"}, {8, "MIPS"}, {20, "PowerPC"}, {21, "64-bit PowerPC"}, {62, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"},
};

void refuseOtherMachines(uint64_t machine)
{
    if (machine == kElfMachineArm)
    {
        return;
    }
    std::string name = format_string("machine %d", static_cast<int>(machine));
    for (const ElfMachine &entry : g_elfMachines)
    {
        if (entry.number == machine)
        {
            name = entry.name;
        }
    }
    elfFault(format_string("is built for %s, not for the target's ARM core (e_machine %d): not an image for the target",
                           name.c_str(), static_cast<int>(machine)));
}

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool insideFile(uint64_t offset, uint64_t length, size_t size)
{
    return offset <= size && length <= size - offset;
}
} // namespace

bool isElf(const std::vector<uint8_t> &content)
{
    return content.size() >= 4 && content[0] == 0x7F && content[1] == 'E' && content[2] == 'L' && content[3] == 'F';
}

FirmwareImage readElf(const std::vector<uint8_t> &content)
{
    if (!isElf(content) || content.size() < 16)
    {
        elfFault("is truncated or has no ELF magic");
    }
    const uint8_t elfClass = content[4];
    const uint8_t byteOrder = content[5];
    if (elfClass != 1 && elfClass != 2)
    {
        elfFault(format_string("has an unknown class %d", elfClass));
    }
    if (byteOrder != 1 && byteOrder != 2)
    {
        elfFault(format_string("has an unknown byte order %d", byteOrder));
    }
    const ElfLayout &layout = (elfClass == 1) ? g_elf32 : g_elf64;
    if (content.size() < layout.headerSize)
    {
        elfFault("is truncated inside its header");
    }
    const ElfReader reader(content, byteOrder == 2);
    refuseOtherMachines(reader.field(18, 2));
    const uint64_t phoff = reader.field(layout.phoff, layout.addressWidth);
    const uint64_t entrySize = reader.field(layout.phentsize, 2);
    const uint64_t entryCount = reader.field(layout.phnum, 2);
    if (entryCount != 0 && entrySize < layout.entrySize)
    {
        elfFault(format_string("has program headers of %d bytes, fewer than %d", static_cast<int>(entrySize),
                               static_cast<int>(layout.entrySize)));
    }
    if (!insideFile(phoff, entrySize * entryCount, content.size()))
    {
        elfFault("is truncated inside its program headers");
    }

    FirmwareImage image;
    image.setFormat(ImageFormat::Elf);
    for (uint64_t i = 0; i < entryCount; ++i)
    {
        const uint64_t entry = phoff + i * entrySize;
        const uint64_t kLoad = 1;
        if (reader.field(entry, 4) != kLoad)
        {
            continue;
        }
        const uint64_t offset = reader.field(entry + layout.pOffset, layout.addressWidth);
        const uint64_t address = reader.field(entry + layout.pPaddr, layout.addressWidth);
        const uint64_t size = reader.field(entry + layout.pFilesz, layout.addressWidth);
        if (size == 0)
        {
            continue;
        }
        if (!insideFile(offset, size, content.size()))
        {
            elfFault(format_string("segment %d reaches past the end of the file", static_cast<int>(i)));
        }
        image.add(address, content.data() + offset, static_cast<size_t>(size));
    }
    if (image.empty())
    {
        elfFault("has no loadable segment with file bytes");
    }
    return image;
}
} // namespace orvo
