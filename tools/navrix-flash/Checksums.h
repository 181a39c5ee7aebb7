// The two checksums --inspect prints: SHA-256 of an image file, so that a file can
// be matched with the one a build published, and CRC-32 (IEEE 802.3, as zlib and
// most firmware CRC checks compute it) of the image's bytes in address order.
#ifndef NAVRIX_FLASH_CHECKSUMS_H
#define NAVRIX_FLASH_CHECKSUMS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace navrixflash
{
class Sha256
{
public:
    Sha256();

    void update(const uint8_t *bytes, size_t count);
    void update(const std::vector<uint8_t> &bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything updated with; the object is spent afterwards.
    std::array<uint8_t, 32> finish();

    // The digest of `bytes` as 64 lower-case hex digits.
    static std::string hex(const std::vector<uint8_t> &bytes);

private:
    void compress(const uint8_t *block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_block;
    size_t m_blockFill;
    uint64_t m_totalBytes;
};

// Continues a CRC-32 over `count` more bytes; start with 0.
uint32_t crc32Update(uint32_t crc, const uint8_t *bytes, size_t count);
} // namespace navrixflash

#endif
