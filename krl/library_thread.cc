#include "krl/library_thread.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

thread_local bool tlsLibraryThread = false;

// The library's threads, joined once their work is done: at the next start of one, or at the end.
struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    std::list<std::thread> running;  // guarded by mutex
    std::list<std::thread> done;     // their work returned; guarded by mutex
};

Threads& threads() {
    // Never destroyed: a thread left running past endLibraryThreads() may still reach it while the
    // process exits.
    static Threads* all = new Threads;
    return *all;
}

// Joins the threads whose work is done; called without the lock held.
void joinDone() {
    std::list<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(threads().mutex);
        done.swap(threads().done);
    }
    for (std::thread& thread : done) thread.join();
}

}  // namespace

bool runOnLibraryThread(std::function<void()> work) {
    joinDone();
    Threads& all = threads();
    std::lock_guard<std::mutex> lock(all.mutex);
    try {
        all.running.emplace_back();
        auto self = std::prev(all.running.end());
        *self = std::thread([work = std::move(work), self, &all] {
            tlsLibraryThread = true;
            work();
            std::lock_guard<std::mutex> lock(all.mutex);
            all.done.splice(all.done.end(), all.running, self);
            all.ended.notify_all();
        });
    } catch (const std::system_error&) {
        all.running.pop_back();
        return false;
    }
    return true;
}

bool onLibraryThread() { return tlsLibraryThread; }

bool endLibraryThreads(std::chrono::milliseconds timeout) {
    Threads& all = threads();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(all.mutex);
        ended = all.ended.wait_for(lock, timeout, [&all] { return all.running.empty(); });
    }
    joinDone();
    return ended;
}
