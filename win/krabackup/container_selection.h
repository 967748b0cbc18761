#ifndef WIN_KRABACKUP_CONTAINER_SELECTION_H_
#define WIN_KRABACKUP_CONTAINER_SELECTION_H_

#include <cstdint>
#include <list>
#include <string>

#include "krl/krl_env.h"
#include "win/krabackup/source_node.h"

// One container word (-e, -x) bound to one node: a container number ("101", "101a") or a name ("web01").
class ContainerSelector {
public:
    ContainerSelector(const KRLEID& node, const std::string& word);

    // The environment is a container of the node that the word names: by its identifying text or its
    // configured name, else by its container number.
    bool matches(const KRLEnv& environment) const;

    KRLEID node;
    std::string name;    // the word when it names by name; empty otherwise
    int32_t number = 0;  // the word's leading decimal number; 0 when it has none
    bool byName = false;
};

// The containers of the node to back up: those of -e (all of the node's when none, those listed without
// their configuration included), less those of -x, never the service container. Ends the run (status 1, with
// a line) when there is nothing to back up, when an -e word names no container and stopOnError is set, and
// when -e names the service container.
std::list<KRLEnvPtr> selectContainers(const SourceNode& node, bool stopOnError);

#endif  // WIN_KRABACKUP_CONTAINER_SELECTION_H_
