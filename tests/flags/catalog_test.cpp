/*
 * Checks the embedded catalog returned by flag_catalog and the reader and writer,
 * load_flag_catalog and serialize_catalog_json. The first tests pin counts, relations and lookups
 * of the embedded catalog and that writing it out and reading it back gives an equal catalog. The
 * reader tests build small documents with document() and flag_with(), which splice text into
 * fmt::format templates where doubled braces are literal braces and each {} is a slot, so a test
 * varies exactly one part of an otherwise valid document. Reader errors are checked by a fragment
 * of their message and by carrying a position.
 */
#include "flags/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/json.h"

namespace corvyn::flags {
namespace {

// A small valid document; `flag` is the one entry of "flags" and `extra_root` is spliced into the
// root object.
std::string document(std::string_view flag, std::string_view extra_root = "",
                     std::string_view schema = "1") {
    // The slots are filled in order with schema, extra_root and flag; extra_root must end with a
    // comma because it lands before allowlist, and sources lists zeta before alpha so key ordering
    // can be observed.
    return fmt::format(R"({{"schema": {}, "reviewed": "2026-10-07", {}
  "allowlist": {{"title": "t", "url": "u", "publisher": "p", "effective": "e", "summary": "s"}},
  "sources": {{"zeta": {{"label": "Z", "url": "z"}}, "alpha": {{"label": "A", "url": "a"}}}},
  "flags": [{}],
  "knownIgnored": [{{"name": "FIntIgnored", "reason": "Ignored."}}]}})",
                       schema, extra_root, flag);
}

// Carries no optional members, so it shows what the reader fills in when they are absent.
constexpr std::string_view kToggleFlag =
    R"({"name": "FFlagX", "title": "X", "summary": "s", "details": "d", "categories": [],
        "risk": "low", "behavior": "established", "input": {"kind": "toggle"},
        "status": "active", "references": []})";

// extra is placed after input and needs its own trailing comma; replace_input must be a whole JSON
// object.
std::string flag_with(std::string_view replace_input, std::string_view extra = "") {
    return fmt::format(
        R"({{"name": "FIntX", "title": "X", "summary": "s", "details": "d", "categories": [],
            "risk": "low", "behavior": "established", "input": {}, {}
            "status": "active", "references": []}})",
        replace_input, extra);
}

TEST(EmbeddedCatalog, ReadsWithItsCountsAndKeyFacts) {
    const Catalog& catalog = flag_catalog();
    EXPECT_EQ(catalog.schema, 1u);
    EXPECT_EQ(catalog.reviewed, "2026-10-07");
    // These counts describe the embedded catalog as it stands; adding or dropping an entry means
    // updating them and the names checked below.
    EXPECT_EQ(catalog.flags.size(), 18u);
    EXPECT_EQ(catalog.known_ignored.size(), 7u);
    EXPECT_EQ(catalog.sources.size(), 6u);
    EXPECT_EQ(catalog.allowlist.effective, "2025-09-29");
    EXPECT_EQ(catalog.allowlist.summary,
              "Since 29 September 2025 the Roblox client only reads local Fast Flags that are on "
              "Roblox's allowlist. Anything else in ClientAppSettings.json is ignored, and the "
              "client logs \"Denied local configuration for: <flag>\".");
    EXPECT_EQ(catalog.flags.front().name, "FFlagHandleAltEnterFullscreenManually");
    EXPECT_EQ(catalog.flags.back().name, "DFIntCSGLevelOfDetailSwitchingDistanceL34");
    // Equal addresses show the catalog is read once and the same object is handed out afterwards.
    EXPECT_EQ(&flag_catalog(), &catalog) << "read once, shared afterwards";

    std::set<std::string> names;
    for (const auto& flag : catalog.flags) {
        EXPECT_FALSE(flag.details.empty()) << flag.name;
        // Each flag needs details of its own, not empty and not a copy of the summary.
        EXPECT_NE(flag.details, flag.summary) << flag.name;
        names.insert(flag.name);
        // Every reference must name a key of sources, so a flag cannot cite a source the catalog
        // lacks.
        for (const auto& reference : flag.references)
            EXPECT_TRUE(catalog.sources.contains(reference)) << flag.name << " " << reference;
    }
    // A set of 18 names from 18 flags means no name repeats.
    EXPECT_EQ(names.size(), 18u) << "every offered name occurs once";
    // A name is either offered or listed as known ignored, never both.
    for (const auto& ignored : catalog.known_ignored)
        EXPECT_FALSE(names.contains(ignored.name)) << ignored.name;
}

TEST(EmbeddedCatalog, HoldsTheRelationsStatusAndDefaults) {
    const Catalog& catalog = flag_catalog();
    const FlagInfo* texture = find_offered_flag(catalog, "DFIntTextureQualityOverride");
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->requirements.size(), 1u);
    EXPECT_EQ(texture->requirements[0],
              (Relation{"DFFlagTextureQualityOverrideEnabled", "True",
                        "The level is ignored unless the texture quality override is enabled."}));
    // std::get throws bad_variant_access unless the input really is a ChoiceInput.
    EXPECT_EQ(std::get<ChoiceInput>(texture->input).options.size(), 4u);

    const FlagInfo* d3d11 = find_offered_flag(catalog, "FFlagDebugGraphicsPreferD3D11");
    ASSERT_NE(d3d11, nullptr);
    EXPECT_EQ(d3d11->status, FlagStatus::RemovalAnnounced);
    ASSERT_EQ(d3d11->conflicts.size(), 2u);
    EXPECT_EQ(d3d11->conflicts[0].flag, "FFlagDebugGraphicsPreferVulkan");
    EXPECT_EQ(d3d11->conflicts[1].flag, "FFlagDebugGraphicsPreferOpenGL");

    const FlagInfo* quality = find_offered_flag(catalog, "DFIntDebugFRMQualityLevelOverride");
    ASSERT_NE(quality, nullptr);
    // NumberInput is compared as min, max, step, matching the fields read in the reader tests
    // below.
    EXPECT_EQ(std::get<NumberInput>(quality->input), (NumberInput{1, 21, 1}));
    EXPECT_EQ(quality->risk, FlagRisk::Medium);

    const FlagInfo* csg = find_offered_flag(catalog, "DFIntCSGLevelOfDetailSwitchingDistanceL12");
    ASSERT_NE(csg, nullptr);
    ASSERT_TRUE(csg->roblox_default.has_value());
    EXPECT_EQ(csg->roblox_default->value, "500");
    EXPECT_EQ(csg->behavior, FlagBehavior::Uncertain);

    const FlagInfo* alt_enter = find_offered_flag(catalog, "FFlagHandleAltEnterFullscreenManually");
    ASSERT_EQ(alt_enter->observations.size(), 1u);
    EXPECT_EQ(alt_enter->observations[0].roblox_version, "0.741.0.7411058");

    const KnownIgnored* fps = find_known_ignored(catalog, "DFIntTaskSchedulerTargetFps");
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->replacement, "fpsCap");
    EXPECT_FALSE(find_known_ignored(catalog, "FIntTerrainArraySliceSize")->replacement.has_value());
}

TEST(EmbeddedCatalog, LookupsAreCaseSensitive) {
    EXPECT_NE(find_offered_flag(flag_catalog(), "FFlagDebugSkyGray"), nullptr);
    // Names are compared exactly, so a single changed letter case misses.
    EXPECT_EQ(find_offered_flag(flag_catalog(), "FFlagDebugSkygray"), nullptr);
    EXPECT_EQ(find_offered_flag(flag_catalog(), "fflagdebugskygray"), nullptr);
}

TEST(EmbeddedCatalog, IsWrittenBackWholeInDeclaredOrder) {
    const std::string text = serialize_catalog_json(flag_catalog());
    // Output is compact JSON with keys in declared order, not the order of the embedded document.
    EXPECT_TRUE(text.starts_with(R"({"schema":1,"reviewed":"2026-10-07","allowlist":{"title":)"));
    // Sources in byte order of their keys, not document order.
    const auto sources = text.find(R"("sources":{"allowlist":)");
    ASSERT_NE(sources, std::string::npos);
    // These checks pin byte order of the source keys, where the earlier keys would sort first
    // under any order of the alphabet too.
    EXPECT_LT(text.find(R"("bloxstrapPresets":)"), text.find(R"("bloxstrapStrings":)"));
    EXPECT_LT(text.find(R"("bloxstrapStrings":)"), text.find(R"("d3d11Removal":)"));
    EXPECT_LT(text.find(R"("fishstrapPresets":)"), text.find(R"("robloxCdn":)"));
    // The requirement written with "value" in the document goes out with "when".
    EXPECT_NE(text.find(R"("requires":[{"flag":"DFFlagTextureQualityOverrideEnabled","when":"True",)"),
              std::string::npos);
    // An absent replacement is written as an explicit null rather than left out.
    EXPECT_NE(text.find(R"("replacement":null)"), std::string::npos);
    // A flag without optional members gets null and three empty arrays.
    EXPECT_NE(text.find(R"("robloxDefault":null,"status":"active","conflicts":[],"requires":[],"references":["allowlist"],"observations":[]})"),
              std::string::npos);

    // Reading the written text back must give a catalog equal to the embedded one, so the writer
    // loses nothing the reader needs.
    auto reread = load_flag_catalog(text);
    ASSERT_TRUE(reread) << reread.error().text();
    EXPECT_EQ(*reread, flag_catalog());
}

TEST(CatalogReader, AbsentOrNullOptionalsReadAsNone) {
    auto absent = load_flag_catalog(document(kToggleFlag));
    ASSERT_TRUE(absent) << absent.error().text();
    const FlagInfo& flag = absent->flags.at(0);
    EXPECT_FALSE(flag.roblox_default.has_value());
    EXPECT_TRUE(flag.conflicts.empty());
    EXPECT_TRUE(flag.requirements.empty());
    EXPECT_TRUE(flag.observations.empty());
    EXPECT_FALSE(absent->known_ignored.at(0).replacement.has_value());

    // An explicit null reads the same as an absent member and is written back as null.
    auto null = load_flag_catalog(document(flag_with(R"({"kind": "toggle"})", R"("robloxDefault": null,)")));
    ASSERT_TRUE(null) << null.error().text();
    EXPECT_FALSE(null->flags.at(0).roblox_default.has_value());
    EXPECT_NE(serialize_catalog_json(*null).find(R"("robloxDefault":null)"), std::string::npos);
    EXPECT_NE(serialize_catalog_json(*absent).find(R"("replacement":null)"), std::string::npos);
}

TEST(CatalogReader, SkipsUnknownKeysAtEveryLevelAndFindsKindAnywhere) {
    auto plain = load_flag_catalog(document(flag_with(R"({"kind": "number", "min": 0, "max": 9, "step": 1})")));
    // Unknown keys are skipped at the root, in a flag, in the input and in robloxDefault, kind may
    // come last, and options is ignored for a number input.
    auto noisy = load_flag_catalog(document(
        flag_with(R"({"min": 0, "max": 9, "step": 1, "options": 5, "colour": [1], "kind": "number"})",
                  R"("extra": {"deep": [1, 2]}, "robloxDefault": {"value": "1", "source": "s", "observed": "o", "x": 1},)"),
        R"("comment": "ignored", )"));
    ASSERT_TRUE(plain) << plain.error().text();
    ASSERT_TRUE(noisy) << noisy.error().text();
    EXPECT_EQ(noisy->flags.at(0).input, plain->flags.at(0).input);
    EXPECT_EQ(std::get<NumberInput>(noisy->flags.at(0).input), (NumberInput{0, 9, 1}));
}

TEST(CatalogReader, SourcesAreOrderedByKeyAndALaterRepeatWins) {
    auto catalog = load_flag_catalog(document(kToggleFlag));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->sources.begin()->first, "alpha");

    std::string repeated = document(kToggleFlag);
    // The six replaced characters are the quoted zeta key, leaving two entries under alpha; the
    // later one, labelled A, must win.
    repeated.replace(repeated.find(R"("zeta")"), 6, R"("alpha")");
    auto later = load_flag_catalog(repeated);
    ASSERT_TRUE(later) << later.error().text();
    ASSERT_EQ(later->sources.size(), 1u);
    EXPECT_EQ(later->sources.at("alpha").label, "A");
}

TEST(CatalogReader, RelationTakesValueInPlaceOfWhenButNotBoth) {
    // value is accepted in place of when and read into the when field.
    auto with_value = load_flag_catalog(document(flag_with(
        R"({"kind": "toggle"})", R"("requires": [{"flag": "FFlagY", "value": "True", "reason": "r"}],)")));
    ASSERT_TRUE(with_value) << with_value.error().text();
    EXPECT_EQ(with_value->flags.at(0).requirements.at(0).when, "True");

    // Giving both spellings is reported as a duplicate of when.
    auto both = load_flag_catalog(document(flag_with(
        R"({"kind": "toggle"})",
        R"("conflicts": [{"flag": "FFlagY", "when": "True", "value": "True", "reason": "r"}],)")));
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().message.find("duplicate field `when`"), std::string::npos);

    // With neither spelling the relation fails as missing when.
    auto neither = load_flag_catalog(document(flag_with(
        R"({"kind": "toggle"})", R"("conflicts": [{"flag": "FFlagY", "reason": "r"}],)")));
    ASSERT_FALSE(neither);
    EXPECT_NE(neither.error().message.find("missing field `when`"), std::string::npos);
}

TEST(CatalogReader, RefusesBrokenDocuments) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown input kind", document(flag_with(R"({"kind": "slider"})")), "unknown variant `slider`"},
        {"number without step", document(flag_with(R"({"kind": "number", "min": 0, "max": 9})")),
         "missing field `step`"},
        {"fractional min", document(flag_with(R"({"kind": "number", "min": 1.5, "max": 9, "step": 1})")),
         "invalid type"},
        {"exponent max", document(flag_with(R"({"kind": "number", "min": 1, "max": 1e3, "step": 1})")),
         "invalid type"},
        {"negative schema", document(kToggleFlag, "", "-1"), "invalid value"},
        {"input without kind", document(flag_with(R"({"options": []})")), "missing field `kind`"},
        {"choice without options", document(flag_with(R"({"kind": "choice"})")),
         "missing field `options`"},
        {"unknown risk word", [] {
             std::string t = document(kToggleFlag);
             // Thirteen is the length of the original risk member, so only its word changes; risk
             // words are read case-sensitively.
             t.replace(t.find(R"("risk": "low")"), 13, R"("risk": "LOW")");
             return t;
         }(), "unknown variant `LOW`"},
        {"missing details", [] {
             std::string t = document(kToggleFlag);
             // Fifteen characters remove the whole details member with its comma, leaving the
             // document otherwise valid.
             t.replace(t.find(R"("details": "d",)"), 15, "");
             return t;
         }(), "missing field `details`"},
        {"repeated record key", document(flag_with(R"({"kind": "toggle"})", R"("title": "again",)")),
         "duplicate field `title`"},
        {"trailing text", document(kToggleFlag) + " x", ""},
    };
    for (const auto& c : cases) {
        auto result = load_flag_catalog(c.text);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().message.find(c.expected), std::string::npos)
            << c.name << ": " << result.error().text();
        // Every refusal must point at a position in the text, not only give a message.
        EXPECT_TRUE(result.error().position.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace corvyn::flags
