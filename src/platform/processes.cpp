/*
 * Names priority classes and filters a process snapshot by name on top of `list()`.
 */
#include "platform/processes.h"

#include <algorithm>

#include "util/text.h"

namespace corvyn::platform {

std::string_view priority_class_name(PriorityClass priority) {
    switch (priority) {
        case PriorityClass::AboveNormal: return "AboveNormal";
        case PriorityClass::High: return "High";
        case PriorityClass::Normal: break;
    }
    // Normal, and any value outside the enumeration, reaches here.
    return "Normal";
}

tl::expected<std::vector<ProcessInfo>, util::IoError> Processes::list_named(std::string_view name) {
    auto all = list();
    // A failed snapshot's error passes through as it is.
    if (!all) return all;
    std::erase_if(*all, [name](const ProcessInfo& p) { return !util::ascii_iequals(p.name, name); });
    return all;
}

}  // namespace corvyn::platform
