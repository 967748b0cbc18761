#ifndef WIN_KRABACKUP_SOURCE_NODE_H_
#define WIN_KRABACKUP_SOURCE_NODE_H_

#include <list>
#include <string>
#include <vector>

#include "common/node.h"

// A node to back up, with the container options that apply to it. Main thread only.
class SourceNode : public Node {
public:
    using Node::Node;
    ~SourceNode() override = default;

    std::list<std::string> includeContainers;  // -e, first occurrence order, no duplicates
    std::list<std::string> excludeContainers;  // -x
    std::vector<std::string> includeFiles;     // --include-files
    std::vector<std::string> excludeFiles;     // --exclude-files
};

// Appends the words that the list does not hold yet (exact comparison), in order.
void addUnique(std::list<std::string>& to, const std::list<std::string>& words);
void addUnique(std::vector<std::string>& to, const std::list<std::string>& words);

#endif  // WIN_KRABACKUP_SOURCE_NODE_H_
