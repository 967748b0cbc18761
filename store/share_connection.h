#ifndef STORE_SHARE_CONNECTION_H_
#define STORE_SHARE_CONNECTION_H_

#include <libsmbclient.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "base/status.h"

namespace store {

// One libsmbclient context logged in as one user: its own connection to the server, apart from every
// other context's (so that two spaces in one process are two clients to the server). A context is not
// thread-safe, so every call on it goes through call(), under one mutex. Shared by a space and the files it
// opened, so that a file outliving its space is harmless: close() closes the files it opened and drops its
// connections to the server, and later calls fail with ENOTCONN. Contexts are kept for the next connection
// rather than freed (libsmbclient loses a block of memory with every context it frees), each one's server
// sessions dropped before another login takes it.
class ShareConnection {
public:
    // `login` is USER, DOMAIN\USER, DOMAIN/USER or USER@REALM; the password never leaves the context.
    static base::Status make(const std::string& login, const std::string& password,
                             std::shared_ptr<ShareConnection>* connection);
    ~ShareConnection();
    ShareConnection(const ShareConnection&) = delete;
    ShareConnection& operator=(const ShareConnection&) = delete;

    // Runs `operation(context)` under the mutex, with errno as it left it; -1 and ENOTCONN after close().
    template <typename Operation>
    auto call(Operation operation) -> decltype(operation(static_cast<SMBCCTX*>(nullptr))) {
        using Result = decltype(operation(context_));
        std::lock_guard<std::mutex> hold(mutex_);
        if (context_ == nullptr) {
            errno = ENOTCONN;
            if constexpr (std::is_pointer_v<Result>) {
                return nullptr;
            } else {
                return static_cast<Result>(-1);
            }
        }
        errno = 0;
        return operation(context_);
    }
    // Opens a file; null with errno on failure.
    SMBCFILE* open(const std::string& url, int flags, mode_t mode);
    // Opens with a deny-all share mode: no other client opens the file until it is closed.
    SMBCFILE* openDenyingAll(const std::string& url, int flags);
    // Closes `file` unless close() came first (which closed it already); 0 or -1 with errno.
    int closeFile(SMBCFILE* file);
    // Ends the context: its files are closed and its connection to the server dropped.
    void close();

private:
    ShareConnection(std::string user, std::string domain, std::string password);
    static void provideLogin(SMBCCTX* context, const char* server, const char* share, char* workgroup,
                             int workgroupSize, char* user, int userSize, char* password, int passwordSize);

    const std::string user_;
    const std::string domain_;  // empty: the workgroup libsmbclient offers
    const std::string password_;
    std::mutex mutex_;
    SMBCCTX* context_ = nullptr;  // guarded by mutex_
    std::set<SMBCFILE*> files_;   // open; guarded by mutex_
};

}  // namespace store

#endif  // STORE_SHARE_CONNECTION_H_
