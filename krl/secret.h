#ifndef KRL_SECRET_H_
#define KRL_SECRET_H_

#include <string>

// Overwrites a password (or any secret) in place, in a way the compiler may not drop, and empties it.
void wipeSecret(std::string& secret);

#endif  // KRL_SECRET_H_
