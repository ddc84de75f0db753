/*
 * Builds portable executable images byte by byte with little-endian helpers that grow the string
 * as they write. build_version_block nests version-tree nodes built by node(). build_pe places
 * that block, with an icon, in a three-level resource directory inside an .rsrc section and
 * reports the offsets in PeLayout. build_wide_pe makes an image whose section table and resource
 * root are as wide as asked, and write_player saves bytes under the player's file name.
 */
#include "support/pe_fixture.h"

#include "support/temp_dir.h"

namespace corvyn::testing {

namespace {

// Writes little-endian at a fixed offset and first pads with zeros if needed. Example: 0x1234 at
// offset 0 of an empty string gives the bytes 34 12.
void put16(std::string& out, size_t at, uint16_t v) {
    if (out.size() < at + 2) out.resize(at + 2, '\0');
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

// The low half goes first, so 0x00010002 is stored as 02 00 01 00.
void put32(std::string& out, size_t at, uint32_t v) {
    put16(out, at, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

void append16(std::string& out, uint16_t v) { put16(out, out.size(), v); }
void append32(std::string& out, uint32_t v) { put32(out, out.size(), v); }

void pad_to(std::string& out, size_t alignment) {
    while (out.size() % alignment) out.push_back('\0');
}

// Writes each UTF-16 unit little-endian and then a zero terminator, so "ab" takes 6 bytes.
void append_utf16(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) append16(out, unit);
    append16(out, 0);
}

std::u16string ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// One node of the version tree: {length, value length, type, key, value, children}, where
// every part after the key starts on a 4-byte boundary.
std::string node(std::string_view key, const std::string& value, uint16_t value_length,
                 uint16_t type, const std::vector<std::string>& children) {
    // The six header bytes (length, value length, type) are left as zeros until the whole node,
    // with its children, has been built.
    std::string out(6, '\0');
    append_utf16(out, ascii16(key));
    pad_to(out, 4);
    out += value;
    for (const auto& child : children) {
        pad_to(out, 4);
        out += child;
    }
    // The length covers the header, key, padding, value and children, but not any padding a
    // following sibling adds before itself.
    put16(out, 0, static_cast<uint16_t>(out.size()));
    put16(out, 2, value_length);
    put16(out, 4, type);
    return out;
}

constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kResourceRva = 0x2000;
constexpr uint32_t kFileAlignment = 0x200;

}  // namespace

// Builds VS_VERSION_INFO, whose value is the fixed information, with StringFileInfo and
// VarFileInfo as children; either child is left out when its input list is empty.
std::string build_version_block(const PeVersionResource& resource) {
    std::string fixed;
    uint16_t fixed_length = 0;
    if (resource.fixed_version) {
        const auto& v = *resource.fixed_version;
        std::string full;
        append32(full, resource.fixed_signature);
        append32(full, 0x00010000);                                  // structure version
        // Example: fixed_version {1, 2, 3, 4} gives 0x00010002 for the high word and 0x00030004
        // for the low word. The product version repeats the file version.
        append32(full, (uint32_t{v[0]} << 16) | v[1]);               // file version, high
        append32(full, (uint32_t{v[2]} << 16) | v[3]);               // file version, low
        append32(full, (uint32_t{v[0]} << 16) | v[1]);               // product version, high
        append32(full, (uint32_t{v[2]} << 16) | v[3]);               // product version, low
        while (full.size() < 52) append32(full, 0);
        // At most 52 bytes are written. With a larger fixed_size, the declared value length is
        // bigger than what follows, and a smaller one cuts the structure short.
        fixed = full.substr(0, std::min<size_t>(resource.fixed_size, full.size()));
        fixed_length = resource.fixed_size;
    }

    std::vector<std::string> sections;
    if (!resource.string_tables.empty()) {
        std::vector<std::string> tables;
        for (const auto& table : resource.string_tables) {
            std::vector<std::string> strings;
            for (const auto& [name, text] : table.strings) {
                std::string value;
                append_utf16(value, text);
                // A string's value length counts UTF-16 units, including the terminator: "1.0"
                // gives 4. Type 1 marks text.
                strings.push_back(node(name, value, static_cast<uint16_t>(text.size() + 1), 1, {}));
            }
            tables.push_back(node(table.key, {}, 0, 1, strings));
        }
        sections.push_back(node("StringFileInfo", {}, 0, 1, tables));
    }
    if (!resource.translations.empty()) {
        std::string value;
        for (const auto& [language, code_page] : resource.translations) {
            append16(value, language);
            append16(value, code_page);
        }
        // The Translation value is binary (type 0) and its length is in bytes: one pair such as
        // 0409, 04B0 gives 4 bytes, 09 04 B0 04.
        sections.push_back(node("VarFileInfo", {}, 0, 1,
                                {node("Translation", value, static_cast<uint16_t>(value.size()), 0, {})}));
    }
    return node("VS_VERSION_INFO", fixed, fixed_length, 0, sections);
}

// Layout: DOS header with its pointer to offset 64, PE signature, a 20-byte COFF header, a
// 240-byte PE32+ optional header, 40-byte section headers, and then the resource root at the end
// of the file. The machine and other header fields stay zero.
std::string build_wide_pe(uint16_t sections, uint16_t entries) {
    constexpr size_t pe = 64, optional = pe + 24, optional_size = 112 + 16 * 8;
    const size_t table = optional + optional_size;
    const size_t resources = table + size_t{sections} * 40;
    const uint32_t resource_size = 16 + uint32_t{entries} * 8;
    std::string b(resources + resource_size, '\0');
    b[0] = 'M', b[1] = 'Z';
    put32(b, 0x3C, static_cast<uint32_t>(pe));
    b.replace(pe, 4, std::string("PE\0\0", 4));
    put16(b, pe + 6, sections);
    put16(b, pe + 20, static_cast<uint16_t>(optional_size));
    put16(b, optional, 0x20B);
    // Sixteen data directories; the one at index 2 (16 bytes in) is the resource table.
    put32(b, optional + 108, 16);
    put32(b, optional + 112 + 16, 0x1000);  // the resource directory
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t at = table + size_t{i} * 40;
        const bool last = i + 1 == sections;
        // Only the last section maps RVA 0x1000, where the resource directory points. The others
        // lie far away and have no raw data.
        put32(b, at + 12, last ? 0x1000 : 0x10000000 + i * 0x1000);
        put32(b, at + 16, last ? resource_size : 0x1000);
        put32(b, at + 20, last ? static_cast<uint32_t>(resources) : 0);
    }
    put16(b, resources + 14, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        // Each entry is marked as a subdirectory at offset 0, which is the root itself.
        put32(b, resources + 16 + size_t{i} * 8, 3);  // an icon type, not a version
        put32(b, resources + 16 + size_t{i} * 8 + 4, 0x80000000u);
    }
    return b;
}

// The file is 0x400 bytes of headers and .text, followed by .rsrc rounded up to the 0x200 file
// alignment.
std::string build_pe(const PeOptions& options, PeLayout* layout) {
    PeLayout where;
    std::string file(0x400, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    where.pe_header = 0x40;
    put32(file, 0x3C, static_cast<uint32_t>(where.pe_header));
    file.replace(where.pe_header, 4, std::string("PE\0\0", 4));

    size_t coff = where.pe_header + 4;
    // 240 or 224 is the fixed part of the optional header (112 or 96 bytes) plus 16 directories of
    // 8 bytes.
    uint16_t optional_size = options.pe32plus ? 240 : 224;
    put16(file, coff, options.pe32plus ? 0x8664 : 0x014C);
    put16(file, coff + 2, 2);  // sections
    put16(file, coff + 16, optional_size);
    // Marks the image as executable and large-address-aware.
    put16(file, coff + 18, 0x0022);

    where.optional_header = coff + 20;
    size_t opt = where.optional_header;
    put16(file, opt, options.pe32plus ? 0x20B : 0x10B);
    put32(file, opt + 32, 0x1000);           // section alignment
    put32(file, opt + 36, kFileAlignment);   // file alignment
    size_t count_at = options.pe32plus ? 108 : 92;
    size_t directories = opt + (options.pe32plus ? 112 : 96);
    put32(file, opt + count_at, 16);

    // The resource section: root (types) -> names -> languages -> data entries -> data.
    std::string rsrc;
    std::vector<std::pair<uint16_t, std::string>> resources;
    resources.push_back({3, std::string(64, '\x11')});  // an icon, so the type lookup has company
    std::string version_block;
    if (options.version) {
        version_block = build_version_block(*options.version);
        resources.push_back({16, version_block});
    }
    size_t types = resources.size();
    // Example with the version resource: two types give a root of 32 bytes, name directories at
    // 32, language directories at 80, data entries at 128, and data from 160. The icon sits at 160
    // to 224 and the version block at 224.
    size_t root_size = 16 + types * 8;
    size_t name_dirs = root_size;             // one names directory per type (1 entry each)
    size_t lang_dirs = name_dirs + types * 24;  // one language directory per type (1 entry each)
    size_t data_entries = lang_dirs + types * 24;
    size_t data = data_entries + types * 16;
    rsrc.resize(data, '\0');
    put16(rsrc, 14, static_cast<uint16_t>(types));
    std::vector<size_t> data_offsets;
    for (size_t i = 0; i < types; ++i) {
        put32(rsrc, 16 + i * 8, resources[i].first);
        put32(rsrc, 16 + i * 8 + 4, 0x80000000u | static_cast<uint32_t>(name_dirs + i * 24));
        size_t names = name_dirs + i * 24;
        put16(rsrc, names + 14, 1);
        put32(rsrc, names + 16, 1);
        put32(rsrc, names + 20, 0x80000000u | static_cast<uint32_t>(lang_dirs + i * 24));
        size_t langs = lang_dirs + i * 24;
        put16(rsrc, langs + 14, 1);
        put32(rsrc, langs + 16, 0x0409);
        put32(rsrc, langs + 20, static_cast<uint32_t>(data_entries + i * 16));
        // Each resource's bytes start on an 8-byte boundary after the tables or the previous
        // resource.
        pad_to(rsrc, 8);
        data_offsets.push_back(rsrc.size());
        rsrc += resources[i].second;
    }
    // The data entries are filled in a second pass because each RVA is known only after every
    // resource has been appended.
    for (size_t i = 0; i < types; ++i) {
        put32(rsrc, data_entries + i * 16, kResourceRva + static_cast<uint32_t>(data_offsets[i]));
        put32(rsrc, data_entries + i * 16 + 4, static_cast<uint32_t>(resources[i].second.size()));
    }
    // Rounds up to the file alignment: 300 bytes give 0x200.
    size_t rsrc_raw = (rsrc.size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;

    put32(file, directories + 2 * 8, kResourceRva);
    put32(file, directories + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));

    where.section_table = opt + optional_size;
    auto section = [&](size_t index, std::string_view name, uint32_t rva, uint32_t virtual_size,
                       uint32_t raw_size, uint32_t raw_pointer) {
        size_t at = where.section_table + index * 40;
        file.replace(at, name.size(), name);
        put32(file, at + 8, virtual_size);
        put32(file, at + 12, rva);
        put32(file, at + 16, raw_size);
        put32(file, at + 20, raw_pointer);
    };
    // The .text raw data at 0x200 holds a single ret byte. .rsrc starts at 0x400, exactly where
    // the resource bytes are appended.
    section(0, ".text", kTextRva, 0x10, kFileAlignment, 0x200);
    section(1, ".rsrc", kResourceRva, static_cast<uint32_t>(rsrc.size()),
            static_cast<uint32_t>(rsrc_raw), 0x400);
    file[0x200] = '\xC3';  // ret

    where.resource_section = 0x400;
    if (options.version) {
        where.version_block = where.resource_section + data_offsets.back();
        where.version_block_size = version_block.size();
    }
    rsrc.resize(rsrc_raw, '\0');
    file += rsrc;
    if (layout) *layout = where;
    return file;
}

// Always one translation and one string table with the same language and code page, holding
// company, file version and product strings.
PeVersionResource simple_version_resource(std::u16string file_version,
                                          std::optional<std::array<uint16_t, 4>> fixed) {
    PeVersionResource resource;
    resource.fixed_version = fixed;
    resource.translations = {{0x0409, 0x04B0}};
    resource.string_tables = {{"040904B0",
                               {{"CompanyName", u"Roblox Corporation"},
                                {"FileVersion", std::move(file_version)},
                                {"ProductName", u"Roblox"}}}};
    return resource;
}

// write_text is relied on to create the folder, as the header promises.
std::filesystem::path write_player(const std::filesystem::path& folder, const std::string& bytes) {
    auto path = folder / "RobloxPlayerBeta.exe";
    write_text(path, bytes);
    return path;
}

}  // namespace corvyn::testing
