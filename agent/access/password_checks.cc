/*
 * Rations password checks through Turn objects: the constructor calls enter, which refuses at once
 * or blocks until a turn is free, and the destructor gives a granted turn back through leave. The
 * counters and the places held by each address change together under one mutex.
 */
#include "agent/access/password_checks.h"

#include "agent/base/log.h"

namespace kragent {
namespace {

constexpr int kAtOnce = 2;
constexpr int kPerAddress = 2;
constexpr std::chrono::minutes kReportInterval(1);

}  // namespace

PasswordChecks::PasswordChecks(int queue) : queue_(queue) {}

PasswordChecks::Turn::Turn(PasswordChecks& checks, const std::string& address)
    : checks_(checks), address_(address), granted_(checks.enter(address)) {}

PasswordChecks::Turn::~Turn() {
    if (granted_) checks_.leave(address_);
}

// With a queue of 16, two logins run and 16 wait; the next is refused. An address's waiting logins
// count against kPerAddress as well as its running ones.
bool PasswordChecks::enter(const std::string& address) {
    std::unique_lock<std::mutex> lock(mutex_);
    int& held = places_[address];
    if (held >= kPerAddress || (running_ >= kAtOnce && waiting_ >= queue_)) {
        // The lookup above created a zero count for a new address; left there, refused addresses
        // would pile up in the map.
        if (held == 0) places_.erase(address);
        noteRefusal();
        return false;
    }
    ++held;
    ++waiting_;
    freed_.wait(lock, [this] { return running_ < kAtOnce; });
    --waiting_;
    ++running_;
    return true;
}

void PasswordChecks::leave(const std::string& address) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        auto found = places_.find(address);
        if (--found->second == 0) places_.erase(found);
    }
    freed_.notify_one();
}

// Called with mutex_ held. The first refusal is logged at once; later ones add up until a refusal
// comes a minute or more after the last report, and that one logs the sum.
void PasswordChecks::noteRefusal() {
    ++refusedUnreported_;
    auto now = std::chrono::steady_clock::now();
    if (reported_ && now - lastReport_ < kReportInterval) return;
    logLine("password checks busy; logins refused: " + std::to_string(refusedUnreported_));
    refusedUnreported_ = 0;
    lastReport_ = now;
    reported_ = true;
}

}  // namespace kragent
