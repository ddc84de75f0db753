#pragma once

// The plain-text file list Roblox publishes beside every build on its setup CDN, and the fixed
// map of which folder of a version folder each package is unpacked into.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::roblox {

// One package of a build, in manifest order.
struct PackageEntry {
    std::string name;      // "RobloxApp.zip"
    std::string checksum;  // MD5, 32 lower-case hex digits
    uint64_t packed_size = 0;

    bool operator==(const PackageEntry&) const = default;
};

// The installer is listed with the packages but never installed.
inline constexpr std::string_view kInstallerPackage = "RobloxPlayerInstaller.exe";

// <setup cdn>/<hash>-rbxPkgManifest.txt
std::string package_manifest_url(std::string_view setup_cdn, std::string_view hash);
// <setup cdn>/<hash>-<package name>
std::string package_url(std::string_view setup_cdn, std::string_view hash, std::string_view package);

// The next line at or after `offset` that isn't blank once trimmed, trimmed; `offset` moves past
// it. Nothing at the end of the text.
std::optional<std::string_view> next_manifest_line(std::string_view text, size_t& offset);

// One group of four lines (name, checksum, packed size, unpacked size); nothing when refused.
std::optional<PackageEntry> parse_manifest_entry(std::string_view name, std::string_view checksum,
                                                 std::string_view packed, std::string_view unpacked);

// The entries in manifest order, or one of the messages "it isn't in the format Corvyn knows",
// "its list of files is incomplete", "it has an entry Corvyn can't read: <name line>".
tl::expected<std::vector<PackageEntry>, std::string> parse_package_manifest(std::string_view text);

// The folder inside a version folder that a package goes into ("" for the folder itself, "/"
// between components); nothing for a name the map doesn't hold (compared exactly).
std::optional<std::string_view> package_target_folder(std::string_view package);

}  // namespace corvyn::roblox
