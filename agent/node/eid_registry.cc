#include "agent/node/eid_registry.h"

#include <utility>

#include "agent/base/file_util.h"
#include "agent/base/random_id.h"

namespace kragent {
namespace {

Status loadRootEid(const std::string& path, std::string* eid) {
    Status status = readFile(path, eid);
    if (status.is(ErrorCode::kNotFound)) {
        *eid = newUuid();
        return writeFileAtomically(path, *eid + "\n", 0600);
    }
    if (!status.ok()) return status;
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
    registry->reset(new EidRegistry(std::move(rootEid), layout.containerEids(), std::move(containers)));
    return Status();
}

EidRegistry::EidRegistry(std::string rootEid, std::string containersPath,
                         std::map<std::string, std::string> containers)
    : rootEid_(std::move(rootEid)),
      containersPath_(std::move(containersPath)),
      containers_(std::move(containers)) {}

Status EidRegistry::containerEid(const std::string& ctid, std::string* eid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = containers_.find(ctid);
    if (found != containers_.end()) {
        *eid = found->second;
        return Status();
    }
    std::string made = newUuid();
    std::string text;
    for (const auto& entry : containers_) text += entry.first + " " + entry.second + "\n";
    text += ctid + " " + made + "\n";
    Status status = writeFileAtomically(containersPath_, text, 0600);
    if (!status.ok()) return status;
    containers_.emplace(ctid, made);
    *eid = made;
    return Status();
}

bool EidRegistry::isOwn(const std::string& eid) {
    if (eid == rootEid_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : containers_) {
        if (entry.second == eid) return true;
    }
    return false;
}

}  // namespace kragent
