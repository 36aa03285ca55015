// The build's modules as the listings give them, from the module list that
// the build generates from modules/MODULES.
#ifndef ICV_MODULE_LIST_SUPPORT_H
#define ICV_MODULE_LIST_SUPPORT_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "module_list.h"

namespace icvtest {

// "FROM<separator>TO" of every module, ordered by source then target
// encoding, as icv_list orders them.
inline std::vector<std::string> listed_pairs(const std::string& separator) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const icv::ModuleListEntry& m : icv::kModuleList) pairs.emplace_back(m.from, m.to);
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::string> out;
    for (const auto& [from, to] : pairs) out.push_back(from + separator + to);
    return out;
}

}  // namespace icvtest

#endif
