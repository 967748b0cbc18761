/*
 * Decides which of a node's containers go into its backup. The candidates come from the
 * environment cache of the node's access point, and a ContainerSelector tests them against each -e
 * or -x word. Includes are applied first, then excludes, then the service container is dropped,
 * and only then is the result checked for being empty. Failures leave as ProcessExit with status
 * 1, so a caller that gets a list back can rely on it having an entry.
 */
#include "win/krabackup/container_selection.h"

#include <iostream>
#include <vector>

#include "common/cmd_line_argument.h"
#include "common/process_exit.h"

namespace {

constexpr char kContainerType[] = "calvento";

[[noreturn]] void endRun(const std::string& line) { throw ProcessExit(line, 1); }

// Both tests are needed: the cache's list may hold environments of another type or parent, and no
// word may select those.
bool isContainerOf(const KRLEnv& environment, const KRLEID& node) {
    return environment.getParentEID() == node && environment.getType() == kContainerType;
}

}  // namespace

ContainerSelector::ContainerSelector(const KRLEID& nodeEid, const std::string& word) : node(nodeEid) {
    // "101" and "101a" both give number 101, while "web01" has no leading number and is kept as a
    // name. A word that starts with a number is therefore not compared with names.
    if (!readDecimal32(word.c_str(), &number)) {
        byName = true;
        name = word;
    }
}

bool ContainerSelector::matches(const KRLEnv& environment) const {
    if (!isContainerOf(environment, node)) return false;
    boost::shared_ptr<const KRLEnvConfig> config = environment.getConfig();
    if (byName) {
        // Tested before the configured name because it needs no configuration, which may be null
        // here.
        if (name == environment.toString()) return true;
        KRLOptionalProperty<std::string> configured;
        // An unset name is skipped, so an empty word can't match a container merely because it has
        // no name.
        if (config && config->getName(configured) == KRL_OK && !configured.value.empty() &&
            name == configured.value) {
            return true;
        }
    }
    int32_t veid = 0;
    if (KRAEnvConfig(config).getVeid(veid) != KRL_OK) return false;
    return veid == number;
}

std::list<KRLEnvPtr> selectContainers(const SourceNode& node, bool stopOnError) {
    // A missing access point, cache or list all end up as a null list and share one ending.
    boost::intrusive_ptr<KRLEnvCache> cache = node.accessPoint ? node.accessPoint->getEnvCache() : nullptr;
    boost::shared_ptr<KRLEnvList> list = cache ? cache->getEnvList() : nullptr;
    if (!list || !list->accessible || list->envs.empty())
        endRun("No containers to backup on node " + node.address);
    // A container the agent listed without its configuration is backed up like the others: the agent then
    // reports why it can't, so the run can't end as a success without it.
    std::vector<KRLEnvPtr> candidates = list->envs;
    // Appended at the end, so the first-match searches below prefer an entry that has its
    // configuration.
    candidates.insert(candidates.end(), list->withoutConfig.begin(), list->withoutConfig.end());

    std::list<KRLEnvPtr> selected;
    if (!node.includeContainers.empty()) {
        for (const std::string& word : node.includeContainers) {
            ContainerSelector selector(node.eid, word);
            bool found = false;
            for (const KRLEnvPtr& env : candidates) {
                if (selector.matches(*env)) {
                    selected.push_back(env);
                    found = true;
                    // One word selects at most one container.
                    break;
                }
            }
            // With --force an unknown word is skipped; if no word matches, the empty check at the
            // end still stops the run.
            if (!found && stopOnError) endRun("Can't find container " + word + " on node " + node.address);
        }
        // Asking for container 1 outright is an error, even by name or with --force; without -e it
        // is silently left out below.
        ContainerSelector service(node.eid, "1");
        for (const KRLEnvPtr& env : selected) {
            if (service.matches(*env)) endRun("Can't backup service container.");
        }
    } else {
        for (const KRLEnvPtr& env : candidates) {
            if (isContainerOf(*env, node.eid)) selected.push_back(env);
        }
    }
    for (const std::string& word : node.excludeContainers) {
        ContainerSelector selector(node.eid, word);
        for (auto it = selected.begin(); it != selected.end(); ++it) {
            if (selector.matches(**it)) {
                // The erase invalidates the iterator, so the loop must stop here. An -x word that
                // matches nothing is no error.
                selected.erase(it);
                break;
            }
        }
    }
    ContainerSelector service(node.eid, "1");
    for (auto it = selected.begin(); it != selected.end(); ++it) {
        if (service.matches(**it)) {
            selected.erase(it);
            break;
        }
    }
    // Excludes can empty the list: with containers 1, 101 and 102, -x 101 leaves 102, but
    // excluding 102 as well ends the run here.
    if (selected.empty()) endRun("No containers to backup.");
    return selected;
}
