#include "crc16.h"

#include <array>
#include <cassert>

namespace
{
const uint16_t kPolynomial = 0x1021;

// The CRC of each byte value alone, shifted through the polynomial bit by bit once
// here so that each byte of a frame costs one look-up, not eight shifts.
constexpr std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte)
    {
        uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
        {
            crc = (crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> g_crcTable = makeTable();
} // namespace

void crc16_init(crc16_data_t *crc16Config)
{
    assert(crc16Config);
    crc16Config->currentCrc = 0;
}

void crc16_update(crc16_data_t *crc16Config, const uint8_t *src, uint32_t lengthInBytes)
{
    assert(crc16Config);
    assert(src || lengthInBytes == 0);
    uint16_t crc = crc16Config->currentCrc;
    for (uint32_t j = 0; j < lengthInBytes; ++j)
    {
        crc = static_cast<uint16_t>((crc << 8) ^ g_crcTable[(crc >> 8) ^ src[j]]);
    }
    crc16Config->currentCrc = crc;
}

void crc16_finalize(crc16_data_t *crc16Config, uint16_t *hash)
{
    assert(crc16Config);
    assert(hash);
    *hash = crc16Config->currentCrc;
}

uint16_t crc16_compute(const uint8_t *src, uint32_t lengthInBytes)
{
    crc16_data_t state;
    crc16_init(&state);
    crc16_update(&state, src, lengthInBytes);
    uint16_t result;
    crc16_finalize(&state, &result);
    return result;
}
