// The unlock key's file reader on arbitrary file contents, read both ways a run
// reads it: from a file (a memory-backed one, named by its /proc path) and from
// standard input. A key is taken exactly when the contents are 16 hex digits with
// blanks and one line end; a taken key is those digits in order; a refusal names
// the file and never shows a byte of what it holds. Files longer than the reader's
// bound are refused, whatever they hold.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FlashOptions.h"
#include "FuzzSupport.h"

namespace
{
// A key file longer than this is refused, whatever it holds.
const size_t kMaxKeyFileBytes = 4096;

// What the reader must make of the text, worked out on its own terms.
bool isKeyText(const std::string &text, std::string &digits)
{
    std::string body = text;
    if (!body.empty() && body.back() == '\n')
    {
        body.pop_back();
        if (!body.empty() && body.back() == '\r')
        {
            body.pop_back();
        }
    }
    digits.clear();
    for (char c : body)
    {
        if (c == ' ' || c == '\t')
        {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
        digits += c;
    }
    return digits.size() == 16;
}

void check(const std::string &text, const std::string &path, const std::string &name)
{
    navrixflash::FlashSettings settings;
    settings.unlockKeyPath = path;
    std::istringstream in(path == "-" ? text : std::string());
    std::ostringstream err;
    const int status = navrixflash::readUnlockKey(settings, in, err);
    std::string digits;
    const bool isKey = isKeyText(text, digits) && text.size() <= kMaxKeyFileBytes;
    if (status != (isKey ? -1 : 1) || settings.unlockKey != (isKey ? digits : std::string()))
    {
        std::abort();
    }
    const std::string message = err.str();
    const std::string refusal = "Error: the unlock key in " + name + " must be 16 hexadecimal digits";
    if (isKey ? !message.empty() : message.compare(0, refusal.size(), refusal) != 0)
    {
        std::abort();
    }
    // The refusal is a fixed text around the name: nothing of the contents in it.
    if (!isKey && message.size() != refusal.size() + std::string(" (blanks and one line end allowed).\n").size())
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string key;
    std::string digits;
    if (navrixflash::parseUnlockKey(text, key) != isKeyText(text, digits) || (!key.empty() && key != digits))
    {
        std::abort();
    }
    check(text, "-", "standard input");
    const int fd = fuzzing::fileHolding(data, size);
    if (fd >= 0)
    {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        check(text, path, "'" + path + "'");
        close(fd);
    }
    return 0;
}
