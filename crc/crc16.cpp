/*
 * Computes the checksum bit by bit over data that may come in pieces: after crc16_init, each
 * crc16_update continues from the stored value, and crc16_finalize copies it out unchanged.
 */
#include "crc16.h"

#include <cassert>

void crc16_init(crc16_data_t *crc16Config)
{
    assert(crc16Config);
    crc16Config->currentCrc = 0;
}

void crc16_update(crc16_data_t *crc16Config, const uint8_t *src, uint32_t lengthInBytes)
{
    assert(crc16Config);
    assert(src || lengthInBytes == 0);
    uint32_t crc = crc16Config->currentCrc;
    for (uint32_t j = 0; j < lengthInBytes; ++j)
    {
        crc ^= static_cast<uint32_t>(src[j]) << 8;
        for (int i = 0; i < 8; ++i)
        {
            crc <<= 1;
            if (crc & 0x10000)
            {
                crc ^= 0x1021;
            }
        }
    }
    // Bits shifted past bit 15 are not cleared in the loop; they only move further up, away from
    // the tested bit 16, and the cast drops them.
    crc16Config->currentCrc = static_cast<uint16_t>(crc);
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
