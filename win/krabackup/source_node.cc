/*
 * Merges word lists without repeats: both overloads share one template, whose linear search also
 * sees the words just appended, so {a, a} adds a single a.
 */
#include "win/krabackup/source_node.h"

#include <algorithm>

namespace {

template <class List>
void appendUnique(List& to, const std::list<std::string>& words) {
    for (const std::string& word : words) {
        if (std::find(to.begin(), to.end(), word) == to.end()) to.push_back(word);
    }
}

}  // namespace

void addUnique(std::list<std::string>& to, const std::list<std::string>& words) { appendUnique(to, words); }

void addUnique(std::vector<std::string>& to, const std::list<std::string>& words) { appendUnique(to, words); }
