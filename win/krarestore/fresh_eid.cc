/*
 * Fills sixteen bytes from std::random_device, marks them as a version 4 UUID and hands their
 * hexadecimal text to KRLEID.
 */
#include "win/krarestore/fresh_eid.h"

#include <cstdint>
#include <cstdio>
#include <random>

KRLEID freshEid() {
    std::random_device source;
    uint8_t bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        uint32_t word = source();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // The version nibble and the variant bits overwrite random ones: 0xab in byte 6 becomes 0x4b,
    // 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return KRLEID(text);
}
