#include "platform/processes.h"

namespace corvyn::platform {

std::string_view priority_class_name(PriorityClass priority) {
    switch (priority) {
        case PriorityClass::AboveNormal: return "AboveNormal";
        case PriorityClass::High: return "High";
        case PriorityClass::Normal: break;
    }
    return "Normal";
}

}  // namespace corvyn::platform
