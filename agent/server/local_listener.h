#ifndef AGENT_SERVER_LOCAL_LISTENER_H_
#define AGENT_SERVER_LOCAL_LISTENER_H_

#include <grpcpp/server.h>

#include <memory>
#include <string>
#include <thread>

#include "base/status.h"
#include "base/unique_fd.h"

namespace kragent {

// The local socket the machine's administrator reaches the agent through. The agent accepts connections
// itself so that it can check each peer (SO_PEERCRED: the agent's own effective uid, or root) before gRPC
// sees it; refused peers are closed and logged. The socket file (mode 0600) appears under its name only
// once it accepts connections. The caller must hold the runtime folder's lock: the file is replaced
// without asking. Destroying the listener stops accepting and removes the file.
class LocalListener {
public:
    // Creates the listening socket at `path`.
    static base::Status open(const std::string& path, std::unique_ptr<LocalListener>* listener);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Starts the thread that hands accepted peers to `server`, which must outlive this object.
    void start(grpc::Server* server);

private:
    LocalListener(std::string path, base::UniqueFd socket, base::UniqueFd stopRead, base::UniqueFd stopWrite);
    void acceptLoop(grpc::Server* server);
    void admit(base::UniqueFd peer, grpc::Server* server);

    const std::string path_;
    base::UniqueFd socket_;
    base::UniqueFd stopRead_;  // becomes readable when the thread must stop
    base::UniqueFd stopWrite_;
    std::thread thread_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_LOCAL_LISTENER_H_
