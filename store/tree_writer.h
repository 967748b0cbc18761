#ifndef STORE_TREE_WRITER_H_
#define STORE_TREE_WRITER_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "store/disk_metadata.h"
#include "store/file_writer_pool.h"
#include "store/folder_chain.h"

namespace store {

// Creates the entries of a tree under a root folder, by tree path (store/tree_path.h), never leaving it:
// every folder is opened relative to its parent refusing symlinks, and every entry is made or replaced by
// name in its open folder, so that symlinks in the tree (also ones a live container swaps in meanwhile) are
// never followed. Folders missing on the way are made (mode 0700) and folders get their metadata in
// finish(), deepest first, so that their contents can be written and their times stay as set.
//
// Errors concern one entry, so that the caller may skip it: ErrorCode::kBusy when an existing entry could
// not be replaced (an immutable or busy file, a folder in the way of a file), other codes for the rest; the
// message names the entry ("can't restore /etc/hosts: ..."). Used by one thread (besides the workers that
// write queued files).
class TreeWriter {
public:
    enum class Mode {
        kNewTree,  // into an empty folder: entries are created, and one already there is an error
        kReplace,  // into a live tree: each entry is made beside its name and renamed over it, so that a
                   // reader sees the old entry or the whole new one; existing folders are kept
    };

    static base::Status open(const std::string& root, Mode mode, std::unique_ptr<TreeWriter>* writer);
    ~TreeWriter();
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    // A folder of the restore ("." is the root): made when missing (in kReplace replacing another kind of
    // entry), its metadata set in finish().
    base::Status folder(const std::string& path, const DiskMetadata& metadata);
    // A folder on the way to what is restored: made with `metadata` only when missing.
    base::Status wayFolder(const std::string& path, const DiskMetadata& metadata);
    // A regular file: beginFile(), its data by writeFile() in any order of offsets (holes stay holes), then
    // endFile() truncates it to `size`, sets its metadata and puts it in place. After an error the file is
    // abandoned (nothing is left of it).
    base::Status beginFile(const std::string& path, const DiskMetadata& metadata, int64_t size);
    base::Status writeFile(const void* data, size_t size, int64_t offset);
    base::Status endFile();
    // Drops the file begun, whose data failed a check: nothing is left of it, and in kReplace the entry it
    // was to replace stays as it is.
    void abandonFile();
    base::Status symlink(const std::string& path, const std::string& target, const DiskMetadata& metadata);
    // A fifo or device node; `type` is S_IFIFO, S_IFCHR or S_IFBLK.
    base::Status node(const std::string& path, mode_t type, dev_t device, const DiskMetadata& metadata);
    // In kNewTree, a whole small file whose data is in hand (`data` holds the `pieces` back to back: where
    // each goes and its length), written and given its metadata on a worker thread while the caller goes
    // on. An error now concerns the file, as beginFile()'s; a later one comes back from collectQueued() with
    // `tag`. A queued file is in place only once collectQueued(true, ...) returned.
    base::Status queueFile(const std::string& path, const DiskMetadata& metadata, int64_t size,
                           std::string data, std::vector<std::pair<int64_t, size_t>> pieces, uint64_t tag);
    // The queued files that failed so far; with `wait`, once every queued file is done.
    void collectQueued(bool wait, std::vector<FileWriterPool::Failure>* failures);
    // Another name for the file this writer made at `existing`.
    base::Status hardlink(const std::string& path, const std::string& existing);
    // Sets the folders' metadata; a folder that fails fails the call. Queued files must be collected first.
    base::Status finish();

private:
    TreeWriter(base::UniqueFd root, Mode mode);
    // The open folder of the entry and the entry's name; in kReplace `temporary` is the name to make it as.
    base::Status place(const std::string& path, int* folder, std::string* name, std::string* temporary);
    // Moves an entry made under `temporary` to `name` (kReplace); kBusy when that fails.
    base::Status commit(int folder, const std::string& temporary, const std::string& name,
                        const std::string& path);
    base::Status dropInheritedAcl();
    // The folder's metadata, set in finish().
    void noteFolder(const std::string& path, const DiskMetadata& metadata);
    // The record of a folder, made with those of its parents when missing.
    size_t recordOf(const std::string& path);

    // A folder of the restore, as a tree of names: memory grows with the folders, not with their depth.
    struct Folder {
        size_t parent;  // the root's record is the first, its own parent
        std::string name;
        bool set = false;  // whether it has metadata to set
        DiskMetadata metadata;
    };

    const Mode mode_;
    const bool chown_;  // only a privileged restore sets owners
    FolderChain folders_;
    FolderChain linkFolders_;  // the folders of hard link targets
    std::vector<Folder> folderRecords_;
    std::unordered_map<std::string, size_t> folderIndex_;  // by treePathKey()

    // The workers for queued files, made with the first, and the open folder the last one went to.
    std::unique_ptr<FileWriterPool> pool_;
    std::string queueFolderPath_;
    std::shared_ptr<base::UniqueFd> queueFolder_;

    // The file being written.
    base::UniqueFd file_;
    int fileFolder_ = -1;  // borrowed from folders_, valid until its next call
    std::string filePath_, fileName_, fileTemporary_;
    DiskMetadata fileMetadata_;
    int64_t fileSize_ = 0;
    int64_t fileEnd_ = 0;  // where the data written so far ends
};

}  // namespace store

#endif  // STORE_TREE_WRITER_H_
