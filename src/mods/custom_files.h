#pragma once

// The user's custom files folder ("custom" in the mods folder): what it holds, walked without
// ever visiting a folder twice, so a link loop can't hang a walk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvyn::mods {

struct CustomFile {
    std::filesystem::path path;  // the file itself
    std::string relative;        // its path below the custom folder, parts joined with '\'
};

// The custom files folder of a mods folder.
std::filesystem::path custom_files_folder(const std::filesystem::path& mods_folder);

// Every file below the folder (links followed, each folder once). Files whose relative path has a
// "." or ".." part (possible on systems where "\" is part of a name) and files over the size
// bound are left out with a warning.
std::vector<CustomFile> list_custom_files(const std::filesystem::path& folder);

// How many entries below the folder are not folders; 0 when it can't be listed.
uint64_t count_custom_files(const std::filesystem::path& folder);

}  // namespace corvyn::mods
