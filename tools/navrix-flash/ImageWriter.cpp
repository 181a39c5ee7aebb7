#include "ImageWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"
#include "FlashPlan.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
ImageFormat formatForFileName(const std::string &path)
{
    const ImageFormat named = formatOfName(path);
    return named == ImageFormat::Auto ? ImageFormat::Binary : named;
}

std::string imageFileText(ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes)
{
    return writeImageText(format, address, bytes);
}

void writeFileWhole(const std::string &path, const std::string &content)
{
    const std::string temporary = path + ".part";
    auto fail = [&](const char *what) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: cannot %s '%s': %s", what, path.c_str(), reason.c_str()));
    };
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid())
        {
            fail("create");
        }
        size_t done = 0;
        while (done < content.size())
        {
            const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                fail("write");
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd.get()) != 0)
        {
            fail("write");
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
    {
        fail("write");
    }
}
} // namespace navrixflash
