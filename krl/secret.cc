#include "krl/secret.h"

#include <sodium.h>

void wipeSecret(std::string& secret) {
    // The whole buffer: a longer secret held earlier may have left its tail beyond the current length.
    secret.resize(secret.capacity());
    sodium_memzero(&secret[0], secret.size());
    secret.clear();
}

void replaceSecret(std::string& secret, const std::string& value) {
    if (&secret == &value) return;
    wipeSecret(secret);
    secret = value;
}
