#include "ImageWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "orvo/UniqueFd.h"
#include "FlashPlan.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// "bin, ihex or srec": the formats whose table row has a writer.
std::string writableFormats()
{
    const std::vector<std::string> words = writableFormatWords();
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
    {
        text += (i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ")) + words[i];
    }
    return text;
}

// "an ELF file", "a secure-boot file": a file of `format` as a message names it.
std::string aFileOf(ImageFormat format)
{
    std::string name = formatName(format);
    const std::string file = " file";
    if (name.size() < file.size() || name.compare(name.size() - file.size(), file.size(), file) != 0)
    {
        name += file;
    }
    return (std::string("AEIOUaeiou").find(name[0]) != std::string::npos ? "an " : "a ") + name;
}

} // namespace

ImageFormat formatForFileName(const std::string &path)
{
    const ImageFormat named = formatOfName(path);
    return named == ImageFormat::Auto ? ImageFormat::Binary : named;
}

std::string imageFileText(ImageFormat format, uint32_t address, const std::vector<uint8_t> &bytes)
{
    return writeImageText(format, address, bytes);
}

ImageTextEncoder::ImageTextEncoder(ImageFormat format, uint32_t address) : m_encoder(imageEncoder(format, address))
{
}

std::string ImageTextEncoder::add(const uint8_t *data, size_t size)
{
    return m_encoder->add(data, size);
}

std::string ImageTextEncoder::flush()
{
    return m_encoder->flush();
}

std::string ImageTextEncoder::end()
{
    return m_encoder->end();
}

void writeFileWhole(const std::string &path, const std::string &content, int mode)
{
    const std::string temporary = path + ".part";
    auto fail = [&](const char *what) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: cannot %s '%s': %s", what, path.c_str(), reason.c_str()));
    };
    {
        // Never through a link someone left under the temporary name.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid())
        {
            fail("create");
        }
        if (mode >= 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0)
        {
            fail("create");
        }
        if (!utils::write_all(fd.get(), content))
        {
            fail("write");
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

//
// ReadOutput
//

namespace
{
[[noreturn]] void refuse(const char *what, const std::string &path, int error)
{
    throw FlashFailure(kFlashExit_Error,
                       format_string("Error: cannot %s '%s': %s", what, path.c_str(), std::strerror(error)));
}

// The folder a path names its file in, with the slash that joins it to a name.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symlinks ends at, which need not exist yet; each link's text
// counts from the folder the link stands in.
std::string linkEnd(const std::string &path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        {
            return current;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size() - 1);
        if (length <= 0)
        {
            refuse("write", path, errno ? errno : ENOENT);
        }
        const std::string target(text.data(), static_cast<size_t>(length));
        current = target[0] == '/' ? target : folderOf(current) + target;
    }
    refuse("write", path, ELOOP);
}

// Refuses with the reason unless this user may do `mode` (W_OK, X_OK) to `path`.
// The effective ids decide, as they decide the open and the rename to come.
void requireAccess(const std::string &path, int mode, const char *what, const std::string &shown)
{
    if (::faccessat(AT_FDCWD, path.empty() ? "." : path.c_str(), mode, AT_EACCESS) != 0)
    {
        refuse(what, shown, errno);
    }
}

// A regular file: the whole text is held and replaces the file in one rename.
class WholeFile : public ReadOutput
{
public:
    // `existing`: the file is there, with the permission bits `mode`.
    WholeFile(const std::string &path, const std::string &file, ImageFormat format, bool existing, mode_t mode)
        : ReadOutput(path, format), m_file(file), m_existing(existing), m_mode(mode)
    {
    }

    std::string cut() override
    {
        m_text.clear();
        return "'" + m_name + "' was not written" + (m_existing ? " (it is kept as it was)" : "");
    }

protected:
    void put(const std::string &text) override { m_text += text; }
    // The replaced file's permissions stay: a dump kept private stays private.
    void complete() override { writeFileWhole(m_file, m_text, m_existing ? static_cast<int>(m_mode) : -1); }

private:
    std::string m_file; // the file replaced: the path, or where its symlinks end
    bool m_existing;
    mode_t m_mode;
    std::string m_text;
};

// A device, FIFO or standard output: written in place as the bytes come; a write
// error ends the read at once, saying how much the output got.
class StreamedFile : public ReadOutput
{
public:
    StreamedFile(const std::string &name, const std::string &quoted, ImageFormat format, int fd, UniqueFd owned)
        : ReadOutput(name, format), m_quoted(quoted), m_fd(fd), m_owned(std::move(owned))
    {
    }

    std::string cut() override
    {
        if (!m_encoder)
        {
            return "nothing was written to " + m_quoted;
        }
        // The records of what came, complete, for a reader that takes what it can.
        try
        {
            put(m_encoder->flush());
        }
        catch (const FlashFailure &)
        {
        }
        return got();
    }

protected:
    void put(const std::string &text) override
    {
        const size_t held = m_encoder->held();
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                const int error = n < 0 ? errno : EIO;
                // Raw bytes are counted one by one; a record counts once it is whole.
                if (m_format == ImageFormat::Binary)
                {
                    m_delivered += done;
                }
                throw FlashFailure(kFlashExit_Error, format_string("Error: cannot write %s: %s; %s", m_quoted.c_str(),
                                                                   std::strerror(error), got().c_str()));
            }
            done += static_cast<size_t>(n);
        }
        m_delivered = m_taken - held;
    }

    void complete() override {}

private:
    std::string got() const
    {
        return format_string("%s got only the first %llu of %u bytes%s", m_quoted.c_str(),
                             static_cast<unsigned long long>(m_delivered), m_size,
                             m_format == ImageFormat::Binary ? "" : ", without the end record");
    }

    std::string m_quoted;
    int m_fd;
    UniqueFd m_owned;
    uint64_t m_delivered = 0; // bytes taken whose text the output took
};

// --format auto takes the format from the name; a name that promises a format
// --read cannot write would not program back as it was read.
ImageFormat formatFor(const std::string &path, ImageFormat requested)
{
    if (requested != ImageFormat::Auto)
    {
        return requested;
    }
    if (path == "-")
    {
        return ImageFormat::Binary;
    }
    const ImageFormat named = formatOfName(path);
    if (named != ImageFormat::Auto && !canWriteFormat(named))
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: --read writes %s files; '%s' names %s (--format bin writes raw "
                                         "bytes under any name)",
                                         writableFormats().c_str(), path.c_str(), aFileOf(named).c_str()));
    }
    return formatForFileName(path);
}

std::unique_ptr<ReadOutput> openInPlace(const std::string &path, ImageFormat format)
{
    // Without O_NONBLOCK, a FIFO nobody reads would hold the open for ever.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
    {
        refuse("write", path, errno);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        refuse("write", path, errno);
    }
    const int raw = fd.get();
    return std::unique_ptr<ReadOutput>(new StreamedFile(path, "'" + path + "'", format, raw, std::move(fd)));
}

std::unique_ptr<ReadOutput> openWhole(const std::string &path, ImageFormat format)
{
    const std::string file = linkEnd(path);
    const std::string folder = folderOf(file);
    struct stat info;
    if (::stat(file.c_str(), &info) == 0)
    {
        requireAccess(file, W_OK, "write", path);
        if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        {
            const int error = errno;
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: cannot create '%s.part', which replaces '%s' once complete: %s",
                                             file.c_str(), path.c_str(), std::strerror(error)));
        }
        return std::unique_ptr<ReadOutput>(new WholeFile(path, file, format, true, info.st_mode & 07777));
    }
    if (errno != ENOENT)
    {
        refuse(errno == ENOTDIR ? "create" : "write", path, errno);
    }
    struct stat folderInfo;
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderInfo) != 0)
    {
        refuse("create", path, errno);
    }
    if (!S_ISDIR(folderInfo.st_mode))
    {
        refuse("create", path, ENOTDIR);
    }
    requireAccess(folder, W_OK | X_OK, "create", path);
    return std::unique_ptr<ReadOutput>(new WholeFile(path, file, format, false, 0));
}
} // namespace

std::unique_ptr<ReadOutput> ReadOutput::open(const std::string &path, ImageFormat requested)
{
    const ImageFormat format = formatFor(path, requested);
    if (path == "-")
    {
        return std::unique_ptr<ReadOutput>(
            new StreamedFile("standard output", "standard output", format, STDOUT_FILENO, UniqueFd()));
    }
    // What the path leads to, symlinks followed (/dev/stdout included).
    struct stat info;
    if (::stat(path.c_str(), &info) == 0)
    {
        if (S_ISDIR(info.st_mode))
        {
            refuse("write", path, EISDIR);
        }
        if (!S_ISREG(info.st_mode))
        {
            return openInPlace(path, format);
        }
    }
    return openWhole(path, format);
}

void ReadOutput::begin(uint32_t address, uint32_t size)
{
    m_size = size;
    m_encoder.reset(new ImageTextEncoder(m_format, address));
}

void ReadOutput::take(const uint8_t *data, size_t size)
{
    m_taken += size;
    put(m_encoder->add(data, size));
}

void ReadOutput::finish()
{
    put(m_encoder->end());
    complete();
}
} // namespace navrixflash
