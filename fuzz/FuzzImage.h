// What every image reader's fuzz target checks of an image it accepted: segments
// sorted, none empty, none touching or overlapping another, all below 4 GiB.
#ifndef NAVRIX_FUZZ_FUZZIMAGE_H
#define NAVRIX_FUZZ_FUZZIMAGE_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvo/FirmwareImage.h"

namespace fuzzing
{
inline void checkSegments(const orvo::FirmwareImage &image)
{
    uint64_t previousEnd = 0;
    bool first = true;
    for (const orvo::ImageSegment &segment : image.segments())
    {
        if (segment.data.empty() || segment.end() > 0x100000000ull || (!first && segment.address <= previousEnd))
        {
            std::abort();
        }
        previousEnd = segment.end();
        first = false;
    }
}

// Runs `read` on the input; a refusal is an ImageError and nothing else.
template <typename Reader>
int readOrRefuse(const uint8_t *data, size_t size, Reader read)
{
    const std::vector<uint8_t> content(data, data + size);
    try
    {
        checkSegments(read(content));
    }
    catch (const orvo::ImageError &)
    {
    }
    orvo::detectFormat(content);
    return 0;
}
} // namespace fuzzing

#endif
