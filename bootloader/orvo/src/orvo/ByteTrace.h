// The byte trace every transport writes at debug2: the bytes it moved, as hex
// between two marks, on one line. Bytes a caller declared secret print as "**",
// and so do the check bytes of a frame that carries them.
#ifndef ORVO_BYTETRACE_H
#define ORVO_BYTETRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
// Logs "<open>xx xx ...<close>" at debug2 when every byte is to be traced; any run
// of bytes equal to a live SecretBytes prints as "**" for each of its bytes, and so
// does a live SecretCheck. The first line that hides a SecretCheck is followed by
// kHiddenCheckNote, so that a reader knows why a frame's CRC is missing.
void trace_bytes(const char *open, const uint8_t *bytes, size_t count, const char *close);

// The text trace_bytes logs, whether or not tracing is on.
std::string trace_text(const char *open, const uint8_t *bytes, size_t count, const char *close);

// True when a live SecretBytes appears whole among the bytes.
bool holds_secret(const uint8_t *bytes, size_t count);

extern const char kHiddenCheckNote[];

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

// While alive, the check bytes (a CRC) of a frame whose payload carries a secret:
// a check computed over a key gives as many bits of the key away as it has, so the
// trace hides it too. The check is hidden only where the payload follows it, so the
// same two bytes elsewhere on the line stay shown; the payload itself shows as its
// SecretBytes say.
class SecretCheck
{
public:
    SecretCheck(const uint8_t *check, size_t checkCount, const uint8_t *payload, size_t payloadCount);
    ~SecretCheck();

    SecretCheck(const SecretCheck &) = delete;
    SecretCheck &operator=(const SecretCheck &) = delete;

private:
    std::vector<uint8_t> m_bytes;
};
} // namespace orvo

#endif
