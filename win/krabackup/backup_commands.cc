/*
 * Turns the typed node words into source nodes and backs them up, one after another or, with -J,
 * all at once. The option phase must have filled backupSettings before, and the container and file
 * lists must be complete, because they are handed to the nodes before any request is built. A
 * BackupNodeOp sends its request when constructed and cancels it when destroyed, so the lifetime
 * of these objects decides which requests run.
 */
#include <boost/make_shared.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <thread>

#include "common/password_reader.h"
#include "common/signal_handler.h"
#include "win/krabackup/backup_application.h"
#include "win/krabackup/backup_node_op.h"
#include "win/krabackup/backup_settings.h"

void BackupApplication::makeSourceNodes() {
    for (const std::string& word : nodeWords) {
        auto node = boost::make_shared<SourceNode>(word);
        bool merged = false;
        for (boost::shared_ptr<SourceNode>& known : sourceNodes) {
            if (sameNode(*known, *node)) {
                // The later word wins but takes the earlier one's place: for A, B, A2, where A2 is
                // the same node as A, the list becomes A2, B.
                known = node;
                merged = true;
                break;
            }
        }
        if (!merged) sourceNodes.push_back(node);
    }
    for (const boost::shared_ptr<SourceNode>& node : sourceNodes) {
        addUnique(node->includeContainers, includeContainers);
        addUnique(node->excludeContainers, excludeContainers);
        addUnique(node->includeFiles, includeFiles);
        addUnique(node->excludeFiles, excludeFiles);
    }
}

bool BackupApplication::backupAllNodes() {
    makeSourceNodes();
    const BackupSettings& settings = backupSettings;
    bool allSucceeded = true;
    if (!settings.simultaneous) {
        for (const boost::shared_ptr<SourceNode>& node : sourceNodes) {
            node->connect(boost::make_shared<PasswordReader>(), 3);
            BackupNodeOp operation(node.get(), !settings.noProgress, !settings.force);
            boost::intrusive_ptr<BackupNodeOp::BackupOpHandler> handler = operation.handler();
            // Declared last and so destroyed first, while the local handler reference still keeps
            // its target alive.
            SignalHandler interrupt(handler.get());
            operation.wait();
            // A lost connection wakes the wait before the request's end is delivered: only a success counts.
            if (operation.succeeded()) continue;
            allSucceeded = false;
            if (!settings.force) break;
        }
        return allSucceeded;
    }

    std::list<std::unique_ptr<BackupNodeOp>> running;
    for (const boost::shared_ptr<SourceNode>& node : sourceNodes) {
        node->connect(nullptr, 1);
        // The constructor doesn't wait for the backup to end. If a later node throws here,
        // unwinding destroys the list and cancels the requests already sent.
        running.emplace_back(new BackupNodeOp(node.get(), false, !settings.force));
    }
    auto cursor = running.begin();
    while (!running.empty()) {
        if ((*cursor)->succeeded()) {
            cursor = running.erase(cursor);
        } else if ((*cursor)->failed()) {
            cursor = running.erase(cursor);
            allSucceeded = false;
            // Leaving the loop destroys the remaining operations, which cancels the other nodes'
            // backups.
            if (!settings.force) break;
        } else {
            ++cursor;
        }
        // One pass over the operations is done: pause before polling again. After the last erase
        // the list is empty, and the loop condition ends the loop before the cursor is used.
        if (cursor == running.end()) {
            cursor = running.begin();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return allSucceeded;
}
