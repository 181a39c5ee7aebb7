/*
 * Keeps the target's state in files, so that it outlasts the process. PersistentBytes holds a
 * memory image and writes each changed range through to the same offset in its file. KeyValueFile
 * loads its pairs once, answers from memory and rewrites the whole file when a value changes.
 * IntakeFile appends incoming bytes while keeping a running size and CRC. System calls that fail
 * throw std::runtime_error with the path and the errno text.
 */
#include "StateStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace simtarget
{
namespace
{
// Reads errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void fail(const std::string &what, const std::string &path)
{
    throw std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

// pwrite may take only part of the bytes, so pointer, count and offset advance together until none
// are left.
void writeAll(int fd, const uint8_t *bytes, size_t count, off_t offset, const std::string &path)
{
    while (count > 0)
    {
        ssize_t done = ::pwrite(fd, bytes, count, offset);
        if (done < 0 && errno == EINTR)
        {
            continue;
        }
        if (done <= 0)
        {
            fail("cannot write", path);
        }
        bytes += done;
        count -= static_cast<size_t>(done);
        offset += done;
    }
}

size_t readAll(int fd, uint8_t *bytes, size_t count, const std::string &path)
{
    size_t total = 0;
    while (total < count)
    {
        ssize_t done = ::pread(fd, bytes + total, count - total, static_cast<off_t>(total));
        if (done < 0 && errno == EINTR)
        {
            continue;
        }
        if (done < 0)
        {
            fail("cannot read", path);
        }
        // End of file: the short total tells the caller how much was there.
        if (done == 0)
        {
            break;
        }
        total += static_cast<size_t>(done);
    }
    return total;
}
} // namespace

void makeDirectories(const std::string &path)
{
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 so that
    // a leading slash yields no empty prefix.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
        {
            fail("cannot create directory", prefix);
        }
        if (slash == std::string::npos)
        {
            break;
        }
    }
    // mkdir reports EEXIST for a plain file too, so the final path still has to be checked.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        // A successful stat of a plain file sets no errno, so the reason is supplied here.
        errno = ENOTDIR;
        fail("not a directory", path);
    }
}

// Existing file content wins over `fill`. The file ends up exactly `size` bytes long: a longer one
// is cut, and one with 0x1000 of 0x4000 bytes keeps those and gets 0x3000 fill bytes written after
// them.
PersistentBytes::PersistentBytes(const std::string &path, size_t size, uint8_t fill)
    : m_path(path), m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)), m_bytes(size, fill)
{
    if (!m_fd.valid())
    {
        fail("cannot open", path);
    }
    size_t loaded = readAll(m_fd.get(), m_bytes.data(), size, path);
    if (::ftruncate(m_fd.get(), static_cast<off_t>(loaded)) != 0)
    {
        fail("cannot resize", path);
    }
    if (loaded < size)
    {
        store(loaded, size - loaded);
    }
}

// The caller keeps offset + count within the size given at construction; nothing here checks it.
void PersistentBytes::write(size_t offset, const uint8_t *bytes, size_t count)
{
    // An empty write (a fill of 0 bytes, an empty data frame) may come with no buffer at all.
    if (count == 0)
    {
        return;
    }
    std::memcpy(m_bytes.data() + offset, bytes, count);
    store(offset, count);
}

void PersistentBytes::fill(size_t offset, size_t count, uint8_t value)
{
    if (count == 0)
    {
        return;
    }
    std::memset(m_bytes.data() + offset, value, count);
    store(offset, count);
}

void PersistentBytes::store(size_t offset, size_t count)
{
    writeAll(m_fd.get(), m_bytes.data() + offset, count, static_cast<off_t>(offset), m_path);
}

KeyValueFile::KeyValueFile(std::string path) : m_path(std::move(path))
{
    // A file that does not exist yields no lines and so an empty map.
    std::ifstream in(m_path);
    std::string line;
    while (std::getline(in, line))
    {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
        {
            // Base 0 accepts the 0x form that save writes as well as plain decimal; a repeated key
            // keeps its last value.
            m_values[line.substr(0, equals)] = static_cast<uint32_t>(std::strtoul(line.c_str() + equals + 1, nullptr, 0));
        }
    }
}

uint32_t KeyValueFile::get(const std::string &key, uint32_t fallback) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? fallback : found->second;
}

void KeyValueFile::set(const std::string &key, uint32_t value)
{
    // An unchanged value costs no file write.
    auto found = m_values.find(key);
    if (found != m_values.end() && found->second == value)
    {
        return;
    }
    m_values[key] = value;
    save();
}

void KeyValueFile::save() const
{
    std::string text;
    char line[128];
    for (const auto &entry : m_values)
    {
        std::snprintf(line, sizeof(line), "%s=0x%x\n", entry.first.c_str(), static_cast<unsigned>(entry.second));
        text += line;
    }
    // Written beside and renamed over, so a kill never leaves half a file.
    std::string temporary = m_path + ".new";
    // O_TRUNC clears what an interrupted save may have left under this name.
    orvo::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
    {
        fail("cannot create", temporary);
    }
    writeAll(fd.get(), reinterpret_cast<const uint8_t *>(text.data()), text.size(), 0, temporary);
    fd.reset();
    if (::rename(temporary.c_str(), m_path.c_str()) != 0)
    {
        fail("cannot replace", m_path);
    }
}

void IntakeFile::begin()
{
    m_size = 0;
    m_crc = 0xFFFFFFFFu;
    m_fd.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
    if (!m_fd.valid())
    {
        fail("cannot create", m_path);
    }
}

void IntakeFile::append(const uint8_t *bytes, size_t count)
{
    // The first append starts the file itself, emptying an earlier one. This must precede the
    // counting below, since begin resets size and CRC.
    if (!m_fd.valid())
    {
        begin();
    }
    m_size += count;
    for (size_t i = 0; i < count; ++i)
    {
        m_crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
        {
            // One step of the reflected CRC-32: a low bit of 1 makes the mask 0xFFFFFFFF and
            // applies the polynomial, a 0 makes it 0 and only shifts. The register is kept here
            // without the final inversion, so the next append can carry on from it.
            m_crc = (m_crc >> 1) ^ (0xEDB88320u & (0u - (m_crc & 1u)));
        }
    }
    while (count > 0)
    {
        ssize_t done = ::write(m_fd.get(), bytes, count);
        if (done < 0 && errno == EINTR)
        {
            continue;
        }
        if (done <= 0)
        {
            fail("cannot write", m_path);
        }
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}
} // namespace simtarget
