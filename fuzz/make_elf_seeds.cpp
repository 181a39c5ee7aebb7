// Writes the ELF fuzz target's seeds into the directory named on the command line:
// 32- and 64-bit files of both byte orders, with and without loadable segments.
#include <cstdio>
#include <string>
#include <vector>

#include "ImageFiles.h"

using testsupport::elfImage;
using testsupport::ImageChunk;

namespace
{
bool writeSeed(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_elf_seeds DIRECTORY\n");
        return 2;
    }
    const std::vector<ImageChunk> two = {{0x8000, std::vector<uint8_t>(64, 0x11)},
                                         {0x1FFF8000, std::vector<uint8_t>(16, 0x22)}};
    const struct
    {
        const char *name;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"elf32le.elf", elfImage(two, false, false)}, {"elf64le.elf", elfImage(two, true, false)},
        {"elf32be.elf", elfImage(two, false, true)},  {"elf64be.elf", elfImage(two, true, true)},
        {"noload.elf", elfImage({})},
    };
    for (const auto &seed : seeds)
    {
        if (!writeSeed(std::string(argv[1]) + "/" + seed.name, seed.bytes))
        {
            std::perror(seed.name);
            return 1;
        }
    }
    return 0;
}
