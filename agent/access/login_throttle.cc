/*
 * Keeps a record of each client address with recent failed logins and decides from it whether the
 * next login may be checked. Callers ask admit before a password check and report its outcome to
 * failed or succeeded; each of the three first drops the records that are due. Every entry in
 * entries_ has exactly one pair in byForgetTime_, ordered by time, so the due entries and the one
 * to evict stand at its front.
 */
#include "agent/access/login_throttle.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent/base/log.h"

namespace kragent {
namespace {

// Failures that cost nothing: a few typing mistakes.
constexpr int kFreeFailures = 5;

// Rounds up, so that a client that waits as long as it is told doesn't come back early: 1.2 s left
// is told as 2.
long long wholeSeconds(LoginThrottle::Clock::duration duration) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
    return seconds < 1 ? 1 : seconds;
}

}  // namespace

// An IPv4-mapped IPv6 address gets the key of the plain IPv4 address, so that both forms share one
// count. Text that isn't an IPv6 address comes back unchanged.
std::string throttleKey(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN];
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        inet_ntop(AF_INET, bytes + 12, text, sizeof text);
        return text;
    }
    std::memset(bytes + 8, 0, 8);
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return std::string(text) + "/64";
}

LoginThrottle::LoginThrottle(const AccessLimits& limits, size_t maxAddresses)
    : limits_(limits), maxAddresses_(maxAddresses) {}

bool LoginThrottle::admit(const std::string& address, Clock::time_point now, std::chrono::seconds* wait) {
    if (address.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    forgetDue(now);
    auto found = entries_.find(throttleKey(address));
    if (found == entries_.end() || now >= found->second.nextTry) return true;
    ++found->second.refused;
    *wait = std::chrono::seconds(wholeSeconds(found->second.nextTry - now));
    return false;
}

// A failure reported while the address is locked changes nothing, so it can't lengthen the lock.
void LoginThrottle::failed(const std::string& address, Clock::time_point now) {
    if (address.empty()) return;
    std::string key = throttleKey(address);
    std::lock_guard<std::mutex> lock(mutex_);
    forgetDue(now);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        // The evicted address loses its failures, and its lock if it has one.
        if (entries_.size() >= maxAddresses_) forget(entries_.find(byForgetTime_.begin()->second));
        found = entries_.emplace(key, Entry()).first;
    } else if (found->second.locked) {
        return;  // a check that began before the lock
    }
    Entry& entry = found->second;
    ++entry.failures;
    if (entry.failures >= limits_.loginFailures) {
        entry.locked = true;
        entry.nextTry = now + limits_.loginLock;
        logLine("logins from " + key + " locked for " + std::to_string(limits_.loginLock.count()) +
                " s after " + std::to_string(entry.failures) + " failures");
        // A locked entry is forgotten just when its lock ends, so the address starts again from
        // zero failures.
        schedule(found, entry.nextTry);
        return;
    }
    entry.nextTry = now + delayAfter(entry.failures);
    schedule(found, now + limits_.loginLock);
}

void LoginThrottle::succeeded(const std::string& address, Clock::time_point now) {
    if (address.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    forgetDue(now);
    auto found = entries_.find(throttleKey(address));
    if (found != entries_.end()) forget(found);
}

size_t LoginThrottle::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void LoginThrottle::forgetDue(Clock::time_point now) {
    while (!byForgetTime_.empty() && byForgetTime_.begin()->first <= now) {
        forget(entries_.find(byForgetTime_.begin()->second));
    }
}

void LoginThrottle::forget(Entries::iterator entry) {
    // This refers into the entry, which must therefore be erased last.
    const std::string& key = entry->first;
    if (entry->second.locked) {
        logLine("logins from " + key +
                " unlocked; attempts refused: " + std::to_string(entry->second.refused));
    } else if (entry->second.refused > 0) {
        logLine("failed logins from " + key +
                " forgotten; attempts refused: " + std::to_string(entry->second.refused));
    }
    byForgetTime_.erase({entry->second.forgetAt, key});
    entries_.erase(entry);
}

void LoginThrottle::schedule(Entries::iterator entry, Clock::time_point forgetAt) {
    // A new entry still has the default time and no pair to remove; an older one's pair must go,
    // or the entry would have two.
    if (entry->second.forgetAt != Clock::time_point())
        byForgetTime_.erase({entry->second.forgetAt, entry->first});
    entry->second.forgetAt = forgetAt;
    byForgetTime_.emplace(forgetAt, entry->first);
}

// With the default limits, failures 1 to 5 bring no delay, the 6th 1 s, the 7th 2 s, the 8th 4 s
// and the 9th 8 s; the 10th locks instead. Doubling stops once the delay reaches loginLock, which
// also caps the result.
LoginThrottle::Clock::duration LoginThrottle::delayAfter(int failures) const {
    if (failures <= kFreeFailures || limits_.loginDelay.count() == 0) return Clock::duration::zero();
    Clock::duration delay = limits_.loginDelay;
    for (int i = kFreeFailures + 1; i < failures && delay < limits_.loginLock; ++i) delay *= 2;
    return std::min<Clock::duration>(delay, limits_.loginLock);
}

}  // namespace kragent
