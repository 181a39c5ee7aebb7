// CRC-16/XMODEM: polynomial 0x1021, initial value 0, MSB first, no reflection,
// no final XOR. Used by the framing protocol on every transport.
#ifndef NAVRIX_CRC16_H
#define NAVRIX_CRC16_H

#include <cstdint>

struct crc16_data_t
{
    uint16_t currentCrc;
};

void crc16_init(crc16_data_t *crc16Config);
void crc16_update(crc16_data_t *crc16Config, const uint8_t *src, uint32_t lengthInBytes);
void crc16_finalize(crc16_data_t *crc16Config, uint16_t *hash);

// Convenience for a single contiguous buffer.
uint16_t crc16_compute(const uint8_t *src, uint32_t lengthInBytes);

#endif
