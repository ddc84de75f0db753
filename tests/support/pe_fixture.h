#pragma once

// Builds small Windows executables (PE32 or PE32+) whose only content that matters is their
// resource section, so the version reader and the Roblox detection can be tested on real bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvyn::testing {

struct PeStringTable {
    std::string key;  // language and code page as eight hex digits, e.g. "040904B0"
    std::vector<std::pair<std::string, std::u16string>> strings;
};

struct PeVersionResource {
    // The fixed file information's file version; nothing leaves the root without a value.
    std::optional<std::array<uint16_t, 4>> fixed_version;
    uint32_t fixed_signature = 0xFEEF04BD;
    uint16_t fixed_size = 52;  // bytes of the fixed information written and declared
    // Language and code page pairs of the translation table, in order; empty writes no
    // VarFileInfo at all.
    std::vector<std::pair<uint16_t, uint16_t>> translations;
    std::vector<PeStringTable> string_tables;
};

struct PeOptions {
    std::optional<PeVersionResource> version;  // nothing: only an icon resource
    bool pe32plus = true;
};

// Where the interesting structures lie in a built file.
struct PeLayout {
    size_t pe_header = 0;         // "PE\0\0"
    size_t optional_header = 0;
    size_t section_table = 0;
    size_t resource_section = 0;  // file offset of the resource directory's root
    size_t version_block = 0;     // file offset of VS_VERSIONINFO (0 when none)
    size_t version_block_size = 0;
};

std::string build_pe(const PeOptions& options, PeLayout* layout = nullptr);
// The VS_VERSIONINFO block alone.
std::string build_version_block(const PeVersionResource& resource);

// One US-English translation (0409, code page 04B0) whose FileVersion is `file_version`, plus
// the fixed information when given.
PeVersionResource simple_version_resource(std::u16string file_version,
                                          std::optional<std::array<uint16_t, 4>> fixed = std::nullopt);

// A PE32+ image with `sections` sections, only the last holding the resource tree, whose root
// lists `entries` numbered entries, none of them a version resource: what a hostile file could
// make the version reader walk.
std::string build_wide_pe(uint16_t sections, uint16_t entries);

// Writes <folder>/RobloxPlayerBeta.exe with the given bytes (creating the folder).
std::filesystem::path write_player(const std::filesystem::path& folder, const std::string& bytes);

}  // namespace corvyn::testing
