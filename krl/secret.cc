#include "krl/secret.h"

#include <sodium.h>

void wipeSecret(std::string& secret) {
    if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
    secret.clear();
}
