/*
 * Checks how parse_package_manifest turns a "v0" header followed by four-line groups (name,
 * checksum, packed size, unpacked size) into PackageEntry values, and which texts it refuses with
 * which message. It also checks package_target_folder, which maps exact package names to the
 * folder each unpacks into, and the two URL builders that join a CDN base, a version and a file
 * name.
 */
#include "roblox/package_manifest.h"

#include <gtest/gtest.h>

namespace corvyn::roblox {
namespace {

const std::string kSum = "0123456789abcdef0123456789abcdef";

TEST(PackageManifest, RefusedHeadersAndIncompleteLists) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string format = "it isn't in the format Corvyn knows";
    const std::string incomplete = "its list of files is incomplete";
    // A wrong-case "V0" header and empty or whitespace-only texts fail the header check. A header
    // with no groups, or with 5, 6 or 7 lines after it, leaves a group short of four lines and
    // gets the incomplete message.
    const Case cases[] = {
        {"", format},
        {"\n  \n\t\r\n", format},
        {"V0\nRobloxApp.zip\n" + kSum + "\n1\n2\n", format},
        {"v0", incomplete},
        {"v0\na\nb\nc\nd\ne\n", incomplete},
        {"v0\na\nb\nc\nd\ne\nf\n", incomplete},
        {"v0\na\nb\nc\nd\ne\nf\ng\n", incomplete},
    };
    for (const auto& c : cases) {
        auto parsed = parse_package_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(PackageManifest, BlankLinesSpacesAndLineEndsChangeNothing) {
    // Only the name, the checksum and the packed size are kept; the unpacked size (100 and 9 here)
    // must still parse but is dropped.
    const std::vector<PackageEntry> expected = {
        {"RobloxApp.zip", kSum, 42},
        {"content-fonts.zip", "abcdefabcdefabcdefabcdefabcdefab", 7},
    };
    // The second text adds blank lines, tabs, spaces, CRLF endings, a leading + on a size, an
    // uppercase checksum and no final newline, yet must give the same entries, so the checksum
    // comes back lowercased.
    const std::string texts[] = {
        "v0\nRobloxApp.zip\n" + kSum + "\n42\n100\ncontent-fonts.zip\nabcdefabcdefabcdefabcdefabcdefab\n7\n9\n",
        "\n\n  v0 \r\n\r\n\tRobloxApp.zip\t\r\n" + kSum + "\r\n\n  +42\r\n100\r\n\r\ncontent-fonts.zip\r\n"
        "ABCDEFABCDEFABCDEFABCDEFABCDEFAB\r\n   \r\n7\r\n9",
    };
    for (const auto& text : texts) {
        auto parsed = parse_package_manifest(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, expected);
    }
}

TEST(PackageManifest, AnyBadGroupRefusesTheWholeListNamingItsFirstLine) {
    struct Case {
        std::string name, checksum, packed, unpacked;
    };
    // Refused are names with .., a path separator or a space; a checksum one character short or
    // with a non-hex letter; and sizes that are signed, split by a space, hex, 2^64 or a bare
    // sign.
    const Case bad[] = {
        {"a..zip", kSum, "1", "1"},
        {"../x.zip", kSum, "1", "1"},
        {"my file.zip", kSum, "1", "1"},
        {"ok.zip", kSum.substr(1), "1", "1"},
        {"ok.zip", kSum.substr(1) + "g", "1", "1"},
        {"ok.zip", kSum, "-0", "1"},
        {"ok.zip", kSum, "4 2", "1"},
        {"ok.zip", kSum, "0x10", "1"},
        {"ok.zip", kSum, "18446744073709551616", "1"},
        {"ok.zip", kSum, "+", "1"},
        {"ok.zip", kSum, "1", "ten"},
    };
    // Two valid groups come first, so a fault in a later group must refuse the entire list rather
    // than return the good part, and the error names that group's first line.
    const std::string good = "a.zip\n" + kSum + "\n1\n1\nb.zip\n" + kSum + "\n2\n2\n";
    for (const auto& c : bad) {
        const std::string text = "v0\n" + good + c.name + "\n" + c.checksum + "\n" + c.packed + "\n" + c.unpacked + "\n";
        auto parsed = parse_package_manifest(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), "it has an entry Corvyn can't read: " + c.name) << text;
    }
    // 18446744073709551615 is UINT64_MAX, the largest size that fits; the 2^64 case above, one
    // more, is refused.
    auto largest = parse_package_manifest("v0\nbig.zip\n" + kSum + "\n18446744073709551615\n0\n");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->at(0).packed_size, UINT64_MAX);
}

TEST(PackageManifest, TheInstallerParsesLikeAnyOtherEntry) {
    auto parsed = parse_package_manifest("v0\nRobloxPlayerInstaller.exe\n" + kSum + "\n5\n5\n");
    ASSERT_TRUE(parsed);
    // The installer parses as an ordinary entry even though package_target_folder gives it no
    // folder.
    EXPECT_EQ(parsed->at(0).name, kInstallerPackage);
}

TEST(PackageManifest, PackageFolders) {
    struct Case {
        std::string name;
        std::optional<std::string> folder;
    };
    // Lookup is exact and case-sensitive: RobloxApp.zip and Libraries.zip unpack to the root
    // (empty folder), while a lowercase or .ZIP variant, the installer and an empty name give
    // nullopt.
    const Case cases[] = {
        {"RobloxApp.zip", ""},
        {"Libraries.zip", ""},
        {"shaders.zip", "shaders"},
        {"content-textures2.zip", "content/textures"},
        {"content-textures3.zip", "PlatformContent/pc/textures"},
        {"content-platform-dictionaries.zip", "PlatformContent/pc/shared_compression_dictionaries"},
        {"extracontent-places.zip", "ExtraContent/places"},
        {"WebView2RuntimeInstaller.zip", "WebView2RuntimeInstaller"},
        {"robloxapp.zip", std::nullopt},
        {"RobloxApp.ZIP", std::nullopt},
        {"RobloxPlayerInstaller.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto folder = package_target_folder(c.name);
        // The returned folder is converted to std::string so it can be compared with the optional
        // expected value.
        EXPECT_EQ(folder ? std::optional<std::string>(std::string(*folder)) : std::nullopt, c.folder) << c.name;
    }
}

TEST(PackageManifest, Addresses) {
    // Both URLs are base + "/" + version + "-" + file name, with rbxPkgManifest.txt as the
    // manifest's file name.
    EXPECT_EQ(package_manifest_url("https://cdn", "version-0123456789abcdef"),
              "https://cdn/version-0123456789abcdef-rbxPkgManifest.txt");
    EXPECT_EQ(package_url("https://cdn", "version-0123456789abcdef", "RobloxApp.zip"),
              "https://cdn/version-0123456789abcdef-RobloxApp.zip");
}

}  // namespace
}  // namespace corvyn::roblox
