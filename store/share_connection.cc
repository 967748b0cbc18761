#include "store/share_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace store {

using base::Status;

namespace {

// Long enough for a loaded server, short enough that a dead one ends the call with an error.
const int kTimeoutMs = 20000;

void copyInto(const std::string& text, char* buffer, int size) {
    if (size <= 0) return;
    size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// libsmbclient logs to stdout unless told otherwise; the agent's output carries only its own lines.
void discardLog(void*, int, const char*) {}

// Contexts no connection holds, for the next one. Never destroyed: they are kept, not freed.
std::mutex& poolMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<SMBCCTX*>& idleContexts() {
    static auto* idle = new std::vector<SMBCCTX*>;
    return *idle;
}

SMBCCTX* takeIdleContext() {
    std::lock_guard<std::mutex> hold(poolMutex());
    if (idleContexts().empty()) return nullptr;
    SMBCCTX* context = idleContexts().back();
    idleContexts().pop_back();
    return context;
}

SMBCCTX* newContext() {
    // The first context reads smb.conf (/etc/samba/ and ~/.smb/) and logs what it finds wrong there, so
    // the log goes nowhere before there is a context; the setting is global and needs none.
    smbc_setLogCallback(nullptr, nullptr, discardLog);
    SMBCCTX* context = smbc_new_context();
    if (context == nullptr) return nullptr;
    smbc_setDebug(context, 0);
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setOptionUseKerberos(context, 0);
    smbc_setOptionUseCCache(context, 0);
    smbc_setTimeout(context, kTimeoutMs);
    if (smbc_init_context(context) == nullptr) {
        int error = errno;
        smbc_free_context(context, 0);
        errno = error;
        return nullptr;
    }
    // Initialising sets up logging again.
    smbc_setLogCallback(context, nullptr, discardLog);
    return context;
}

}  // namespace

Status ShareConnection::make(const std::string& login, const std::string& password,
                             std::shared_ptr<ShareConnection>* connection) {
    std::string user = login;
    std::string domain;
    size_t separator = login.find_first_of("\\/");
    if (separator != std::string::npos) {
        domain = login.substr(0, separator);
        user = login.substr(separator + 1);
    }
    std::shared_ptr<ShareConnection> made(new ShareConnection(user, domain, password));
    SMBCCTX* context = takeIdleContext();
    if (context == nullptr) context = newContext();
    if (context == nullptr) return base::systemError("can't start the SMB client");
    smbc_setOptionUserData(context, made.get());
    smbc_setFunctionAuthDataWithContext(context, provideLogin);
    made->context_ = context;
    *connection = std::move(made);
    return Status();
}

ShareConnection::ShareConnection(std::string user, std::string domain, std::string password)
    : user_(std::move(user)), domain_(std::move(domain)), password_(std::move(password)) {}

ShareConnection::~ShareConnection() { close(); }

void ShareConnection::provideLogin(SMBCCTX* context, const char*, const char*, char* workgroup,
                                   int workgroupSize, char* user, int userSize, char* password,
                                   int passwordSize) {
    const auto* connection = static_cast<const ShareConnection*>(smbc_getOptionUserData(context));
    if (!connection->domain_.empty()) copyInto(connection->domain_, workgroup, workgroupSize);
    copyInto(connection->user_, user, userSize);
    copyInto(connection->password_, password, passwordSize);
}

SMBCFILE* ShareConnection::open(const std::string& url, int flags, mode_t mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (context_ == nullptr) {
        errno = ENOTCONN;
        return nullptr;
    }
    SMBCFILE* file = smbc_getFunctionOpen(context_)(context_, url.c_str(), flags, mode);
    if (file != nullptr) files_.insert(file);
    return file;
}

SMBCFILE* ShareConnection::openDenyingAll(const std::string& url, int flags) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (context_ == nullptr) {
        errno = ENOTCONN;
        return nullptr;
    }
    // The share mode is the context's: set only for this open.
    smbc_setOptionOpenShareMode(context_, SMBC_SHAREMODE_DENY_ALL);
    SMBCFILE* file = smbc_getFunctionOpen(context_)(context_, url.c_str(), flags, 0600);
    int error = errno;
    smbc_setOptionOpenShareMode(context_, SMBC_SHAREMODE_DENY_NONE);
    if (file != nullptr) files_.insert(file);
    errno = error;
    return file;
}

int ShareConnection::closeFile(SMBCFILE* file) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (context_ == nullptr || files_.erase(file) == 0) return 0;
    return smbc_getFunctionClose(context_)(context_, file);
}

void ShareConnection::close() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (context_ == nullptr) return;
    for (SMBCFILE* file : files_) smbc_getFunctionClose(context_)(context_, file);
    files_.clear();
    // A context goes back to the pool only without a session of this login: a server still held (files
    // open on it that would not close) ends with the context.
    if (smbc_getFunctionPurgeCachedServers(context_)(context_) == 0) {
        smbc_setOptionUserData(context_, nullptr);
        std::lock_guard<std::mutex> pool(poolMutex());
        idleContexts().push_back(context_);
    } else {
        smbc_free_context(context_, 1);
    }
    context_ = nullptr;
}

}  // namespace store
