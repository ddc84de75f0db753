#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/runtime.h"
#include "commands/command_list.h"
#include "commands/commands.h"
#include "commands/dispatcher.h"

namespace corvyn::commands {
namespace {

// The commands that still answer "Not available yet"; every other command has its body. None
// is left, and a command added without its body shows here.
constexpr std::array<std::string_view, 0> kNotAvailableYet{};

TEST(UnavailableList, OnlyTheListedCommandsLackABody) {
    core::Runtime runtime{1, 1};
    Dispatcher dispatcher(CommandContext{}, runtime);
    register_all_commands(dispatcher);
    for (const auto& spec : command_list()) {
        const bool listed = std::find(kNotAvailableYet.begin(), kNotAvailableYet.end(), spec.name) != kNotAvailableYet.end();
        EXPECT_EQ(dispatcher.has_body(spec.name), !listed) << spec.name;
    }
    for (std::string_view name : kNotAvailableYet) EXPECT_NE(find_command(name), nullptr) << name;
    runtime.join();
}

}  // namespace
}  // namespace corvyn::commands
