/*
 * Tests the reader of PE version resources on images built by the fixture, then damaged by hand,
 * cut short or edited at random. read wraps a string as a byte span, put16 and put32 write
 * little-endian values for the damage, and same compares results by fixed version and by each
 * translation's id and file version. A result is either nothing or a record whose fixed version
 * and translations may each be missing. The tests check which parts survive each kind of damage.
 */
#include "platform/pe_version.h"

#include <gtest/gtest.h>

#include <random>

#include "support/file_faults.h"
#include "support/pe_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

using testing::build_pe;
using testing::PeLayout;
using testing::PeOptions;
using testing::PeVersionResource;

std::optional<VersionInfo> read(const std::string& bytes) {
    return read_version_info(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Writes v least significant byte first; at + 4 must lie within the string.
void put32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

// Builds one translation whose FileVersion string and fixed version carry the same four numbers,
// in a PE32+ or a PE32 image.
PeOptions roblox_like(bool pe32plus = true) {
    PeOptions options;
    options.pe32plus = pe32plus;
    options.version = testing::simple_version_resource(u"0, 650, 0, 870 (build)",
                                                       std::array<uint16_t, 4>{0, 650, 0, 870});
    return options;
}

// Two empty results are equal; otherwise the translations must match in count and in order.
bool same(const std::optional<VersionInfo>& a, const std::optional<VersionInfo>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->fixed_file_version != b->fixed_file_version) return false;
    if (a->translations.size() != b->translations.size()) return false;
    for (size_t i = 0; i < a->translations.size(); ++i) {
        const auto &x = a->translations[i], &y = b->translations[i];
        if (x.id.language != y.id.language || x.id.code_page != y.id.code_page ||
            x.file_version != y.file_version)
            return false;
    }
    return true;
}

TEST(PeVersion, ReadsTranslationsAndFixedInfoFromBothImageKinds) {
    for (bool pe32plus : {true, false}) {
        auto info = read(build_pe(roblox_like(pe32plus)));
        ASSERT_TRUE(info) << pe32plus;
        ASSERT_EQ(info->translations.size(), 1u);
        EXPECT_EQ(info->translations[0].id.language, 0x0409);
        EXPECT_EQ(info->translations[0].id.code_page, 0x04B0);
        EXPECT_EQ(info->translations[0].file_version, "0, 650, 0, 870 (build)");
        ASSERT_TRUE(info->fixed_file_version);
        EXPECT_EQ(*info->fixed_file_version, (std::array<uint16_t, 4>{0, 650, 0, 870}));
    }
}

TEST(PeVersion, NoVersionResourceGivesNothing) {
    EXPECT_FALSE(read(build_pe(PeOptions{})));
}

TEST(PeVersion, TranslationsInTableOrderWithTheirOwnTables) {
    PeVersionResource resource;
    // Results follow the translation table, not the string tables' order. A table's key is the
    // language and code page in hex, matched without regard to case, so "040704E4" belongs to
    // {0x0407, 0x04E4}.
    resource.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}, {0x040C, 0x04B0}};
    resource.string_tables = {
        {"040904b0", {{"FileVersion", u"1.2.3.4"}}},
        {"040704E4", {{"fileversion", u"garbage"}}},  // keys match without regard to case
    };
    auto info = read(build_pe({resource, true}));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->translations.size(), 3u);
    EXPECT_EQ(info->translations[0].file_version, "garbage");
    EXPECT_EQ(info->translations[1].file_version, "1.2.3.4");
    // The third translation has no table of its own, so its version is missing rather than
    // borrowed from another.
    EXPECT_EQ(info->translations[2].file_version, std::nullopt);
    EXPECT_FALSE(info->fixed_file_version);
}

TEST(PeVersion, FixedInfoNeedsItsSizeAndSignature) {
    struct Case {
        uint16_t size;
        uint32_t signature;
        bool read;
    };
    // Only a 52-byte block with the exact signature gives a fixed version. A wrong size or
    // signature drops just that part, and the record still reads.
    for (const auto& c : {Case{52, 0xFEEF04BD, true}, Case{48, 0xFEEF04BD, false},
                          Case{52, 0xFEEF04BC, false}}) {
        PeVersionResource resource;
        resource.fixed_version = std::array<uint16_t, 4>{10, 20, 30, 40};
        resource.fixed_size = c.size;
        resource.fixed_signature = c.signature;
        auto info = read(build_pe({resource, true}));
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->translations.empty());
        EXPECT_EQ(info->fixed_file_version.has_value(), c.read) << c.size << " " << c.signature;
    }
}

TEST(PeVersion, TextStopsAtItsFirstNulAndKeepsUnpairedSurrogatesAsReplacement) {
    std::u16string text = u"1.2.3.4";
    text += u'\0';
    text += u"hidden";
    std::u16string odd = u"x";
    odd += static_cast<char16_t>(0xD800);
    PeVersionResource resource;
    resource.translations = {{0x0409, 0x04B0}, {0x0409, 0x0000}};
    resource.string_tables = {{"040904B0", {{"FileVersion", text}}},
                              {"04090000", {{"FileVersion", odd}}}};
    auto info = read(build_pe({resource, true}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->translations[0].file_version, "1.2.3.4");
    // The lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(info->translations[1].file_version, "x\xEF\xBF\xBD");
}

TEST(PeVersion, ReadsAFileInPieces) {
    testing::TempDir dir;
    auto path = testing::write_player(dir.path(), build_pe(roblox_like()));
    auto info = read_file_version_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->translations.at(0).file_version, "0, 650, 0, 870 (build)");

    // A missing file, a folder, and a read failing with an I/O error each give nothing.
    EXPECT_FALSE(read_file_version_info(dir / "missing.exe"));
    EXPECT_FALSE(read_file_version_info(dir.path()));  // a folder
    testing::FileFaults faults;
    faults.fail(util::FileOp::Read, "RobloxPlayerBeta.exe", util::IoKind::InputOutputError);
    EXPECT_FALSE(read_file_version_info(path));
}

// Hand-made damage at the places a reader is most likely to trust.
TEST(PeVersion, HostileHeadersGiveNothingOrAnEmptyRecord) {
    PeLayout layout;
    const std::string good = build_pe(roblox_like(), &layout);
    // The COFF header follows the 4-byte PE signature.
    const size_t coff = layout.pe_header + 4;
    const size_t opt = layout.optional_header;
    const size_t rsrc = layout.resource_section;
    const size_t block = layout.version_block;
    // The data entry of the version resource (the second of two).
    const size_t version_data_entry = rsrc + 16 + 2 * 8 + 2 * 24 + 2 * 24 + 16;

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        enum { Nothing, Empty, FixedOnly, Whole } expect;
    };
    // Damage to the headers that lead to the resource gives nothing. Damage the reader can bound
    // reads as whole, and damage inside the version block leaves an empty or fixed-only record.
    const Case cases[] = {
        {"no MZ", [](std::string& b) { b[0] = 'X'; }, Case::Nothing},
        {"PE header far away", [](std::string& b) { put32(b, 0x3C, 0xFFFFFFF0); }, Case::Nothing},
        {"PE header at the end", [&](std::string& b) { put32(b, 0x3C, static_cast<uint32_t>(b.size() - 2)); }, Case::Nothing},
        {"65535 sections", [&](std::string& b) { put16(b, coff + 2, 0xFFFF); }, Case::Nothing},
        {"optional header too small for the resource entry", [&](std::string& b) { put16(b, coff + 16, 100); }, Case::Nothing},
        {"two data directories", [&](std::string& b) { put32(b, opt + 108, 2); }, Case::Nothing},
        {"unknown optional magic", [&](std::string& b) { put16(b, opt, 0x0107); }, Case::Nothing},
        {"resource RVA outside every section", [&](std::string& b) { put32(b, opt + 112 + 16, 0x7FFFFFF0); }, Case::Nothing},
        {"section raw data beyond the file", [&](std::string& b) { put32(b, layout.section_table + 40 + 20, 0xFFFFFF00); }, Case::Nothing},
        {"section raw size overflowing", [&](std::string& b) { put32(b, layout.section_table + 40 + 16, 0xFFFFFFFF); }, Case::Whole},
        {"root directory claims 65535 entries", [&](std::string& b) { put16(b, rsrc + 14, 0xFFFF); }, Case::Whole},
        {"type entry loops to the root", [&](std::string& b) { put32(b, rsrc + 16 + 8 + 4, 0x80000000u); }, Case::Nothing},
        {"type entry points far away", [&](std::string& b) { put32(b, rsrc + 16 + 8 + 4, 0xFFFFFFFF); }, Case::Nothing},
        {"data entry size huge", [&](std::string& b) { put32(b, version_data_entry + 4, 0xFFFFFFFF); }, Case::Nothing},
        {"data entry size zero", [&](std::string& b) { put32(b, version_data_entry + 4, 0); }, Case::Nothing},
        {"data entry RVA wraps", [&](std::string& b) { put32(b, version_data_entry, 0xFFFFFFFE); }, Case::Nothing},
        {"root length zero", [&](std::string& b) { put16(b, block, 0); }, Case::Empty},
        {"root length beyond the block", [&](std::string& b) { put16(b, block, 0xFFFF); }, Case::Whole},
        {"root value length huge", [&](std::string& b) { put16(b, block + 2, 0xFFFF); }, Case::FixedOnly},
        {"root key never ends", [&](std::string& b) {
             // Overwrites the key and everything after it with 'A', so no NUL ends the key inside
             // the block.
             for (size_t i = block + 6; i < block + layout.version_block_size; i += 2) put16(b, i, 'A');
         }, Case::Empty},
    };
    const auto whole = read(good);
    for (const auto& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        auto info = read(bytes);
        switch (c.expect) {
            case Case::Nothing: EXPECT_FALSE(info) << c.name; break;
            case Case::Empty:
                ASSERT_TRUE(info) << c.name;
                EXPECT_FALSE(info->fixed_file_version) << c.name;
                EXPECT_TRUE(info->translations.empty()) << c.name;
                break;
            case Case::FixedOnly:
                ASSERT_TRUE(info) << c.name;
                EXPECT_TRUE(info->fixed_file_version) << c.name;
                EXPECT_TRUE(info->translations.empty()) << c.name;
                break;
            case Case::Whole: EXPECT_TRUE(same(info, whole)) << c.name; break;
        }
    }
}

TEST(PeVersion, ChildrenWithBrokenLengthsEndTheWalk) {
    PeLayout layout;
    std::string bytes = build_pe(roblox_like(), &layout);
    // The first child of the root (StringFileInfo) starts after the root's header, key and
    // fixed information.
    // Header 6 + key "VS_VERSION_INFO\0" 32 + padding 2, then 52 bytes of fixed information.
    size_t first_child = layout.version_block + 40 + 52;
    // Byte 6 of a child is the low byte of its key's first UTF-16 character.
    ASSERT_EQ(bytes[first_child + 6], 'S');
    // The lengths tried are zero, one shorter than a child's 6-byte header, and one reaching past
    // the block.
    for (uint16_t length : {uint16_t{0}, uint16_t{5}, uint16_t{0xFFFF}}) {
        std::string damaged = bytes;
        put16(damaged, first_child, length);
        auto info = read(damaged);
        ASSERT_TRUE(info) << length;
        // The fixed information still reads; what the broken child held does not.
        EXPECT_TRUE(info->fixed_file_version) << length;
    }
}

// Counts the reads a parse makes of its source.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(const std::string& bytes)
        : inner_(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {}
    uint64_t size() const override { return inner_.size(); }
    // Every read_at call is counted, whatever its size, before being passed to the wrapped span.
    bool read_at(uint64_t offset, std::span<uint8_t> out) const override {
        ++reads;
        return inner_.read_at(offset, out);
    }
    // This is mutable because read_at is const.
    mutable size_t reads = 0;

private:
    SpanSource inner_;
};

// The section count and a directory's entry count are the file's word: neither may decide how
// much the reader does (the player's executable is read on the main thread).
TEST(PeVersion, ReadsDoNotGrowWithSectionsOrDirectoryEntries) {
    const std::string small = testing::build_wide_pe(1, 1);
    // The large image has 5000 sections and a directory claiming 0xFFFF entries; neither image has
    // version information.
    const std::string large = testing::build_wide_pe(5000, 0xFFFF);
    for (const auto* bytes : {&small, &large}) {
        CountingSource source(*bytes);
        EXPECT_FALSE(read_version_info(source)) << bytes->size();
    }
    CountingSource small_source(small), large_source(large);
    (void)read_version_info(small_source);
    (void)read_version_info(large_source);
    EXPECT_GT(small_source.reads, 0u);
    // Equal read counts show the work does not depend on the counts the headers claim.
    EXPECT_EQ(large_source.reads, small_source.reads);
}

struct Seed {
    std::string bytes;
    PeLayout layout;
};

// Five images: both image kinds, two translations with several strings, fixed information only,
// and no version resource at all.
std::vector<Seed> seeds() {
    std::vector<Seed> out;
    auto add = [&](const PeOptions& options) {
        Seed seed;
        seed.bytes = build_pe(options, &seed.layout);
        out.push_back(std::move(seed));
    };
    add(roblox_like(true));
    add(roblox_like(false));
    PeVersionResource several;
    several.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};
    several.string_tables = {{"040704E4", {{"FileVersion", u"x"}}},
                             {"040904B0", {{"FileVersion", u"0.1.2.3"}, {"ProductVersion", u"0.1.2.3"}}}};
    add({several, true});
    PeVersionResource fixed_only;
    fixed_only.fixed_version = std::array<uint16_t, 4>{1, 2, 3, 4};
    add({fixed_only, true});
    add(PeOptions{});
    return out;
}

// Every prefix of every seed: cut anywhere before the end of its version block, a file has no
// version information; cut after it, it reads as whole.
TEST(PeVersion, EveryTruncationIsReadSafely) {
    for (const auto& seed : seeds()) {
        auto whole = read(seed.bytes);
        size_t block_end = seed.layout.version_block + seed.layout.version_block_size;
        for (size_t length = 0; length < seed.bytes.size(); ++length) {
            auto info = read(seed.bytes.substr(0, length));
            // A version_block of 0 marks the seed without one, so none of its prefixes reads.
            // Every other seed needs its whole version block present.
            if (seed.layout.version_block == 0 || length < block_end) EXPECT_FALSE(info) << length;
            else EXPECT_TRUE(same(info, whole)) << length;
        }
    }
}

// Random damage of every kind; under the sanitizer build any read outside the buffer fails the
// run. The reader must also keep giving the same answer for the same bytes.
TEST(PeVersion, MutationCorpusNeverReadsOutOfBounds) {
    // A fixed seed makes a failing run repeat the same inputs.
    std::mt19937 random(20240611);
    int with_version = 0;
    for (const auto& seed : seeds()) {
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = seed.bytes;
            int edits = 1 + static_cast<int>(random() % 6);
            for (int e = 0; e < edits; ++e) {
                size_t at = random() % bytes.size();
                switch (random() % 5) {
                    case 0: bytes[at] = static_cast<char>(random()); break;
                    case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
                    // Offsets are rounded down to a multiple of 4 or 2, so the bounds check on the
                    // unrounded offset also covers the write.
                    case 2: if (at + 4 <= bytes.size()) put32(bytes, at & ~size_t{3}, 0xFFFFFFFF); break;
                    case 3: if (at + 2 <= bytes.size()) put16(bytes, at & ~size_t{1}, 0); break;
                    default: bytes.resize(at); break;
                }
                // With an empty string, the next random() % bytes.size() would divide by zero.
                if (bytes.empty()) break;
            }
            auto first = read(bytes);
            auto second = read(bytes);
            // Two reads of the same bytes must agree, so no state carries over from one read to
            // the next.
            ASSERT_TRUE(same(first, second));
            if (first && (first->fixed_file_version || !first->translations.empty())) ++with_version;
        }
    }
    // Damage that misses the version data leaves it readable: the corpus isn't all rejects.
    EXPECT_GT(with_version, 100);
}

}  // namespace
}  // namespace corvyn::platform
