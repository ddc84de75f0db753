/*
 * Builds setup-CDN addresses for a version hash and parses its package manifest: a "v0" header
 * line, then four lines per package (name, checksum, packed size, unpacked size). Each group is
 * checked strictly, and one bad group fails the whole manifest, naming its first line.
 * package_target_folder maps a package's archive name to a folder through a fixed table, with four
 * packages mapping to an empty folder name.
 */
#include "roblox/package_manifest.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace corvyn::roblox {

namespace {

// Together with the ".." check in parse_manifest_entry, these characters leave no slash or parent
// step in a name.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal u64 with at most one leading "+".
std::optional<uint64_t> read_size(std::string_view text) {
    // Only one plus is removed: "++5" fails on the second '+', and "+" alone leaves nothing and
    // fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Stops before value * 10 + digit would pass UINT64_MAX: 18446744073709551615 is accepted,
        // 18446744073709551616 fails.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Names are compared exactly, case included, by a linear search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kPackageFolders{{
    {"RobloxApp.zip", ""},
    {"redist.zip", ""},
    {"Libraries.zip", ""},
    {"WebView2.zip", ""},
    {"shaders.zip", "shaders"},
    {"ssl.zip", "ssl"},
    {"WebView2RuntimeInstaller.zip", "WebView2RuntimeInstaller"},
    {"content-avatar.zip", "content/avatar"},
    {"content-configs.zip", "content/configs"},
    {"content-fonts.zip", "content/fonts"},
    {"content-models.zip", "content/models"},
    {"content-sky.zip", "content/sky"},
    {"content-sounds.zip", "content/sounds"},
    {"content-textures2.zip", "content/textures"},
    {"content-textures3.zip", "PlatformContent/pc/textures"},
    {"content-terrain.zip", "PlatformContent/pc/terrain"},
    {"content-platform-fonts.zip", "PlatformContent/pc/fonts"},
    {"content-platform-dictionaries.zip", "PlatformContent/pc/shared_compression_dictionaries"},
    {"extracontent-luapackages.zip", "ExtraContent/LuaPackages"},
    {"extracontent-translations.zip", "ExtraContent/translations"},
    {"extracontent-models.zip", "ExtraContent/models"},
    {"extracontent-textures.zip", "ExtraContent/textures"},
    {"extracontent-places.zip", "ExtraContent/places"},
}};

}  // namespace

std::string package_manifest_url(std::string_view setup_cdn, std::string_view hash) {
    return std::string(setup_cdn) + "/" + std::string(hash) + "-rbxPkgManifest.txt";
}

std::string package_url(std::string_view setup_cdn, std::string_view hash, std::string_view package) {
    return std::string(setup_cdn) + "/" + std::string(hash) + "-" + std::string(package);
}

// Advances `offset` past each line and trims ASCII whitespace, so CRLF endings and blank lines are
// skipped. Returns none once the text is used up, and `offset` then stays past the end.
std::optional<std::string_view> next_manifest_line(std::string_view text, size_t& offset) {
    while (offset < text.size()) {
        size_t end = text.find('\n', offset);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = util::trim_ascii(text.substr(offset, end - offset));
        offset = end + 1;
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

std::optional<PackageEntry> parse_manifest_entry(std::string_view name, std::string_view checksum,
                                                 std::string_view packed, std::string_view unpacked) {
    if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
    for (char c : name)
        if (!is_name_char(c)) return std::nullopt;
    // The checksum must be exactly 32 hex digits; it is stored in lower case.
    if (checksum.size() != 32) return std::nullopt;
    for (char c : checksum)
        if (!is_hex_digit(c)) return std::nullopt;
    auto packed_size = read_size(packed);
    // The unpacked size must parse, but it isn't kept in the entry.
    if (!packed_size || !read_size(unpacked)) return std::nullopt;
    return PackageEntry{std::string(name), util::ascii_lower(checksum), *packed_size};
}

tl::expected<std::vector<PackageEntry>, std::string> parse_package_manifest(std::string_view text) {
    size_t offset = 0;
    auto header = next_manifest_line(text, offset);
    // The first non-blank line must be exactly "v0" once trimmed.
    if (!header || *header != "v0") return tl::unexpected(std::string("it isn't in the format Corvyn knows"));

    // Count first, so a trailing partial entry never yields partial results.
    std::vector<std::string_view> lines;
    while (auto line = next_manifest_line(text, offset)) lines.push_back(*line);
    // An empty list is an error too; nine lines, say, fail as incomplete.
    if (lines.empty() || lines.size() % 4 != 0)
        return tl::unexpected(std::string("its list of files is incomplete"));

    std::vector<PackageEntry> entries;
    entries.reserve(lines.size() / 4);
    for (size_t i = 0; i < lines.size(); i += 4) {
        auto entry = parse_manifest_entry(lines[i], lines[i + 1], lines[i + 2], lines[i + 3]);
        // Returns on the first bad group, naming its name line as written.
        if (!entry)
            return tl::unexpected("it has an entry Corvyn can't read: " + std::string(lines[i]));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// An unknown package gives none, which differs from a known one whose folder is empty.
std::optional<std::string_view> package_target_folder(std::string_view package) {
    for (const auto& [name, folder] : kPackageFolders)
        if (name == package) return folder;
    return std::nullopt;
}

}  // namespace corvyn::roblox
