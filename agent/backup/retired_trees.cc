/*
 * Queues paths of old trees and deletes them one after another on a single worker thread. remove()
 * adds a path and starts the thread on first use; work() sleeps until there is a path or a stop,
 * and the destructor asks for the stop and joins.
 */
#include "agent/backup/retired_trees.h"

#include <malloc.h>

#include <utility>

#include "agent/base/log.h"
#include "store/tree_removal.h"

namespace kragent {
using base::ErrorCode;
using base::Status;

RetiredTrees::~RetiredTrees() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex, so the worker can't miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    queued_.notify_all();
    if (worker_.joinable()) worker_.join();
}

RetiredTrees& RetiredTrees::instance() {
    static RetiredTrees trees;
    return trees;
}

void RetiredTrees::remove(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        paths_.push_back(path);
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    queued_.notify_all();
}

void RetiredTrees::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !paths_.empty(); });
        if (stopping_) return;
        std::string path = std::move(paths_.front());
        paths_.pop_front();
        // Unlocked during the slow deletion, so that remove() doesn't block its callers meanwhile.
        lock.unlock();
        Status status = store::removeDeepTree(path, &stopping_);
        if (!status.ok() && !status.is(ErrorCode::kCancelled))
            logLine("can't remove " + path + ": " + status.message());
        ::malloc_trim(0);
        lock.lock();
    }
}

}  // namespace kragent
