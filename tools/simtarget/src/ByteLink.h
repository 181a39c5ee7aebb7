// The byte stream between the simulated target and the host: a pseudo-terminal,
// a serial device, a CAN interface, or an in-memory queue in tests.
#ifndef SIMTARGET_BYTE_LINK_H
#define SIMTARGET_BYTE_LINK_H

#include <cstddef>
#include <cstdint>

namespace simtarget
{
class ByteLink
{
public:
    virtual ~ByteLink() = default;

    // Returns the number of bytes placed in `buffer` (at most `maxCount`), as soon
    // as at least one is there; 0 once `timeoutMs` passed without any.
    virtual size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) = 0;

    // Sends all `count` bytes; false when the link could not take them.
    virtual bool write(const uint8_t *bytes, size_t count) = 0;
};
} // namespace simtarget

#endif
