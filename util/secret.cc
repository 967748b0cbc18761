/*
 * Zeroes secrets held in strings or raw memory with libsodium's sodium_memzero.
 */
#include "util/secret.h"

#include <sodium.h>

void wipeSecret(std::string& secret) {
    // Growing to the capacity reallocates nothing and brings the tail within size().
    secret.resize(secret.capacity());
    wipeSecret(&secret[0], secret.size());
    secret.clear();
}

void wipeSecret(void* data, size_t size) { sodium_memzero(data, size); }

void replaceSecret(std::string& secret, const std::string& value) {
    // Wiping first would empty value too if both were the same string.
    if (&secret == &value) return;
    wipeSecret(secret);
    secret = value;
}
