// The command lines the response fuzz target picks from by its first input byte;
// its seed generator looks them up here too, so both agree on the numbering.
#ifndef NAVRIX_FUZZ_RESPONSECOMMANDS_H
#define NAVRIX_FUZZ_RESPONSECOMMANDS_H

#include <string>
#include <vector>

namespace fuzzing
{
// The data write-memory sends when it is given as text: 34 bytes, two data packets.
inline const char kResponseHexData[] = "{{000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021}}";

// `dataFile` is a small regular file for the commands that send one. Data read
// from the target goes to /dev/null rather than to standard output.
inline std::vector<std::vector<std::string>> responseCommandLines(const std::string &dataFile)
{
    std::vector<std::vector<std::string>> lines = {
        { "reset" },
        { "set-property", "10", "1" },
        { "flash-erase-region", "0x1000", "0x1000" },
        { "flash-erase-all" },
        { "flash-erase-all-unsecure" },
        { "read-memory", "0x1000", "64", "/dev/null" },
        { "write-memory", "0x1000", kResponseHexData },
        { "write-memory", "0x1000", dataFile },
        { "fill-memory", "0x1000", "16", "0xAA", "byte" },
        { "receive-sb-file", dataFile },
        { "execute", "0x1000", "0", "0x20001000" },
        { "call", "0x1000", "0" },
        { "flash-security-disable", "0102030405060708" },
        { "flash-program-once", "1", "4", "01020304" },
        { "flash-program-once", "1", "8", "0102030405060708" },
        { "flash-read-once", "1", "4" },
        { "flash-read-once", "1", "8" },
        { "flash-read-resource", "0", "8", "1", "/dev/null" },
        { "configure-quadspi", "1", "0x2000" },
        { "get-property", "25", "1" },
        { "get-property", "99" },
    };
    // Every property tag, as each has a text of its own.
    for (int tag = 0; tag <= 25; ++tag)
    {
        lines.push_back({ "get-property", std::to_string(tag) });
    }
    return lines;
}
} // namespace fuzzing

#endif
