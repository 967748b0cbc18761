#ifndef AGENT_BACKUP_RETIRED_TREES_H_
#define AGENT_BACKUP_RETIRED_TREES_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kragent {

// Removes the old trees that restores swapped out, on a thread of its own and one at a time, so that a
// restore answers as soon as its new tree is in place. A tree still queued or half removed when the agent
// stops stays on disk, where the clean-up at the next start (removeRestoreLeftovers()) finds it. After each
// removal the freed memory goes back to the system. Any thread may call remove().
class RetiredTrees {
public:
    RetiredTrees() = default;
    // Stops between two folders of the tree being removed.
    ~RetiredTrees();
    RetiredTrees(const RetiredTrees&) = delete;
    RetiredTrees& operator=(const RetiredTrees&) = delete;

    // The agent's one instance.
    static RetiredTrees& instance();

    void remove(const std::string& path);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> paths_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;  // started by the first remove()
};

}  // namespace kragent

#endif  // AGENT_BACKUP_RETIRED_TREES_H_
