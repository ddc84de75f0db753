/*
 * Tests how profile files are imported and exported. import_name_hint turns a file path into a
 * profile name. read_profile_export reads an already parsed json value. It is fed what
 * profile_export_json writes, a bare document with only the required members, and documents that
 * each have one bad member.
 */
#include "profiles/profile_file.h"

#include <gtest/gtest.h>

namespace corvyn::profiles {
namespace {

TEST(ProfileFileName, TheHintIsTheNameWithoutItsLastExtension) {
    struct Case {
        std::string path;
        std::string hint;
    };
    // Only the last extension is dropped. A name that starts with a dot is kept whole, and a path
    // with no file name falls back to "Imported".
    const Case cases[] = {
        {"/shared/low-latency.json", "low-latency"},
        {"/shared/two.dots.json", "two.dots"},
        {"/shared/.flags", ".flags"},
        {"/shared/no-extension", "no-extension"},
        {"/shared/caf\xE9.json", "caf\xEF\xBF\xBD"},  // a byte that isn't UTF-8 becomes U+FFFD
        {"/shared/", "Imported"},
    };
    for (const auto& c : cases) EXPECT_EQ(import_name_hint(c.path), c.hint) << c.path;
}

TEST(ProfileFileForm, ReadsWhatExportWritesAndDefaultsTheOptionalMembers) {
    ProfileExport file;
    file.name = "Mine";
    file.description = "d";
    file.flags = {{"FFlagDebugSkyGray", "True"}};
    file.fps_cap = FpsCap::fixed(144);
    file.priority = ProcessPriority::High;
    file.affinity = 0x0F;
    // Writing and reading back must give an equal export, including the fixed cap, the priority
    // and the affinity mask.
    auto back = read_profile_export(*json::parse(profile_export_json(file)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, file);

    // Version 0 is accepted. An absent fpsCap or affinity reads as empty, and an absent priority
    // reads as Normal.
    auto bare = read_profile_export(
        *json::parse(R"({"format":"corvyn-profile","version":0,"name":"n","description":"","flags":{}})"));
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_EQ(bare->version, 0u);
    EXPECT_EQ(bare->fps_cap, std::nullopt);
    EXPECT_EQ(bare->priority, ProcessPriority::Normal);
    EXPECT_EQ(bare->affinity, std::nullopt);
}

TEST(ProfileFileForm, ABadMemberIsNamedByTheReader) {
    struct Case {
        std::string_view text;
        std::string_view error_start;
    };
    // Only the start of each error text is compared, so the detail after the prefix may change. An
    // explicit null priority is refused, while an absent one takes its default.
    const Case cases[] = {
        {R"({"format":"corvyn-profile","name":"n","description":"","flags":{}})", "missing field `version`"},
        {R"({"format":"corvyn-profile","version":-1,"name":"n","description":"","flags":{}})", "invalid value"},
        {R"({"format":"corvyn-profile","version":1,"name":"n","description":"","flags":[]})", "invalid type"},
        {R"({"format":"corvyn-profile","version":1,"name":"n","description":"","flags":{},"priority":null})",
         "invalid type"},
        {R"({"format":"corvyn-profile","version":1,"name":"n","description":"","flags":{},"fpsCap":{"mode":"fast"}})",
         "unknown variant `fast`"},
        {R"({"format":"corvyn-profile","version":1,"name":"n","description":"","flags":{},"affinity":-3})",
         "invalid value"},
    };
    for (const auto& c : cases) {
        auto read = read_profile_export(*json::parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().text().starts_with(c.error_start)) << read.error().text();
    }
}

}  // namespace
}  // namespace corvyn::profiles
