#ifndef KRL_SECRET_H_
#define KRL_SECRET_H_

#include <string>

// Overwrites a password (or any secret) in place, its whole buffer, in a way the compiler may not drop, and
// empties it.
void wipeSecret(std::string& secret);

// Replaces a secret with value, wiping the one it held first.
void replaceSecret(std::string& secret, const std::string& value);

#endif  // KRL_SECRET_H_
