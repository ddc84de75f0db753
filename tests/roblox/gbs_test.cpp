/*
 * Tests the frame-rate-cap editor for Roblox's GlobalBasicSettings file against files in temp
 * folders. gbs_file builds a settings document with a chosen line ending, indent and optional cap
 * element, and Folder wraps a TempDir and calls set_framerate_cap on it. That call finds the
 * highest-numbered settings file, reads it as UTF-8, replaces or inserts the FramerateCap element
 * inside the UserGameSettings Properties, and returns the previous value. The tests check the
 * exact bytes left on disk, the error kinds and their display text, and that only real changes are
 * logged.
 */
#include "roblox/gbs.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

using testing::FileFaults;
using testing::TempDir;

// A settings file shaped like Roblox's, with the given line end, indentation and cap element.
std::string gbs_file(std::string_view nl, std::string_view indent, std::string_view cap_line) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    out += nl;
    out += "<roblox version=\"4\">";
    out += nl;
    out += std::string(indent) + "<Item class=\"UserGameSettings\" referent=\"RBX0\">";
    out += nl;
    out += std::string(indent) + std::string(indent) + "<Properties>";
    out += nl;
    // An empty cap_line leaves the element out, giving both the before-text for insertion tests
    // and, with a cap line, the exact expected after-text.
    if (!cap_line.empty()) {
        out += std::string(indent) + std::string(indent) + std::string(indent) + std::string(cap_line);
        out += nl;
    }
    out += std::string(indent) + std::string(indent) + std::string(indent) +
           "<bool name=\"Fullscreen\">false</bool>";
    out += nl;
    out += std::string(indent) + std::string(indent) + "</Properties>";
    out += nl;
    out += std::string(indent) + "</Item>";
    out += nl;
    out += "</roblox>";
    return out;
}

struct Folder {
    TempDir dir;
    std::filesystem::path write(std::string_view name, std::string_view content) const {
        return dir.write(name, content);
    }
    std::string read(std::string_view name) const { return dir.read(name); }
    // Yields the previous cap, empty when no readable element existed, or a GbsError.
    tl::expected<std::optional<int32_t>, GbsError> set(int32_t value) const {
        return set_framerate_cap(dir.path(), value);
    }
};

// Clears every write bit, leaving read access for owner, group and others.
void make_read_only(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// Only the exact case-sensitive name with digits and the .xml ending counts; 99999999999 does not
// fit 32 bits and is skipped, so 10 wins.
TEST(GbsFile, TheHighestNumberWins) {
    Folder f;
    f.write("GlobalBasicSettings_2.xml", "two");
    f.write("GlobalBasicSettings_10.xml", "ten");
    f.write("GlobalBasicSettings_99999999999.xml", "too big");
    f.write("globalbasicsettings_50.xml", "wrong case");
    f.write("GlobalBasicSettings_50.xml.bak", "not the pattern");
    f.write("GlobalBasicSettings_.xml", "no number");
    EXPECT_EQ(find_global_basic_settings(f.dir.path()), f.dir / "GlobalBasicSettings_10.xml");
    // A missing directory gives an empty result rather than an error.
    EXPECT_FALSE(find_global_basic_settings(f.dir / "missing").has_value());
    // 4294967295 is the largest 32-bit unsigned value and is accepted; one more is rejected.
    EXPECT_EQ(gbs_file_number("/x/GlobalBasicSettings_4294967295.xml")->second, 4294967295u);
    EXPECT_FALSE(gbs_file_number("/x/GlobalBasicSettings_4294967296.xml"));
}

TEST(GbsFile, MissingFileIsNotFound) {
    Folder f;
    auto result = f.set(60);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GbsError::Kind::NotFound);
    EXPECT_EQ(display_gbs_error(result.error()), "Roblox hasn't created its settings file yet");
    // Both an empty folder and a missing folder count as NotFound.
    EXPECT_EQ(set_framerate_cap(f.dir / "nope", 60).error().kind, GbsError::Kind::NotFound);
}

TEST(FramerateCap, ReplacesOnlyTheFirstElementsNumber) {
    Folder f;
    const std::string before = gbs_file("\n", "  ", "<int name=\"FramerateCap\"> 60 </int>") +
                               "<int name=\"FramerateCap\">30</int>";
    f.write("GlobalBasicSettings_13.xml", before);
    auto previous = f.set(144);
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, 60);
    std::string expected = before;
    // The spaces around 60 still parse, and the whole text between the tags is replaced: the 6
    // characters "> 60 <" become ">144<".
    expected.replace(expected.find("> 60 <"), 6, ">144<");
    EXPECT_EQ(f.read("GlobalBasicSettings_13.xml"), expected);
}

TEST(FramerateCap, InsertsAnElementMatchingTheFilesLayout) {
    struct Case {
        std::string name, nl, indent;
        bool bom;
    };
    const Case cases[] = {
        {"LF, two spaces", "\n", "  ", false},
        {"CRLF, tabs, BOM", "\r\n", "\t", true},
        {"LF, four spaces, BOM", "\n", "    ", true},
    };
    for (const auto& c : cases) {
        Folder f;
        const std::string body = gbs_file(c.nl, c.indent, "");
        const std::string bom = c.bom ? "\xEF\xBB\xBF" : "";
        f.write("GlobalBasicSettings_13.xml", bom + body);
        // A negative cap is allowed; only zero is refused.
        auto previous = f.set(-1);
        ASSERT_TRUE(previous) << c.name;
        EXPECT_FALSE(previous->has_value()) << c.name;
        // The new element goes first inside Properties, one indent step deeper, with the file's
        // own line ending and its BOM kept.
        const std::string expected =
            bom + gbs_file(c.nl, c.indent, "<int name=\"FramerateCap\">-1</int>");
        EXPECT_EQ(f.read("GlobalBasicSettings_13.xml"), expected) << c.name;
    }
}

TEST(FramerateCap, AnyCrlfChoosesCrlfAndFlatIndentsStepTwoSpaces) {
    Folder f;
    // Only one line ends in CRLF, yet the inserted line uses CRLF; Properties has no indent of its
    // own, so the element is indented two spaces.
    f.write("GlobalBasicSettings_1.xml",
            "<roblox>\n<Item class=\"UserGameSettings\"><Properties>\r\n</Properties></Item></roblox>");
    ASSERT_TRUE(f.set(90));
    EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"),
              "<roblox>\n<Item class=\"UserGameSettings\"><Properties>\r\n  <int name=\"FramerateCap\">90</int>\r\n"
              "</Properties></Item></roblox>");

    // Returns the leading whitespace of the line holding the position, cut at that position: in "
    // <x>" position 1 gives one space, and an empty line gives nothing.
    EXPECT_EQ(line_indent_at("a\n\t  <x>", 5), "\t  ");
    EXPECT_EQ(line_indent_at("  <x>", 0), "");
    EXPECT_EQ(line_indent_at("  <x>", 1), " ");
    EXPECT_EQ(line_indent_at("\n\n", 1), "");
}

TEST(FramerateCap, AnUnrecognisedElementStaysAndANewOneIsInserted) {
    Folder f;
    const std::string odd = "<int name=\"FramerateCap\">sixty</int>";
    f.write("GlobalBasicSettings_1.xml", gbs_file("\n", "  ", odd));
    auto previous = f.set(60);
    ASSERT_TRUE(previous);
    EXPECT_FALSE(previous->has_value());
    const std::string text = f.read("GlobalBasicSettings_1.xml");
    // The unparsable element is kept and the previous value is empty; the new one is inserted
    // before it at three two-space levels.
    EXPECT_NE(text.find("<Properties>\n      <int name=\"FramerateCap\">60</int>\n      " + odd), std::string::npos)
        << text;
}

// A value too large for int32 reads as empty yet is replaced in place, leaving a single element.
TEST(FramerateCap, ANumberBeyond32BitsReadsAsNoneButIsReplaced) {
    Folder f;
    f.write("GlobalBasicSettings_1.xml", gbs_file("\n", "  ", "<int name=\"FramerateCap\">99999999999</int>"));
    EXPECT_FALSE(read_framerate_cap(f.read("GlobalBasicSettings_1.xml")).has_value());
    auto previous = f.set(60);
    ASSERT_TRUE(previous);
    EXPECT_FALSE(previous->has_value());
    EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), gbs_file("\n", "  ", "<int name=\"FramerateCap\">60</int>"));
}

// Setting the current value returns it without writing or logging, even on a read-only file and
// even for 0, so this check runs before the zero and read-only checks.
TEST(FramerateCap, TheSameValueWritesNothingEvenWhenReadOnlyOrZero) {
    for (int32_t value : {60, 0}) {
        Folder f;
        TempDir logs;
        core::init_logging(logs.path(), core::LogLevel::Info);
        const std::string content =
            gbs_file("\n", "  ", "<int name=\"FramerateCap\">" + std::to_string(value) + "</int>");
        auto path = f.write("GlobalBasicSettings_1.xml", content);
        make_read_only(path);
        auto previous = f.set(value);
        ASSERT_TRUE(previous);
        EXPECT_EQ(*previous, value);
        EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), content);
        EXPECT_TRUE(core::tail_logs(10).empty());
    }
}

TEST(FramerateCap, ZeroIsRefused) {
    Folder f;
    const std::string content = gbs_file("\n", "  ", "<int name=\"FramerateCap\">60</int>");
    f.write("GlobalBasicSettings_1.xml", content);
    auto result = f.set(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GbsError::Kind::Invalid);
    // Zero is refused as Invalid and the file is left as it was.
    EXPECT_EQ(display_gbs_error(result.error()), "A frame-rate cap of 0 breaks Roblox's renderer.");
    EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), content);
}

// A read-only file is refused and keeps both its content and its read-only attribute; a missing
// file is not read-only.
TEST(FramerateCap, AReadOnlyFileIsRefusedAndKept) {
    Folder f;
    const std::string content = gbs_file("\n", "  ", "<int name=\"FramerateCap\">60</int>");
    auto path = f.write("GlobalBasicSettings_1.xml", content);
    make_read_only(path);
    ASSERT_TRUE(is_read_only_file(path));
    auto result = f.set(144);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GbsError::Kind::ReadOnly);
    EXPECT_EQ(display_gbs_error(result.error()),
              "Roblox's settings file is read-only (another tool may have locked it)");
    EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), content);
    EXPECT_TRUE(is_read_only_file(path));
    EXPECT_FALSE(is_read_only_file(f.dir / "missing.xml"));
}

TEST(FramerateCap, MissingSectionsAreInvalid) {
    // A Properties element outside the UserGameSettings item does not count, so the second case
    // fails on Properties.
    const std::pair<std::string, std::string> cases[] = {
        {"<roblox><Item class=\"Other\"><Properties></Properties></Item></roblox>",
         "This settings file has no UserGameSettings section."},
        {"<roblox><Properties></Properties><Item class=\"UserGameSettings\"></Item></roblox>",
         "This settings file has no Properties section."},
    };
    for (const auto& [content, text] : cases) {
        Folder f;
        f.write("GlobalBasicSettings_1.xml", content);
        auto result = f.set(60);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, GbsError::Kind::Invalid);
        EXPECT_EQ(display_gbs_error(result.error()), text);
        EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), content);
    }
}

TEST(FramerateCap, BytesThatArentUtf8AreAnIoError) {
    Folder f;
    // Bytes that aren't valid UTF-8 make both set_framerate_cap and read_gbs_text fail, as Io.
    f.write("GlobalBasicSettings_1.xml", "<roblox>\xFF\xFE</roblox>");
    auto result = f.set(60);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GbsError::Kind::Io);
    EXPECT_FALSE(display_gbs_error(result.error()).empty());
    EXPECT_FALSE(read_gbs_text(f.dir / "GlobalBasicSettings_1.xml"));
}

TEST(FramerateCap, AFailedWriteIsAnIoErrorAndLogsNothing) {
    Folder f;
    TempDir logs;
    core::init_logging(logs.path(), core::LogLevel::Info);
    const std::string content = gbs_file("\n", "  ", "<int name=\"FramerateCap\">60</int>");
    f.write("GlobalBasicSettings_1.xml", content);
    FileFaults faults;
    // The injected storage-full failure hits the rename onto the settings file, which must leave
    // the old content intact and write no log entry.
    faults.fail(util::FileOp::Rename, "GlobalBasicSettings_1.xml", util::IoKind::StorageFull);
    auto result = f.set(30);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GbsError::Kind::Io);
    EXPECT_EQ(f.read("GlobalBasicSettings_1.xml"), content);
    EXPECT_TRUE(core::tail_logs(10).empty());
}

TEST(FramerateCap, ASuccessfulChangeIsLogged) {
    Folder f;
    TempDir logs;
    core::init_logging(logs.path(), core::LogLevel::Info);
    f.write("GlobalBasicSettings_1.xml", gbs_file("\n", "  ", "<int name=\"FramerateCap\">60</int>"));
    ASSERT_TRUE(f.set(30));
    // No upper bound applies to the cap; each change logs one entry in area roblox.gbs with the
    // previous value in Some(...) form.
    ASSERT_TRUE(f.set(9999));
    auto logs_now = core::tail_logs(10);
    ASSERT_EQ(logs_now.size(), 2u);
    EXPECT_EQ(logs_now[0].msg, "Set Roblox FramerateCap Some(60) -> 30");
    EXPECT_EQ(logs_now[0].area, "roblox.gbs");
    EXPECT_EQ(read_framerate_cap(f.read("GlobalBasicSettings_1.xml")), 9999);
}

TEST(FixedFps, AcceptsFifteenToAThousand) {
    EXPECT_EQ(validate_fixed_fps(15), 15);
    EXPECT_EQ(validate_fixed_fps(1000), 1000);
    // The range is 15 to 1000 inclusive; one past either end, zero, negatives and INT32_MIN all
    // give the same message.
    for (int32_t bad : {14, 1001, -1, 0, INT32_MIN}) {
        auto result = validate_fixed_fps(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error(), "Choose a limit between 15 and 1000 FPS.");
    }
}

}  // namespace
}  // namespace corvyn::roblox
