// The minimal host both benchmark hosts share: write-memory and read-memory with the
// same frames as navrix, over any byte link, with buffered reads, no logging and no
// pauses, so that a benchmark can tell the cost of navrix itself from the cost of
// the line and the target. Each host brings only its link.
#ifndef NAVRIX_BENCH_MINIHOST_H
#define NAVRIX_BENCH_MINIHOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace minihost
{
[[noreturn]] void fail(const std::string &what);
// `what`, then the system's reason for the last failed call.
[[noreturn]] void failErrno(const std::string &what);

// A whole word in base-prefix notation of at most 32 bits; fails otherwise.
uint32_t parseNumber(const char *text);

// The bytes to and from the target. The exchange strictly alternates, so the link
// never holds bytes of a later answer: receive() may read ahead whatever arrived.
class Link
{
public:
    virtual ~Link() = default;

    // All of `count` bytes, or fail().
    virtual void send(const uint8_t *bytes, size_t count) = 0;

    // Exactly `count` bytes, from what refill() brought in.
    void receive(uint8_t *out, size_t count);

protected:
    // Reads what is there into `buffer` (at least one byte, at most `capacity`),
    // waiting up to 5 s, or fail()s.
    virtual size_t refill(uint8_t *buffer, size_t capacity) = 0;

private:
    uint8_t m_buffer[256];
    size_t m_head = 0;
    size_t m_tail = 0;
};

// A ping, write-memory of `data` at `address` with its data phase, each frame
// acknowledged and each response a success.
void writeMemory(Link &link, uint32_t address, const std::vector<uint8_t> &data);
// A ping, then read-memory of `count` bytes from `address`; the bytes the target sent.
std::vector<uint8_t> readMemory(Link &link, uint32_t address, uint32_t count);

// The whole command line of a host named `program`, whose first argument, shown as
// `target` in the usage text, `open` turns into a link:
//   program TARGET write ADDRESS FILE        writes the whole file at ADDRESS
//   program TARGET read ADDRESS COUNT FILE   reads COUNT bytes from ADDRESS into FILE
// Returns 0 when the target acknowledged everything and answered with status 0, 1
// with one line "program: reason" on standard error otherwise, 2 after the usage.
int runHost(int argc, char **argv, const char *program, const char *target,
            const std::function<std::unique_ptr<Link>(const char *target)> &open);
} // namespace minihost

#endif
