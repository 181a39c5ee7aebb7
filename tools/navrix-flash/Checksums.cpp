/*
 * Computes SHA-256 over a message that arrives in pieces, and a CRC-32 that the caller carries
 * from call to call. update gathers bytes into one 64-byte block and hands it to compress whenever
 * it is full, so pieces may have any size. finish sends its padding and length through update too,
 * so the closing blocks take the same path as the data. State, block fill and byte count stay in
 * the object, which therefore serves one message.
 */
#include "Checksums.h"

#include <algorithm>
#include <cstdio>

namespace navrixflash
{
namespace
{
const uint32_t g_roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t rotateRight(uint32_t value, unsigned bits)
{
    // Valid for 1 to 31 bits only: with 0 the left shift would be by 32, which is undefined for a
    // 32-bit value.
    return (value >> bits) | (value << (32 - bits));
}

// The reflected table of the IEEE polynomial 0x04C11DB7, built once.
struct Crc32Table
{
    uint32_t entries[256];
    Crc32Table()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
            {
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            }
            entries[i] = value;
        }
    }
};
} // namespace

Sha256::Sha256() : m_state(kInitialState), m_block(), m_blockFill(0), m_totalBytes(0) {}

void Sha256::compress(const uint8_t *block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
    {
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    }
    // Each word depends on earlier ones up to 16 back, so the first 16 must be in place and the
    // order must rise.
    for (int i = 16; i < 64; ++i)
    {
        const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i)
    {
        const uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + g_roundConstants[i] + w[i];
        const uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        // The eight variables move down one place; going from h to a lets each take its
        // neighbour's value before that is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void Sha256::update(const uint8_t *bytes, size_t count)
{
    m_totalBytes += count;
    while (count > 0)
    {
        const size_t take = std::min(count, m_block.size() - m_blockFill);
        std::copy(bytes, bytes + take, m_block.begin() + static_cast<long>(m_blockFill));
        m_blockFill += take;
        bytes += take;
        count -= take;
        if (m_blockFill == m_block.size())
        {
            compress(m_block.data());
            m_blockFill = 0;
        }
    }
}

std::array<uint8_t, 32> Sha256::finish()
{
    // Taken before the padding, as the update calls below add to m_totalBytes as well.
    const uint64_t bits = m_totalBytes * 8;
    // A 1 bit, zeros up to 8 bytes short of a block's end, then the length in bits.
    const uint8_t one = 0x80;
    update(&one, 1);
    const uint8_t zero = 0;
    // A 3-byte message stands at 4 after the 0x80 and takes 52 zeros. A 60-byte one stands at 61,
    // so 3 zeros complete the block, update compresses it, and 56 more fill the next.
    while (m_blockFill != 56)
    {
        update(&zero, 1);
    }
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
    {
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    update(length, sizeof(length));
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

std::string Sha256::hex(const std::vector<uint8_t> &bytes)
{
    Sha256 sha;
    sha.update(bytes);
    std::string text;
    // Two digits and the terminating zero.
    char pair[3];
    for (uint8_t b : sha.finish())
    {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        text += pair;
    }
    return text;
}

uint32_t crc32Update(uint32_t crc, const uint8_t *bytes, size_t count)
{
    static const Crc32Table table;
    // The complement here undoes the one on return, so a result passed back in continues the sum;
    // a first crc of 0 becomes 0xFFFFFFFF, the usual starting value.
    crc = ~crc;
    for (size_t i = 0; i < count; ++i)
    {
        crc = table.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
} // namespace navrixflash
