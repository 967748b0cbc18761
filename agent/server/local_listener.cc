/*
 * Accepts connections on a Unix socket and hands those of root or the agent's own user to a gRPC
 * server. open prepares the socket and a stop pipe before the listener exists, and start runs the
 * accept loop on a thread of its own. The loop waits on both descriptors, so the destructor can
 * end it by writing to the pipe and then join the thread. The server given to start is borrowed
 * and must stay alive until the listener is destroyed.
 */
#include "agent/server/local_listener.h"

#include <fcntl.h>
#include <grpcpp/server_posix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "agent/base/log.h"

namespace kragent {

using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

namespace {

bool makeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

Status LocalListener::open(const std::string& path, std::unique_ptr<LocalListener>* listener) {
    // Bound and listening under a temporary name first, so that a client never finds a socket that refuses.
    std::string temporary = folderOf(path) + ".krlnpipe.new";
    sockaddr_un address;
    sockaddr_un temporaryAddress;
    // Both names are checked up front, as the temporary one can be longer than the final one.
    if (!makeAddress(path, &address) || !makeAddress(temporary, &temporaryAddress)) {
        return Status::error(ErrorCode::kInvalidArgument, "the socket path is too long: " + path);
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return systemError("can't create a socket");
    ::unlink(temporary.c_str());
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&temporaryAddress), sizeof temporaryAddress) != 0) {
        return systemError("can't bind " + temporary);
    }
    Status status;
    // Done between bind and listen: until listen the socket refuses connections, so nobody can
    // connect while it still has the mode the umask gave it.
    if (::chmod(temporary.c_str(), 0600) != 0) status = systemError("can't set the mode of " + temporary);
    if (status.ok() && ::listen(socket.get(), SOMAXCONN) != 0)
        status = systemError("can't listen on " + temporary);
    // The rename replaces a socket left by an earlier run in one step, so a client finds either
    // the old name or one that already listens.
    if (status.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
        status = systemError("can't create " + path);
    }
    if (!status.ok()) {
        ::unlink(temporary.c_str());
        return status;
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        status = systemError("can't create a pipe");
        ::unlink(path.c_str());
        return status;
    }
    // The listener takes over all three descriptors: the loop polls the read end of the pipe, the
    // destructor writes to the other.
    listener->reset(new LocalListener(path, std::move(socket), UniqueFd(pipe[0]), UniqueFd(pipe[1])));
    return Status();
}

LocalListener::LocalListener(std::string path, UniqueFd socket, UniqueFd stopRead, UniqueFd stopWrite)
    : path_(std::move(path)),
      socket_(std::move(socket)),
      stopRead_(std::move(stopRead)),
      stopWrite_(std::move(stopWrite)) {}

LocalListener::~LocalListener() {
    // False when start was never called; then there is no thread to wake. A write broken off by a
    // signal is repeated, since without the byte the join would wait forever.
    if (thread_.joinable()) {
        char byte = 0;
        while (::write(stopWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    ::unlink(path_.c_str());
}

void LocalListener::start(grpc::Server* server) {
    thread_ = std::thread([this, server] { acceptLoop(server); });
}

void LocalListener::acceptLoop(grpc::Server* server) {
    for (;;) {
        // The poll has no timeout: only a connection, the stop byte or a signal wakes it.
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            logLine(std::string("local socket: poll failed: ") + std::strerror(errno));
            return;
        }
        // Looked at before the socket, so connections still pending at a stop aren't accepted. The
        // byte is left in the pipe, as the loop ends here.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // Other errors, such as a client that gave up before it was accepted, just lead back to
        // the poll.
        if (peer.valid()) {
            admit(std::move(peer), server);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: back off instead of spinning on the pending connection.
            logLine(std::string("local socket: can't accept: ") + std::strerror(errno));
            ::poll(fds + 1, 1, 100);
        }
    }
}

void LocalListener::admit(UniqueFd peer, grpc::Server* server) {
    ucred credentials;
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the peer connected; the client doesn't supply
    // them itself. Each early return closes the connection, because peer owns the descriptor.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        logLine(std::string("local socket: refused a peer whose credentials can't be read: ") +
                std::strerror(errno));
        return;
    }
    if (credentials.uid != ::geteuid() && credentials.uid != 0) {
        logLine("local socket: refused a connection from uid " + std::to_string(credentials.uid) + " (pid " +
                std::to_string(credentials.pid) + ")");
        return;
    }
    // gRPC owns the descriptor from here on. Without release it would be closed at the end of this
    // method, while the server still uses it.
    grpc::AddInsecureChannelFromFd(server, peer.release());
}

}  // namespace kragent
