#pragma once

#include <tl/expected.hpp>

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/registry.h"

namespace corvyn::testing {

// A registry held in memory. Key paths and value names are matched ignoring ASCII case, as
// Windows does.
class MemoryRegistry final : public platform::RegistryReader {
public:
    void set(platform::RegistryHive hive, std::string_view key, std::string_view value_name,
             std::string value);

    std::optional<std::string> read_string(platform::RegistryHive hive, std::string_view key,
                                           std::string_view value_name) const override;

    // {"HKEY_CURRENT_USER": {"Software\\Classes\\...": {"": "value"}}}: hives by full name,
    // then key paths, then value names ("" is the default value) with their texts.
    static tl::expected<MemoryRegistry, std::string> from_json(std::string_view text);

private:
    std::map<std::tuple<platform::RegistryHive, std::string, std::string>, std::string> values_;
};

}  // namespace corvyn::testing
