/*
 * Holds the node's EIDs in memory and mirrors the container bindings to a file. Each change is
 * made on a copy of the map, saved, and swapped in only if the save succeeded, so a failed write
 * leaves memory as it was. The root EID is fixed once open has loaded it. Several CTIDs may share
 * an EID while a container is being moved, and the lookups by EID then use the containers' folders
 * to tell which binding is current.
 */
#include "agent/node/eid_registry.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "base/file_util.h"
#include "base/random_id.h"

namespace kragent {

using base::ErrorCode;
using base::isUuid;
using base::newUuid;
using base::readFieldPairs;
using base::readFile;
using base::Status;
using base::writeFileAtomically;

namespace {

Status loadRootEid(const std::string& path, std::string* eid) {
    Status status = readFile(path, eid);
    // Only a missing file leads to a new EID. A damaged one is an error, since replacing it would
    // give the node another identity.
    if (status.is(ErrorCode::kNotFound)) {
        *eid = newUuid();
        return writeFileAtomically(path, *eid + "\n", 0600);
    }
    if (!status.ok()) return status;
    // Takes off the newline written when the EID was made, which isUuid would otherwise see as
    // part of it.
    if (!eid->empty() && eid->back() == '\n') eid->pop_back();
    if (!isUuid(*eid)) return Status::error(ErrorCode::kInvalidArgument, path + ": not an EID");
    return Status();
}

// Lines "CTID EID".
Status loadContainerEids(const std::string& path, std::map<std::string, std::string>* eids) {
    const std::string expected = "CTID and EID";
    std::vector<std::pair<std::string, std::string>> pairs;
    Status status = readFieldPairs(path, ' ', expected, &pairs);
    if (!status.ok()) return status;
    for (size_t index = 0; index < pairs.size(); ++index) {
        if (!isUuid(pairs[index].second)) {
            return Status::error(ErrorCode::kInvalidArgument,
                                 path + ", line " + std::to_string(index + 1) + ": expected " + expected);
        }
        (*eids)[pairs[index].first] = pairs[index].second;
    }
    return Status();
}

}  // namespace

Status EidRegistry::open(const NodeLayout& layout, std::unique_ptr<EidRegistry>* registry) {
    std::string rootEid;
    Status status = loadRootEid(layout.nodeEid(), &rootEid);
    if (!status.ok()) return status;
    std::map<std::string, std::string> containers;
    status = loadContainerEids(layout.containerEids(), &containers);
    if (!status.ok()) return status;
    // Reached only when both files were read, so a failed open leaves the caller's pointer
    // untouched.
    registry->reset(new EidRegistry(std::move(rootEid), layout.containerEids(), layout.containers(),
                                    std::move(containers)));
    return Status();
}

EidRegistry::EidRegistry(std::string rootEid, std::string containersPath, std::string containersFolder,
                         std::map<std::string, std::string> containers)
    : rootEid_(std::move(rootEid)),
      containersPath_(std::move(containersPath)),
      containersFolder_(std::move(containersFolder)),
      containers_(std::move(containers)) {}

// Rewrites the whole file from the map it is given, not from containers_, so that callers can save
// a change before adopting it.
Status EidRegistry::save(const std::map<std::string, std::string>& containers) {
    std::string text;
    for (const auto& entry : containers) text += entry.first + " " + entry.second + "\n";
    return writeFileAtomically(containersPath_, text, 0600);
}

// Follows symbolic links, and a plain file of that name doesn't count.
bool EidRegistry::folderExists(const std::string& ctid) const {
    struct stat info;
    return ::stat((containersFolder_ + "/" + ctid).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The lock is held from the lookup through the save, so two first requests for one container get
// the same EID.
Status EidRegistry::containerEid(const std::string& ctid, std::string* eid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = containers_.find(ctid);
    if (found != containers_.end()) {
        *eid = found->second;
        return Status();
    }
    std::string made = newUuid();
    std::map<std::string, std::string> updated = containers_;
    updated.emplace(ctid, made);
    Status status = save(updated);
    if (!status.ok()) return status;
    containers_.swap(updated);
    *eid = made;
    return Status();
}

bool EidRegistry::isOwn(const std::string& eid) {
    // rootEid_ is const and needs no lock.
    if (eid == rootEid_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : containers_) {
        if (entry.second == eid) return true;
    }
    return false;
}

bool EidRegistry::findCtid(const std::string& eid, std::string* ctid) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (const auto& entry : containers_) {
        if (entry.second != eid) continue;
        // The first match is taken as a fallback, and a later one replaces it only if its folder
        // exists. With 101 and 205 bound to one EID and only folder 205 present, 101 is set first
        // and then 205; with only folder 101 present, 101 stays. The order is that of the CTIDs as
        // text.
        if (!found || folderExists(entry.first)) *ctid = entry.first;
        found = true;
    }
    return found;
}

bool EidRegistry::isBound(const std::string& ctid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return containers_.count(ctid) != 0;
}

Status EidRegistry::bind(const std::string& ctid, const std::string& eid) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::string> updated = containers_;
    // Assignment replaces an EID the CTID already had, where emplace would keep it.
    updated[ctid] = eid;
    Status status = save(updated);
    if (status.ok()) containers_.swap(updated);
    return status;
}

Status EidRegistry::unbind(const std::string& ctid) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::string> updated = containers_;
    // A CTID that isn't bound is a success and writes nothing.
    if (updated.erase(ctid) == 0) return Status();
    Status status = save(updated);
    if (status.ok()) containers_.swap(updated);
    return status;
}

// Works in two passes because an EID's live folder may belong to a CTID that comes later in the
// map: the first collects the EIDs that have a folder, the second drops their bindings without
// one. With 101 and 205 sharing an EID and only folder 205 present, 101 goes.
Status EidRegistry::dropStaleAliases() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> present;
    for (const auto& entry : containers_) {
        if (folderExists(entry.first)) present.insert(entry.second);
    }
    std::map<std::string, std::string> updated;
    for (const auto& entry : containers_) {
        // An EID with no folder under any CTID keeps all its bindings, so a container whose folder
        // is absent doesn't lose its EID here.
        if (present.count(entry.second) == 0 || folderExists(entry.first)) updated.insert(entry);
    }
    // Entries are only ever left out, so equal sizes mean that nothing changed and the file
    // needn't be written.
    if (updated.size() == containers_.size()) return Status();
    Status status = save(updated);
    if (status.ok()) containers_.swap(updated);
    return status;
}

}  // namespace kragent
