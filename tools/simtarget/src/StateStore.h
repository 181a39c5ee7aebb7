// The files under the state directory that make the target's memory survive a
// restart: byte images written through on every change, and a small key=value
// file replaced atomically, so that killing the process loses nothing.
#ifndef SIMTARGET_STATE_STORE_H
#define SIMTARGET_STATE_STORE_H

#include "orvo/UniqueFd.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simtarget
{
// Creates the directory (and its parents) when missing; throws std::runtime_error.
void makeDirectories(const std::string &path);

// A byte image mirrored in a file. A missing file starts as `size` bytes of
// `fill`; a file of another size is cut or extended with `fill`.
class PersistentBytes
{
public:
    PersistentBytes(const std::string &path, size_t size, uint8_t fill);

    const uint8_t *data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

    void write(size_t offset, const uint8_t *bytes, size_t count);
    void fill(size_t offset, size_t count, uint8_t value);

private:
    void store(size_t offset, size_t count);

    std::string m_path;
    orvo::UniqueFd m_fd;
    std::vector<uint8_t> m_bytes;
};

// Named numbers in a text file of "key=value" lines.
class KeyValueFile
{
public:
    explicit KeyValueFile(std::string path);

    uint32_t get(const std::string &key, uint32_t fallback) const;
    void set(const std::string &key, uint32_t value);

private:
    void save() const;

    std::string m_path;
    std::map<std::string, uint32_t> m_values;
};

// Appends received bytes to a file that is started afresh for each transfer.
class IntakeFile
{
public:
    explicit IntakeFile(std::string path) : m_path(std::move(path)) {}
    void begin();
    void append(const uint8_t *bytes, size_t count);

    // The bytes taken since begin() and their CRC-32 (IEEE 802.3, as zlib's crc32),
    // which the event log records so that a test sees the file arrived whole.
    uint64_t size() const { return m_size; }
    uint32_t crc32() const { return m_crc ^ 0xFFFFFFFFu; }

private:
    std::string m_path;
    orvo::UniqueFd m_fd;
    uint64_t m_size = 0;
    uint32_t m_crc = 0xFFFFFFFFu;
};
} // namespace simtarget

#endif
