// The byte trace every transport writes at debug2: the bytes it moved, as hex
// between two marks, on one line. Bytes a caller declared secret print as "**".
#ifndef ORVO_BYTETRACE_H
#define ORVO_BYTETRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
// Logs "<open>xx xx ...<close>" at debug2 when every byte is to be traced; any run
// of bytes equal to a live SecretBytes prints as "**" for each of its bytes.
void trace_bytes(const char *open, const uint8_t *bytes, size_t count, const char *close);

// The text trace_bytes logs, whether or not tracing is on.
std::string trace_text(const char *open, const uint8_t *bytes, size_t count, const char *close);

// While alive, a byte sequence that no trace may show, such as a security key on
// its way out. The transports see only bytes, so the trace masks the sequence
// wherever it appears in what they move; the caller who knows which bytes are
// secret (the command) declares them, and no layer below has to know why.
class SecretBytes
{
public:
    SecretBytes(const uint8_t *bytes, size_t count);
    ~SecretBytes();

    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

private:
    std::vector<uint8_t> m_bytes;
};
} // namespace orvo

#endif
