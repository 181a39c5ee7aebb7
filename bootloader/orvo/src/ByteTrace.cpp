#include "orvo/ByteTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string.h>

#include "orvo/Logging.h"

namespace orvo
{
const char kHiddenCheckNote[] = "(the CRC of a frame that carries a secret is shown as ** too: it is computed over the "
                                "secret)\n";

namespace
{
// A live sequence to hide: its first `hiddenCount` bytes print as "**" wherever
// the whole sequence appears.
struct Hidden
{
    const std::vector<uint8_t> *bytes;
    size_t hiddenCount;
    bool isCheck;
    // A check's note is given with the first line that hides it.
    bool noted;
};

// The live sequences; a run is single-threaded.
std::vector<Hidden> &hiddenSequences()
{
    static std::vector<Hidden> live;
    return live;
}

void addHidden(const std::vector<uint8_t> &bytes, size_t hiddenCount, bool isCheck)
{
    hiddenSequences().push_back(Hidden{&bytes, hiddenCount, isCheck, false});
}

void removeHidden(const std::vector<uint8_t> &bytes)
{
    std::vector<Hidden> &live = hiddenSequences();
    live.erase(std::remove_if(live.begin(), live.end(), [&bytes](const Hidden &h) { return h.bytes == &bytes; }),
               live.end());
}

bool appearsAt(const uint8_t *bytes, size_t count, size_t at, const std::vector<uint8_t> &sequence)
{
    return !sequence.empty() && at + sequence.size() <= count &&
           std::memcmp(bytes + at, sequence.data(), sequence.size()) == 0;
}

// Marks every byte of [bytes, bytes + count) that a live sequence hides, and
// collects the checks among the sequences that hid any.
std::vector<bool> hiddenPositions(const uint8_t *bytes, size_t count, std::vector<Hidden *> *checksHidden)
{
    std::vector<bool> masked(count, false);
    for (Hidden &hidden : hiddenSequences())
    {
        for (size_t at = 0; at < count; ++at)
        {
            if (!appearsAt(bytes, count, at, *hidden.bytes))
            {
                continue;
            }
            std::fill(masked.begin() + static_cast<long>(at), masked.begin() + static_cast<long>(at + hidden.hiddenCount),
                      true);
            if (hidden.isCheck && checksHidden)
            {
                checksHidden->push_back(&hidden);
            }
        }
    }
    return masked;
}

std::string render(const char *open, const uint8_t *bytes, size_t count, const char *close,
                   std::vector<Hidden *> *checksHidden)
{
    const std::vector<bool> masked = hiddenPositions(bytes, count, checksHidden);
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
} // namespace

std::string trace_text(const char *open, const uint8_t *bytes, size_t count, const char *close)
{
    return render(open, bytes, count, close, nullptr);
}

void trace_bytes(const char *open, const uint8_t *bytes, size_t count, const char *close)
{
    if (!Log::isByteTraceEnabled())
    {
        return;
    }
    std::vector<Hidden *> checksHidden;
    Log::debug2("%s", render(open, bytes, count, close, &checksHidden).c_str());
    bool note = false;
    for (Hidden *check : checksHidden)
    {
        note = note || !check->noted;
        check->noted = true;
    }
    if (note)
    {
        Log::debug2("%s", kHiddenCheckNote);
    }
}

bool holds_secret(const uint8_t *bytes, size_t count)
{
    for (const Hidden &hidden : hiddenSequences())
    {
        for (size_t at = 0; !hidden.isCheck && at < count; ++at)
        {
            if (appearsAt(bytes, count, at, *hidden.bytes))
            {
                return true;
            }
        }
    }
    return false;
}

SecretBytes::SecretBytes(const uint8_t *bytes, size_t count) : m_bytes(bytes, bytes + count)
{
    addHidden(m_bytes, m_bytes.size(), false);
}

SecretBytes::~SecretBytes()
{
    removeHidden(m_bytes);
    // The copy of the secret does not outlive its use.
    explicit_bzero(m_bytes.data(), m_bytes.size());
}

SecretCheck::SecretCheck(const uint8_t *check, size_t checkCount, const uint8_t *payload, size_t payloadCount)
    : m_bytes(check, check + checkCount)
{
    m_bytes.insert(m_bytes.end(), payload, payload + payloadCount);
    addHidden(m_bytes, checkCount, true);
}

SecretCheck::~SecretCheck()
{
    removeHidden(m_bytes);
    // The payload holds the secret.
    explicit_bzero(m_bytes.data(), m_bytes.size());
}
} // namespace orvo
