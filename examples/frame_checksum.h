/* The POSIX cksum of a frame (CRC-32, polynomial 0x04C11DB7, with the length
 * appended), so an example's output can be checked against `cksum` of the
 * same bytes. */
#ifndef VELK_EXAMPLES_FRAME_CHECKSUM_H
#define VELK_EXAMPLES_FRAME_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

static uint32_t CksumUpdate(uint32_t crc, const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= (uint32_t)bytes[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

static uint32_t Cksum(const uint8_t *bytes, size_t size) {
    uint32_t crc = CksumUpdate(0, bytes, size);
    for (size_t length = size; length; length >>= 8) {
        uint8_t byte = (uint8_t)length;
        crc = CksumUpdate(crc, &byte, 1);
    }
    return ~crc;
}

#endif
