#include "orvo/ByteTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string.h>

#include "orvo/Logging.h"

namespace orvo
{
namespace
{
// The sequences of the live SecretBytes; a run is single-threaded.
std::vector<const std::vector<uint8_t> *> &secrets()
{
    static std::vector<const std::vector<uint8_t> *> live;
    return live;
}

// Marks every byte of [bytes, bytes + count) that belongs to a run equal to a secret.
std::vector<bool> secretPositions(const uint8_t *bytes, size_t count)
{
    std::vector<bool> masked(count, false);
    for (const std::vector<uint8_t> *secret : secrets())
    {
        const size_t length = secret->size();
        for (size_t at = 0; length != 0 && at + length <= count; ++at)
        {
            if (std::memcmp(bytes + at, secret->data(), length) == 0)
            {
                std::fill(masked.begin() + static_cast<long>(at), masked.begin() + static_cast<long>(at + length),
                          true);
            }
        }
    }
    return masked;
}
} // namespace

std::string trace_text(const char *open, const uint8_t *bytes, size_t count, const char *close)
{
    const std::vector<bool> masked = secretPositions(bytes, count);
    std::string text(open);
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        if (masked[i])
        {
            text += i ? " **" : "**";
            continue;
        }
        std::snprintf(hex, sizeof(hex), i ? " %02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text + close;
}

void trace_bytes(const char *open, const uint8_t *bytes, size_t count, const char *close)
{
    if (!Log::isByteTraceEnabled())
    {
        return;
    }
    Log::debug2("%s", trace_text(open, bytes, count, close).c_str());
}

SecretBytes::SecretBytes(const uint8_t *bytes, size_t count) : m_bytes(bytes, bytes + count)
{
    secrets().push_back(&m_bytes);
}

SecretBytes::~SecretBytes()
{
    std::vector<const std::vector<uint8_t> *> &live = secrets();
    live.erase(std::remove(live.begin(), live.end(), &m_bytes), live.end());
    // The copy of the secret does not outlive its use.
    explicit_bzero(m_bytes.data(), m_bytes.size());
}
} // namespace orvo
