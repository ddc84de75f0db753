#pragma once

// Taking a customisation away, and switching the custom files on or off.

#include <tl/expected.hpp>

#include <filesystem>
#include <string_view>

#include "core/problem.h"
#include "mods/mods_state.h"

namespace corvyn::mods {

// Deletes the files one kind generated in the mods folder; failures are passed over. "all" and
// "customFiles" delete nothing here (the caller expands "all").
void remove_customisation_files(const std::filesystem::path& mods_folder, std::string_view kind);

// Body of mods_clear: drops the record of `kind` ("cursor", "emoteWheel", "font", "deathSound",
// "sky", "customFiles" or "all"), deletes its files, saves and re-applies.
tl::expected<ModsState, core::Problem> clear_customisation(ModsContext& ctx, std::string_view kind);

// Body of mods_set_custom: creates the custom files folder, sets the flag, saves and re-applies.
tl::expected<ModsState, core::Problem> customize_custom_files(ModsContext& ctx, bool enabled);

}  // namespace corvyn::mods
