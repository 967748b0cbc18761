#ifndef STORE_ENTRIES_AHEAD_H_
#define STORE_ENTRIES_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"

namespace store {

// Runs a producer of entries (a tree walk, an index read) on a thread of its own, a few batches ahead of
// the caller, so that a backup's walk, its base's index and its comparison of the two use every core.
// `produce` is called only on that thread, until it finds no more or fails; its error comes back after the
// entries it produced before it. Used by one thread besides its own; destroying it sets *stop (when given),
// which a long step of the producer may poll to end early, drops what is queued and waits for the thread.
template <typename T>
class EntriesAhead {
public:
    using Produce = std::function<base::Status(T* entry, bool* found)>;

    explicit EntriesAhead(Produce produce, std::atomic<bool>* stop = nullptr)
        : produce_(std::move(produce)), stop_(stop), worker_([this] { work(); }) {}

    ~EntriesAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            if (stop_ != nullptr) *stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    EntriesAhead(const EntriesAhead&) = delete;
    EntriesAhead& operator=(const EntriesAhead&) = delete;

    base::Status next(T* entry, bool* found) {
        if (taken_ == current_.size()) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!current_.empty()) spare_.push_back(std::move(current_));
            changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
            if (queue_.empty()) {
                *found = false;
                return failed_;
            }
            current_ = std::move(queue_.front());
            queue_.pop_front();
            taken_ = 0;
            changed_.notify_all();
        }
        // A swap, not a move: the caller's entry goes back to the producer with its batch, whose next
        // entries are assigned into the memory it holds rather than allocated on one thread and freed on
        // the other.
        std::swap(*entry, current_[taken_++]);
        *found = true;
        return base::Status();
    }

private:
    static constexpr size_t kBatch = 256;
    static constexpr size_t kDepth = 8;

    void work() {
        base::Status status;
        for (bool found = true; found && status.ok();) {
            std::vector<T> batch;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    batch = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            batch.resize(kBatch);
            size_t filled = 0;
            while (filled < kBatch) {
                status = produce_(&batch[filled], &found);
                if (!status.ok() || !found) break;
                ++filled;
            }
            batch.resize(filled);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return queue_.size() < kDepth || stopping_; });
            if (stopping_) return;
            if (!batch.empty()) queue_.push_back(std::move(batch));
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = status;
        ended_ = true;
        changed_.notify_all();
    }

    Produce produce_;
    std::atomic<bool>* stop_;
    std::vector<T> current_;  // the batch the caller takes from
    size_t taken_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<T>> queue_;   // guarded by mutex_
    std::vector<std::vector<T>> spare_;  // batches the caller is done with, for reuse; guarded by mutex_
    bool ended_ = false;     // the producer's end, or its error, follows the queue; guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    base::Status failed_;    // guarded by mutex_
    std::thread worker_;     // last: it starts once the rest is made
};

}  // namespace store

#endif  // STORE_ENTRIES_AHEAD_H_
