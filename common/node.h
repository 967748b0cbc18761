#ifndef COMMON_NODE_H_
#define COMMON_NODE_H_

#include <boost/shared_ptr.hpp>
#include <string>

// An agent endpoint named by an address text [login[:passw]@]address; the empty text is the local node.
// (Transitional: the connection layer fills this in.)
class Node {
public:
    virtual ~Node() = default;
    std::string address;
    bool isLocal = false;
};

// The node that holds the backups.
class BackupServer : public Node {};

// The storage server: the one set with setStorageServer, else the local node (connected on first use).
boost::shared_ptr<BackupServer> storageServer();

// Makes the node of the address the storage server and connects it, prompting for credentials when needed.
void setStorageServer(const std::string& address);

// Finalises the access points that are open: the storage server's when it is remote, then the local one.
// Never opens a connection.
void finalizeOpenAccessPoints();

#endif  // COMMON_NODE_H_
