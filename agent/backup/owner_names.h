#ifndef AGENT_BACKUP_OWNER_NAMES_H_
#define AGENT_BACKUP_OWNER_NAMES_H_

#include <cstdint>
#include <map>
#include <string>

namespace kragent {

// The names of the users and groups that own entries, as this node's user database knows them; the
// number as text where it knows none. Backed-up trees keep numeric owners, and the node that stores a
// backup is the one that names them. Each number is looked up once. Used by one thread.
class OwnerNames {
public:
    const std::string& user(uint32_t uid);
    const std::string& group(uint32_t gid);

private:
    std::map<uint32_t, std::string> users_;
    std::map<uint32_t, std::string> groups_;
};

}  // namespace kragent

#endif  // AGENT_BACKUP_OWNER_NAMES_H_
