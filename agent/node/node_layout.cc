#include "agent/node/node_layout.h"

#include <dirent.h>
#include <unistd.h>

#include <utility>

#include "base/file_util.h"
#include "base/local_trust.h"

namespace kragent {
using base::checkPrivateFolder;
using base::checkSecretFile;
using base::ensureDirectory;
using base::Status;
using base::systemError;

NodeLayout::NodeLayout(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

Status NodeLayout::prepare() const {
    // The root holds the node key and the users' password hashes: nobody else may look in.
    Status status = ensureDirectory(root_, 0700);
    // Checked before anything is made in it: a root reached through a link could be anybody's folder.
    if (status.ok()) status = checkPrivateFolder(root_, "root folder", 077);
    if (status.ok()) status = ensureDirectory(containers(), 0700);
    if (status.ok()) status = ensureDirectory(backups(), 0700);
    if (status.ok()) status = ensureDirectory(spool(), 0700);
    if (!status.ok()) return status;
    // What the spool holds belongs to requests of an earlier run, which have all ended.
    if (DIR* spool = ::opendir(this->spool().c_str())) {
        while (dirent* entry = ::readdir(spool)) {
            if (entry->d_name[0] != '.') ::unlinkat(::dirfd(spool), entry->d_name, 0);
        }
        ::closedir(spool);
    }
    // The group key and the TLS key are checked where they are read, with messages of their own.
    for (const std::string& secret : {nodeKey(), users(), storageConf()}) {
        status = checkSecretFile(secret);
        if (!status.ok()) return status;
    }
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) return systemError("can't read " + root_);
    ::closedir(dir);
    return Status();
}

}  // namespace kragent
