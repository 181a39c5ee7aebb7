// The S-record reader on arbitrary bytes: an image with sound segments, or an ImageError.
#include "FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzing::readOrRefuse(data, size, [](const std::vector<uint8_t> &content) { return orvo::readSRecord(content); });
}
