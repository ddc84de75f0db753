#include "platform/registry.h"

namespace corvyn::platform {

namespace {

// Linux has no registry: every key is missing.
class EmptyRegistry final : public RegistryReader {
public:
    std::optional<std::string> read_string(RegistryHive, std::string_view,
                                           std::string_view) const override {
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<const RegistryReader> system_registry() {
    static const auto registry = std::make_shared<const EmptyRegistry>();
    return registry;
}

}  // namespace corvyn::platform
