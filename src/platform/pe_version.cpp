#include "platform/pe_version.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string_view>

#include "util/text.h"

namespace corvyn::platform {

namespace {

constexpr uint16_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr uint16_t kVersionResourceId = 1;     // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
// A version block's length is a 16-bit field, so nothing beyond this belongs to it.
constexpr uint64_t kMaxVersionBlock = 0xFFFF;

std::optional<uint16_t> read_u16(const ByteSource& source, uint64_t offset) {
    uint8_t b[2];
    if (!source.read_at(offset, b)) return std::nullopt;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::optional<uint32_t> read_u32(const ByteSource& source, uint64_t offset) {
    uint8_t b[4];
    if (!source.read_at(offset, b)) return std::nullopt;
    return le32(b);
}

struct Section {
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_pointer;
};

// The PE image: where its sections lie in the file, and its resource directory.
class Image {
public:
    explicit Image(const ByteSource& source) : source_(source) {}

    bool load() {
        auto mz = read_u16(source_, 0);
        if (!mz || *mz != 0x5A4D) return false;  // "MZ"
        auto pe_offset = read_u32(source_, 0x3C);
        if (!pe_offset) return false;
        uint64_t pe = *pe_offset;
        auto signature = read_u32(source_, pe);
        if (!signature || *signature != 0x00004550) return false;  // "PE\0\0"
        uint64_t coff = pe + 4;
        auto section_count = read_u16(source_, coff + 2);
        auto optional_size = read_u16(source_, coff + 16);
        if (!section_count || !optional_size) return false;
        uint64_t optional = coff + 20;

        auto magic = read_u16(source_, optional);
        if (!magic) return false;
        uint64_t count_at, directories_at;
        if (*magic == 0x10B) {  // PE32
            count_at = 92;
            directories_at = 96;
        } else if (*magic == 0x20B) {  // PE32+
            count_at = 108;
            directories_at = 112;
        } else {
            return false;
        }
        // The resource directory is entry 2; it must be both announced and inside the header.
        constexpr uint64_t kResourceEntry = 2;
        auto directory_count = read_u32(source_, optional + count_at);
        if (!directory_count || *directory_count <= kResourceEntry) return false;
        uint64_t entry_at = directories_at + kResourceEntry * 8;
        if (entry_at + 8 > *optional_size) return false;
        auto resource_rva = read_u32(source_, optional + entry_at);
        if (!resource_rva || *resource_rva == 0) return false;
        resource_rva_ = *resource_rva;

        uint64_t table = optional + *optional_size;
        uint64_t table_size = uint64_t{*section_count} * 40;
        if (table + table_size > source_.size()) return false;
        // The table in one read: the count comes from the file, so per-section reads would let
        // it decide how many reads a file costs.
        std::vector<uint8_t> bytes(static_cast<size_t>(table_size));
        if (!source_.read_at(table, bytes)) return false;
        sections_.reserve(*section_count);
        for (size_t at = 0; at < bytes.size(); at += 40)
            sections_.push_back({le32(&bytes[at + 12]), le32(&bytes[at + 16]), le32(&bytes[at + 20])});

        // The resource tree lies in the section that holds its root; it is looked up once, so a
        // walk over many entries never searches the section table again.
        if (auto window = section_window(resource_rva_)) {
            resources_at_ = window->first;
            resources_size_ = window->second;
        }
        return true;
    }

    // The file offset of `length` bytes at a relative virtual address, when they lie wholly in
    // one section's data.
    std::optional<uint64_t> file_offset(uint64_t rva, uint64_t length) const {
        for (const auto& s : sections_) {
            if (rva < s.virtual_address) continue;
            uint64_t delta = rva - s.virtual_address;
            if (delta >= s.raw_size || length > s.raw_size - delta) continue;
            uint64_t offset = uint64_t{s.raw_pointer} + delta;
            if (offset + length > source_.size()) return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }

    std::optional<uint32_t> resource_u32(uint64_t offset_in_resources) const {
        if (!in_resources(offset_in_resources, 4)) return std::nullopt;
        return read_u32(source_, resources_at_ + offset_in_resources);
    }
    std::optional<uint16_t> resource_u16(uint64_t offset_in_resources) const {
        if (!in_resources(offset_in_resources, 2)) return std::nullopt;
        return read_u16(source_, resources_at_ + offset_in_resources);
    }
    // `length` bytes of the resource tree in one read.
    bool resource_bytes(uint64_t offset_in_resources, std::span<uint8_t> out) const {
        return in_resources(offset_in_resources, out.size()) &&
               source_.read_at(resources_at_ + offset_in_resources, out);
    }
    // How many bytes of the resource tree there are from this offset on.
    uint64_t resource_bytes_from(uint64_t offset_in_resources) const {
        return offset_in_resources < resources_size_ ? resources_size_ - offset_in_resources : 0;
    }

    const ByteSource& source() const { return source_; }

private:
    // Where the first section holding `rva` has it in the file, and how many of that section's
    // bytes follow it there (cut at the end of the file).
    std::optional<std::pair<uint64_t, uint64_t>> section_window(uint64_t rva) const {
        for (const auto& s : sections_) {
            if (rva < s.virtual_address) continue;
            uint64_t delta = rva - s.virtual_address;
            if (delta >= s.raw_size) continue;
            uint64_t offset = uint64_t{s.raw_pointer} + delta;
            if (offset >= source_.size()) return std::nullopt;
            return std::pair{offset, std::min<uint64_t>(s.raw_size - delta, source_.size() - offset)};
        }
        return std::nullopt;
    }

    bool in_resources(uint64_t offset, uint64_t length) const {
        return offset <= resources_size_ && length <= resources_size_ - offset;
    }

    const ByteSource& source_;
    uint32_t resource_rva_ = 0;
    std::vector<Section> sections_;
    uint64_t resources_at_ = 0;    // file offset of the resource tree's root
    uint64_t resources_size_ = 0;  // bytes of its section from there on
};

constexpr uint32_t kSubdirectoryBit = 0x80000000u;

struct DirectoryEntry {
    uint32_t name;
    uint32_t target;
};

// The entries of one resource directory: named ones first, then the ones with numeric ids.
struct Directory {
    uint64_t offset;
    uint32_t named;
    uint32_t ids;
};

std::optional<Directory> read_directory(const Image& image, uint64_t offset) {
    auto named = image.resource_u16(offset + 12);
    auto ids = image.resource_u16(offset + 14);
    if (!named || !ids) return std::nullopt;
    return Directory{offset, *named, *ids};
}

std::optional<DirectoryEntry> read_entry(const Image& image, const Directory& dir, uint32_t index) {
    uint64_t at = dir.offset + 16 + uint64_t{index} * 8;
    auto name = image.resource_u32(at);
    auto target = image.resource_u32(at + 4);
    if (!name || !target) return std::nullopt;
    return DirectoryEntry{*name, *target};
}

// Real directories hold a few dozen entries; the count is the file's word, so the walk stops
// here whatever it claims.
constexpr uint32_t kMaxDirectoryEntries = 4096;

// The subdirectory an entry with this numeric id leads to. The entries are read in one piece.
std::optional<uint64_t> find_subdirectory(const Image& image, const Directory& dir, uint16_t id) {
    const uint64_t first = dir.offset + 16 + uint64_t{dir.named} * 8;
    const uint64_t readable = image.resource_bytes_from(first) / 8;
    const uint64_t count = std::min<uint64_t>({dir.ids, kMaxDirectoryEntries, readable});
    std::vector<uint8_t> entries(static_cast<size_t>(count * 8));
    if (!image.resource_bytes(first, entries)) return std::nullopt;
    for (size_t at = 0; at < entries.size(); at += 8) {
        const uint32_t name = le32(&entries[at]);
        const uint32_t target = le32(&entries[at + 4]);
        if ((name & kSubdirectoryBit) == 0 && (name & 0xFFFF) == id) {
            if ((target & kSubdirectoryBit) == 0) return std::nullopt;
            return target & ~kSubdirectoryBit;
        }
    }
    return std::nullopt;
}

// Where the version resource's bytes are: the resource named 1, else the first one, in its
// first language.
std::optional<std::vector<uint8_t>> read_version_block(const Image& image) {
    auto root = read_directory(image, 0);
    if (!root) return std::nullopt;
    auto type_offset = find_subdirectory(image, *root, kResourceTypeVersion);
    if (!type_offset) return std::nullopt;
    auto names = read_directory(image, *type_offset);
    if (!names || names->named + names->ids == 0) return std::nullopt;
    auto name_offset = find_subdirectory(image, *names, kVersionResourceId);
    if (!name_offset) {
        auto first = read_entry(image, *names, 0);
        if (!first || (first->target & kSubdirectoryBit) == 0) return std::nullopt;
        name_offset = first->target & ~kSubdirectoryBit;
    }
    auto languages = read_directory(image, *name_offset);
    if (!languages || languages->named + languages->ids == 0) return std::nullopt;
    auto language = read_entry(image, *languages, 0);
    if (!language || (language->target & kSubdirectoryBit) != 0) return std::nullopt;

    auto data_rva = image.resource_u32(language->target);
    auto data_size = image.resource_u32(uint64_t{language->target} + 4);
    if (!data_rva || !data_size || *data_size == 0) return std::nullopt;
    uint64_t size = std::min<uint64_t>(*data_size, kMaxVersionBlock);
    auto at = image.file_offset(*data_rva, size);
    if (!at) return std::nullopt;
    std::vector<uint8_t> block(size);
    if (!image.source().read_at(*at, block)) return std::nullopt;
    return block;
}

// ---- The version block: a tree of nodes {length, value length, type, key, value, children},
// each starting on a 4-byte boundary.

size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

struct Node {
    size_t end;             // one past the node's last byte, never beyond its parent
    uint16_t value_length;  // in bytes for binary values, in UTF-16 units for text
    uint16_t type;          // 0 binary, 1 text
    std::string key;
    size_t value_start;
    size_t value_end;  // the value's end as declared, clipped to the node
    size_t children;   // where the first child would start
};

class Block {
public:
    explicit Block(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }

    uint16_t u16(size_t at) const {
        return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    }

    // The node at `offset`, which must end by `limit`.
    std::optional<Node> node(size_t offset, size_t limit) const {
        if (limit > bytes_.size() || offset > limit || limit - offset < 6) return std::nullopt;
        uint16_t length = u16(offset);
        if (length < 6) return std::nullopt;
        Node n;
        n.end = std::min(limit, offset + length);
        n.value_length = u16(offset + 2);
        n.type = u16(offset + 4);
        std::u16string key;
        size_t at = offset + 6;
        bool terminated = false;
        while (at + 2 <= n.end) {
            char16_t unit = u16(at);
            at += 2;
            if (unit == 0) {
                terminated = true;
                break;
            }
            key.push_back(unit);
        }
        if (!terminated) return std::nullopt;
        n.key = util::utf16_lossy(key);
        n.value_start = std::min(align4(at), n.end);
        size_t value_bytes = n.type == 1 ? size_t{n.value_length} * 2 : n.value_length;
        n.value_end = std::min(n.end, n.value_start + value_bytes);
        n.children = std::min(align4(n.value_start + value_bytes), n.end);
        return n;
    }

    // Calls `visit` for each child of `parent` until it returns false.
    template <typename Visit>
    void children(const Node& parent, Visit&& visit) const {
        size_t at = parent.children;
        while (at < parent.end) {
            auto child = node(at, parent.end);
            if (!child) return;
            if (!visit(*child)) return;
            size_t next = align4(child->end);
            if (next <= at) return;
            at = next;
        }
    }

    // A text value: UTF-16 from the value's start up to its first NUL or the node's end. The
    // declared length is not trusted, since compilers disagree on its unit.
    std::string text(const Node& n) const {
        if (n.value_length == 0) return {};
        std::u16string units;
        for (size_t at = n.value_start; at + 2 <= n.end; at += 2) {
            char16_t unit = u16(at);
            if (unit == 0) break;
            units.push_back(unit);
        }
        return util::utf16_lossy(units);
    }

private:
    std::span<const uint8_t> bytes_;
};

std::optional<Node> find_child(const Block& block, const Node& parent, std::string_view key) {
    std::optional<Node> found;
    block.children(parent, [&](const Node& child) {
        if (util::ascii_iequals(child.key, key)) {
            found = child;
            return false;
        }
        return true;
    });
    return found;
}

std::string hex4(uint16_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[v & 0xF];
        v = static_cast<uint16_t>(v >> 4);
    }
    return out;
}

VersionInfo parse_version_block(std::span<const uint8_t> bytes) {
    VersionInfo info;
    Block block(bytes);
    auto root = block.node(0, block.size());
    if (!root) return info;

    // The fixed file information is the root's value.
    if (root->value_end - root->value_start >= kFixedInfoSize && root->value_length >= kFixedInfoSize) {
        size_t v = root->value_start;
        uint32_t signature = uint32_t{block.u16(v)} | (uint32_t{block.u16(v + 2)} << 16);
        if (signature == kFixedInfoSignature) {
            // dwFileVersionMS at 8, dwFileVersionLS at 12: high word first.
            info.fixed_file_version = std::array<uint16_t, 4>{
                block.u16(v + 10), block.u16(v + 8), block.u16(v + 14), block.u16(v + 12)};
        }
    }

    std::vector<VersionTranslation> translations;
    if (auto var_info = find_child(block, *root, "VarFileInfo")) {
        if (auto table = find_child(block, *var_info, "Translation")) {
            size_t end = std::min(table->end, table->value_start + size_t{table->value_length});
            for (size_t at = table->value_start; at + 4 <= end; at += 4)
                translations.push_back({block.u16(at), block.u16(at + 2)});
        }
    }

    auto strings = find_child(block, *root, "StringFileInfo");
    for (const auto& id : translations) {
        VersionInfo::Translation t{id, std::nullopt};
        if (strings) {
            if (auto table = find_child(block, *strings, hex4(id.language) + hex4(id.code_page))) {
                if (auto value = find_child(block, *table, "FileVersion"))
                    t.file_version = block.text(*value);
            }
        }
        info.translations.push_back(std::move(t));
    }
    return info;
}

}  // namespace

bool SpanSource::read_at(uint64_t offset, std::span<uint8_t> out) const {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

std::optional<VersionInfo> read_version_info(const ByteSource& source) {
    Image image(source);
    if (!image.load()) return std::nullopt;
    auto block = read_version_block(image);
    if (!block) return std::nullopt;
    return parse_version_block(*block);
}

std::optional<VersionInfo> read_version_info(std::span<const uint8_t> bytes) {
    SpanSource source(bytes);
    return read_version_info(source);
}

}  // namespace corvyn::platform
