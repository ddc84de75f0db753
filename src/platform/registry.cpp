/*
 * Converts registry hives to and from their full names; the match is exact and case-sensitive.
 */
#include "platform/registry.h"

namespace corvyn::platform {

std::string_view registry_hive_name(RegistryHive hive) {
    // Every hive other than CurrentUser is named as local machine.
    return hive == RegistryHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::optional<RegistryHive> registry_hive_from_name(std::string_view name) {
    if (name == "HKEY_CURRENT_USER") return RegistryHive::CurrentUser;
    if (name == "HKEY_LOCAL_MACHINE") return RegistryHive::LocalMachine;
    return std::nullopt;
}

}  // namespace corvyn::platform
