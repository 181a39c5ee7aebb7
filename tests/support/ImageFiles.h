// Firmware image files written the way toolchains write them, for the image readers'
// tests, the flashing tests and the fuzzers' seeds. Written independently of the
// readers, so that a mistake shared by both cannot pass unseen.
#ifndef NAVRIX_TESTS_IMAGEFILES_H
#define NAVRIX_TESTS_IMAGEFILES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport
{
struct ImageChunk
{
    uint64_t address;
    std::vector<uint8_t> bytes;
};

inline std::string hexDigits(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes)
    {
        std::snprintf(pair, sizeof(pair), "%02X", b);
        text += pair;
    }
    return text;
}

// One Intel HEX record with its checksum; `checksumDelta` spoils it on purpose.
inline std::string hexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t> &data,
                             uint8_t checksumDelta = 0)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
    {
        sum += b;
    }
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF) + checksumDelta));
    return ":" + hexDigits(bytes) + "\n";
}

// Intel HEX of the chunks in records of `recordSize` bytes, with an extended linear
// address record wherever the upper 16 bits change, and the end-of-file record.
inline std::string intelHex(const std::vector<ImageChunk> &chunks, size_t recordSize = 16)
{
    std::string text;
    long upper = -1;
    for (const ImageChunk &chunk : chunks)
    {
        for (size_t at = 0; at < chunk.bytes.size();)
        {
            const uint64_t address = chunk.address + at;
            if (static_cast<long>(address >> 16) != upper)
            {
                upper = static_cast<long>(address >> 16);
                text += hexRecord(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
            }
            size_t count = std::min(recordSize, chunk.bytes.size() - at);
            count = std::min<size_t>(count, 0x10000 - (address & 0xFFFF));
            text += hexRecord(0x00, static_cast<uint16_t>(address),
                              std::vector<uint8_t>(chunk.bytes.begin() + static_cast<long>(at),
                                                   chunk.bytes.begin() + static_cast<long>(at + count)));
            at += count;
        }
    }
    return text + hexRecord(0x01, 0, {});
}

// One S-record of `type` with an address of `addressBytes` bytes.
inline std::string sRecord(int type, uint32_t address, size_t addressBytes, const std::vector<uint8_t> &data,
                           uint8_t checksumDelta = 0)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(addressBytes + data.size() + 1)};
    for (size_t i = addressBytes; i-- > 0;)
    {
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
    {
        sum += b;
    }
    bytes.push_back(static_cast<uint8_t>(~sum + checksumDelta));
    return "S" + std::to_string(type) + hexDigits(bytes) + "\n";
}

// S-records of the chunks: a header, S3 data records, the S5 count and an S7 end.
inline std::string sRecords(const std::vector<ImageChunk> &chunks, size_t recordSize = 16)
{
    std::string text = sRecord(0, 0, 2, {'n', 'a', 'v'});
    uint32_t records = 0;
    for (const ImageChunk &chunk : chunks)
    {
        for (size_t at = 0; at < chunk.bytes.size(); at += recordSize)
        {
            const size_t count = std::min(recordSize, chunk.bytes.size() - at);
            text += sRecord(3, static_cast<uint32_t>(chunk.address + at), 4,
                            std::vector<uint8_t>(chunk.bytes.begin() + static_cast<long>(at),
                                                 chunk.bytes.begin() + static_cast<long>(at + count)));
            ++records;
        }
    }
    text += sRecord(5, records, 2, {});
    return text + sRecord(7, 0, 4, {});
}

// A minimal executable ELF file: one PT_LOAD program header per chunk (its physical
// address the chunk's address, its virtual address elsewhere, as for code linked to
// run from RAM), a PT_NOTE header and an empty PT_LOAD (a bss) that carry nothing.
inline std::vector<uint8_t> elfImage(const std::vector<ImageChunk> &chunks, bool is64 = false, bool bigEndian = false)
{
    const size_t headerSize = is64 ? 64 : 52;
    const size_t entrySize = is64 ? 56 : 32;
    const size_t width = is64 ? 8 : 4;
    const size_t entries = chunks.size() + 2;
    std::vector<uint8_t> out(headerSize + entries * entrySize, 0);
    auto put = [&](size_t at, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
        {
            out[at + (bigEndian ? bytes - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1),
                             static_cast<uint8_t>(bigEndian ? 2 : 1), 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    put(16, 2, 2);                        // ET_EXEC
    put(18, 40, 2);                       // EM_ARM
    put(20, 1, 4);                        // EV_CURRENT
    put(is64 ? 32 : 28, headerSize, width); // e_phoff
    put(is64 ? 52 : 40, headerSize, 2);   // e_ehsize
    put(is64 ? 54 : 42, entrySize, 2);    // e_phentsize
    put(is64 ? 56 : 44, entries, 2);      // e_phnum

    auto entry = [&](size_t index, uint32_t type, uint64_t offset, uint64_t address, uint64_t fileSize,
                     uint64_t memSize) {
        const size_t at = headerSize + index * entrySize;
        put(at, type, 4);
        const size_t fields = at + (is64 ? 8 : 4);
        put(fields, offset, width);
        put(fields + width, address + 0x08000000, width); // p_vaddr
        put(fields + 2 * width, address, width);          // p_paddr
        put(fields + 3 * width, fileSize, width);
        put(fields + 4 * width, memSize, width);
    };
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        entry(i, 1, out.size(), chunks[i].address, chunks[i].bytes.size(), chunks[i].bytes.size());
        out.insert(out.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
    }
    entry(chunks.size(), 4, 0, 0, 16, 16);               // PT_NOTE over the header bytes
    entry(chunks.size() + 1, 1, 0, 0x1FFF9000, 0, 0x400); // bss: memory only
    return out;
}
} // namespace testsupport

#endif
