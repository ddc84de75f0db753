#pragma once

// Read-only access to string values of the Windows registry, behind an interface so that the
// detection of Roblox runs against a substitute registry in tests and on other systems.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvyn::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
std::string_view registry_hive_name(RegistryHive hive);
// The hive named by its full name; nothing for any other text.
std::optional<RegistryHive> registry_hive_from_name(std::string_view name);

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // The text of a string value (not expanded, trailing NULs removed), or nothing when the key
    // or value is missing, has another type or holds text that isn't valid. An empty value name
    // means the key's default value.
    virtual std::optional<std::string> read_string(RegistryHive hive, std::string_view key,
                                                   std::string_view value_name) const = 0;
};

// The system's registry. There is none outside Windows: the reader there has no keys at all.
std::shared_ptr<const RegistryReader> system_registry();

}  // namespace corvyn::platform
