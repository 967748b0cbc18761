#ifndef KRL_KNOWN_NODES_H_
#define KRL_KNOWN_NODES_H_

#include <string>
#include <utility>

// The node identities a user has accepted, as SSH keeps known hosts: a text file of "ADDRESS FINGERPRINT"
// lines, the address as the user gave it. Its path is $KRL_KNOWN_NODES, else
// $HOME/.config/krtools/known_nodes. The first connection to a node adds its line; a node presenting
// another certificate is refused until the user deletes the line. A line "@ca PATH" names a CA certificate
// that vouches for every node instead; a line "@strict" (or KRL_STRICT_NODES=1) refuses a node without a line
// instead of adding one. Any thread; writers append whole lines.
class KnownNodes {
public:
    // The file: override (the value of KRL_KNOWN_NODES) when set, else under home; empty when neither is.
    static std::string defaultPath(const char* override, const char* home);
    // The user's file, as the process environment names it.
    static KnownNodes user();

    explicit KnownNodes(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The fingerprint recorded for the address; empty when there is none (or no file).
    std::string find(const std::string& address) const;
    // The path of the CA certificate the file names; empty when it names none.
    std::string caFile() const { return find(kCaMarker); }
    // Whether a node without a line is refused rather than recorded: the file says "@strict" or `variable`
    // (the value of KRL_STRICT_NODES) is "1".
    bool strict(const char* variable) const;
    // Records the address's fingerprint, making the file's folder (mode 0700) when missing; false with the
    // system's reason in error.
    bool add(const std::string& address, const std::string& fingerprint, std::string* error) const;

private:
    static constexpr char kCaMarker[] = "@ca";
    static constexpr char kStrictMarker[] = "@strict";

    std::string path_;
};

// The environment variable that names the known-nodes file.
constexpr char kKnownNodesVariable[] = "KRL_KNOWN_NODES";
// The environment variable that makes the tools refuse nodes they have no line for.
constexpr char kStrictNodesVariable[] = "KRL_STRICT_NODES";

#endif  // KRL_KNOWN_NODES_H_
