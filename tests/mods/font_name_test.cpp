#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/font_name.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace corvyn::mods {
namespace {

struct NameRecord {
    uint16_t platform, language, name_id;
    std::string text;  // UTF-16BE for platform 3, Latin-1 for platform 1
};

void be16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}
void be32(std::string& out, uint32_t v) {
    be16(out, static_cast<uint16_t>(v >> 16));
    be16(out, static_cast<uint16_t>(v & 0xFFFF));
}

std::string utf16be(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) be16(out, c);
    return out;
}

// A font with one table, "name", holding the records.
std::string font_with(const std::vector<NameRecord>& records) {
    std::string name;
    be16(name, 0);
    be16(name, static_cast<uint16_t>(records.size()));
    be16(name, static_cast<uint16_t>(6 + 12 * records.size()));
    std::string storage;
    for (const auto& r : records) {
        be16(name, r.platform);
        be16(name, 1);
        be16(name, r.language);
        be16(name, r.name_id);
        be16(name, static_cast<uint16_t>(r.text.size()));
        be16(name, static_cast<uint16_t>(storage.size()));
        storage += r.text;
    }
    name += storage;
    std::string font;
    be32(font, 0x00010000);
    be16(font, 1);
    be16(font, 16);
    be16(font, 0);
    be16(font, 0);
    font += "name";
    be32(font, 0);
    be32(font, 12 + 16);
    be32(font, static_cast<uint32_t>(name.size()));
    return font + name;
}

TEST(FontName, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    };
    const std::string long_name(100, 'x');
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"short collection", std::string("ttcf\0\0\0\0", 8) + "abcd", std::nullopt},
        {"no tables", std::string("\0\1\0\0\0\0", 6), std::nullopt},
        {"windows full name wins over mac family",
         font_with({{1, 0, 1, "Mac Family"}, {3, 0x0409, 4, utf16be(u"Windows Full")}}), "Windows Full"},
        {"blank best record falls back",
         font_with({{3, 0x0409, 4, utf16be(u"   ")}, {3, 0x0409, 1, utf16be(u"Family")}}), "Family"},
        {"first of equal rank", font_with({{3, 0x0407, 4, utf16be(u"Erst")}, {3, 0x040C, 4, utf16be(u"Second")}}),
         "Erst"},
        {"latin-1 mac name", font_with({{1, 0, 4, "Caf\xE9"}}), "Caf\xC3\xA9"},
        {"odd length loses a byte", font_with({{3, 0x0409, 4, utf16be(u"Ab") + std::string("\x00", 1)}}), "Ab"},
        {"unpaired surrogate", font_with({{3, 0x0409, 4, utf16be(u"A") + std::string("\xD8\x00", 2)}}), "A\xEF\xBF\xBD"},
        {"only other records", font_with({{3, 0x0409, 2, utf16be(u"Regular")}}), std::nullopt},
        {"cut to 80", font_with({{1, 0, 4, long_name}}), std::string(80, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(read_font_name(c.bytes), c.expected) << c.name;

    // A record table cut short gives none, even after a name was chosen.
    std::string cut = font_with({{3, 0x0409, 4, utf16be(u"Name")}, {3, 0x0409, 1, utf16be(u"F")}});
    const size_t record_end = 12 + 16 + 6 + 12 + 6;
    EXPECT_EQ(read_font_name(cut.substr(0, record_end)), std::nullopt);
    // Offsets near the 32-bit limit never wrap past the checks.
    std::string far = font_with({{3, 0x0409, 4, utf16be(u"Name")}});
    far.replace(12 + 8, 4, std::string("\xFF\xFF\xFF\xF0", 4));
    EXPECT_EQ(read_font_name(far), std::nullopt);
    std::string ttc = "ttcf" + std::string(8, '\0') + std::string("\xFF\xFF\xFF\xFF", 4);
    EXPECT_EQ(read_font_name(ttc), std::nullopt);
}

TEST(FontName, SystemFont) {
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "DejaVu Sans is not installed";
    EXPECT_EQ(read_font_name(testing::read_text(dejavu)), "DejaVu Sans");
}

// Read from a buffer of exactly the input's size, so the sanitizer sees any read past its end
// (a std::string's spare capacity, or the rest of a longer string, would hide it).
std::optional<std::string> name_of(std::string_view bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return read_font_name(std::string_view(exact.data(), exact.size()));
}

TEST(FontName, MutatedInputNeverReadsOutside) {
    const std::string font = font_with({{3, 0x0409, 4, utf16be(u"Some Name")}, {1, 0, 1, "Other"}});
    ASSERT_EQ(name_of(font), "Some Name");
    // Cut anywhere, the file names the font as whole or not at all: never from bytes it lacks.
    for (size_t length = 0; length < font.size(); ++length) {
        auto name = name_of(std::string_view(font).substr(0, length));
        if (name) {
            EXPECT_EQ(*name, "Some Name") << length;
        }
    }
    const size_t other_text = font.size() - 5;
    ASSERT_EQ(font.substr(other_text), "Other");
    size_t named = 0;
    for (size_t i = 0; i < font.size(); ++i)
        for (uint8_t v : {0x00, 0x7F, 0xFF}) {
            std::string mutated = font;
            mutated[i] = static_cast<char>(v);
            auto name = name_of(mutated);
            // The lower-ranked Macintosh family name is never the one read.
            if (i >= other_text) {
                EXPECT_EQ(name, "Some Name") << i;
            }
            if (name) ++named;
            (void)name_of(std::string_view(mutated).substr(0, i));
        }
    EXPECT_GT(named, font.size());
}

}  // namespace
}  // namespace corvyn::mods
