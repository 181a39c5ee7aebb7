// What navrix-flash knows of an image beyond its segments: how its file is read
// (and what a refused file looks like instead), where the application starts, and
// the initial stack pointer its vector table holds.
#ifndef NAVRIX_FLASH_IMAGEFACTS_H
#define NAVRIX_FLASH_IMAGEFACTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "FlashPlan.h"
#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// Reads `content` of the file `path` as `format`; with Auto, a name that promises a
// format (app.hex) makes it required, so a gzip file or a text named like records
// is refused with its first bad line, never programmed as raw bytes. A refusal adds
// what the content looks like when that is another format ("'app.hex' looks like an
// ELF file; rename it or use --format elf").
orvo::FirmwareImage readImageAsNamed(const std::string &path, const std::vector<uint8_t> &content,
                                     orvo::ImageFormat format, uint32_t binaryAddress);

// An ELF file's e_entry (32- or 64-bit, either byte order); false for anything
// else, and for an entry beyond 32 bits.
bool elfEntry(const std::vector<uint8_t> &content, uint32_t &entry);

// A Cortex-M vector table at the start of the image's first segment: word 0 the
// initial stack pointer, word 1 the reset handler.
struct VectorTable
{
    bool found = false;
    uint32_t stackPointer = 0;
    uint32_t resetHandler = 0;
};

// Taken for a vector table only when it looks like one: the segment starts on a
// 128-byte boundary (where a core can find a table) and holds both words, the stack
// pointer is word-aligned and within or at the top of `map`'s RAM (any nonzero one
// when the map has no RAM), and the reset handler, its Thumb bit aside, points
// into the image's own bytes.
VectorTable findVectorTable(const orvo::FirmwareImage &image, const TargetMemory &map);

// Where the application starts and from where that is known.
struct EntryPoint
{
    enum Source
    {
        None,
        // --run ADDRESS
        Given,
        // e_entry of an ELF file
        Elf,
        // the reset handler of the image's vector table
        VectorTableReset
    };
    Source source = None;
    uint32_t address = 0;
    // The vector table's initial stack pointer, else 0.
    uint32_t stackPointer = 0;
    bool hasStackPointer = false;
};

const char *entrySourceWord(EntryPoint::Source source);

// `elfEntryAddress` (an ELF file's e_entry; 0 for none) when it is not 0, else the
// vector table's reset handler; the stack pointer from the vector table either way.
EntryPoint findEntryPoint(const orvo::FirmwareImage &image, uint32_t elfEntryAddress, const TargetMemory &map);

// The e_entry of `content` when `image` was read from it as ELF, else 0.
uint32_t imageElfEntry(const std::vector<uint8_t> &content, const orvo::FirmwareImage &image);

// Notes on the image's RAM segments, which a reset clears; none when it has none.
std::vector<std::string> ramSegmentNotes(const orvo::FirmwareImage &image, const FlashPlan &plan);
} // namespace navrixflash

#endif
