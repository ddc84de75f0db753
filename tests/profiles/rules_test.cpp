/*
 * Tests the rules that change a profile store. They cover how errors turn into Problems, trimming
 * and limits on names, option checks, and creating, duplicating, updating, deleting and resetting
 * profiles. They also cover switching the active and default profiles, and the cap on how many
 * profiles a store may hold. Fixture starts from default_profile_store with a ManualClock, so
 * balanced is both active and default and each timestamp is predictable. Failed calls are compared
 * by their what() text, and the update cases also check that a refused change leaves the store
 * equal to what it was before.
 */
#include "profiles/rules.h"

#include <gtest/gtest.h>


#include "profiles/store.h"
#include "support/manual_clock.h"
#include "util/text.h"

namespace corvyn::profiles {
namespace {

using testing::ManualClock;

struct Fixture {
    ManualClock clock;
    // Built from clock, so clock must stay declared first.
    ProfileStore store = default_profile_store(clock);

    // Creating and duplicating both append, so the back is the newest profile.
    Profile& last() { return store.profiles.back(); }
    const Profile* get(std::string_view id) const { return find_profile(store.profiles, id); }
    tl::expected<void, ProfileError> create(std::string_view name,
                                            std::optional<std::string> from = std::nullopt) {
        return create_profile(store, name, from, clock);
    }
    tl::expected<void, ProfileError> update(std::string_view id, const ProfilePatch& patch,
                                            unsigned processors = 8) {
        // Defaults to 8 processors, so affinity masks are checked against the low 8 bits.
        return update_profile(store, id, patch, processors, clock);
    }
};

ProfilePatch patch_from(std::string_view json_text) {
    auto value = json::parse(json_text);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(value) << json_text;
    auto patch = read_profile_patch(*value);
    EXPECT_TRUE(patch) << json_text << ": " << patch.error().text();
    return *patch;
}

bool is_user_profile_id(std::string_view id) {
    // User ids are "p-" followed by 12 lowercase hex digits, 14 characters in all.
    if (id.size() != 14 || !id.starts_with("p-")) return false;
    return id.substr(2).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string what_of(const tl::expected<void, ProfileError>& result) {
    // "<ok>" lets a success show up in the same string comparison as an error text.
    return result ? std::string("<ok>") : result.error().what();
}

TEST(ProfileErrors, BecomeProblemsWithTheirTexts) {
    struct Case {
        ProfileError error;
        std::string title, what;
    };
    // Each kind keeps its own title and what text. invalid_flags joins its messages with a space,
    // and the code, why, fix and actions are the same for every kind.
    const Case cases[] = {
        {ProfileError::not_found(), "Profile not found", "That profile no longer exists."},
        {ProfileError::builtin_delete(), "Built-in profiles stay", "Built-in profiles can be reset, but not deleted."},
        {ProfileError::last_profile(), "That change can't be made", "At least one profile has to remain."},
        {ProfileError::too_many(), "That change can't be made", "You can have up to 50 profiles."},
        {ProfileError::invalid("Give the profile a name."), "That change can't be made", "Give the profile a name."},
        {ProfileError::invalid_flags({"A: one.", "B: two."}), "That change can't be made", "A: one. B: two."},
        {ProfileError::import_error("Expected a JSON object."), "That file can't be imported", "Expected a JSON object."},
        {ProfileError::other("Choose at least one processor."), "That change can't be made", "Choose at least one processor."},
    };
    for (const auto& c : cases) {
        core::Problem p = profile_error_problem(c.error);
        EXPECT_EQ(p.code, "profiles");
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.what, c.what);
        EXPECT_EQ(p.why, "The profile didn't pass validation.");
        EXPECT_EQ(p.fix, "Adjust the value and try again.");
        EXPECT_FALSE(p.details.has_value());
        EXPECT_EQ(p.actions, std::vector<core::ProblemAction>{core::ProblemAction::open_logs()});
    }
}

TEST(ProfileNames, AreTrimmedAndLimited) {
    // Surrounding whitespace is trimmed, including ideographic and no-break spaces. 40 two-byte
    // characters pass, so the limit counts code points, not bytes.
    EXPECT_EQ(validate_profile_name("  Ranked  "), "Ranked");
    EXPECT_EQ(validate_profile_name("\tRanked\n"), "Ranked");
    EXPECT_EQ(validate_profile_name("\u3000Ranked\u00A0"), "Ranked");
    EXPECT_EQ(validate_profile_name(std::string(40, 'a')), std::string(40, 'a'));
    std::string two_byte;
    for (int i = 0; i < 40; ++i) two_byte += "\u00E9";
    EXPECT_EQ(validate_profile_name(two_byte), two_byte);

    // Refused: an empty name after trimming, a 41st character, a tab inside the name, and C0 or C1
    // control characters.
    const std::pair<std::string, std::string> refused[] = {
        {"   ", "Give the profile a name."},
        {"", "Give the profile a name."},
        {std::string(41, 'a'), "Profile names are at most 40 characters."},
        {"Ran\tked", "Profile names can't contain control characters."},
        {"\x01Ranked", "Profile names can't contain control characters."},
        {"Ranked\u0085x", "Profile names can't contain control characters."},
    };
    for (const auto& [name, what] : refused) {
        auto result = validate_profile_name(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), ProfileError::invalid(what)) << name;
    }
}

TEST(ProfileOptions, CheckTheLimitAndTheProcessorMask) {
    // A fixed limit must lie in 15..1000. The mask only needs to share a bit with the machine's
    // mask: 257 keeps bit 0 of the 8-processor mask 0xFF, while 256 keeps none. With 0 processors
    // 1 passes and 2 doesn't, so a count of zero acts as one processor.
    EXPECT_TRUE(validate_profile_options(std::nullopt, std::nullopt, 8));
    EXPECT_TRUE(validate_profile_options(FpsCap::unlimited(), std::nullopt, 8));
    EXPECT_TRUE(validate_profile_options(FpsCap::fixed(15), 1, 8));
    EXPECT_TRUE(validate_profile_options(FpsCap::fixed(1000), 257, 8));
    const std::string range = "Choose a limit between 15 and 1000 FPS.";
    EXPECT_EQ(validate_profile_options(FpsCap::fixed(14), std::nullopt, 8).error(), ProfileError::other(range));
    EXPECT_EQ(validate_profile_options(FpsCap::fixed(-1), std::nullopt, 8).error(), ProfileError::other(range));
    EXPECT_EQ(validate_profile_options(std::nullopt, 0, 8).error(),
              ProfileError::other("Choose at least one processor."));
    EXPECT_FALSE(validate_profile_options(std::nullopt, 256, 8));
    EXPECT_TRUE(validate_profile_options(std::nullopt, uint64_t{1} << 63, 64));
    EXPECT_TRUE(validate_profile_options(std::nullopt, 1, 0));
    EXPECT_FALSE(validate_profile_options(std::nullopt, 2, 0));
    EXPECT_EQ(machine_processor_mask(8), 0xFFu);
    // A count above 64 gives all 64 bits.
    EXPECT_EQ(machine_processor_mask(70), UINT64_MAX);
}

TEST(CreateProfile, MakesUniqueNamesIgnoringAsciiCase) {
    // A clash adds " (n)" with the next free number, comparing names without regard to ASCII case.
    // Built-in names count too, so "Balanced" becomes "Balanced (2)".
    Fixture f;
    ASSERT_TRUE(f.create("  Ranked  "));
    EXPECT_EQ(f.last().name, "Ranked");
    ASSERT_TRUE(f.create("ranked"));
    EXPECT_EQ(f.last().name, "ranked (2)");
    ASSERT_TRUE(f.create("RANKED"));
    EXPECT_EQ(f.last().name, "RANKED (3)");
    ASSERT_TRUE(f.create("Balanced"));
    EXPECT_EQ(f.last().name, "Balanced (2)");
    // Only ASCII letters fold: an accented capital is a different name.
    ASSERT_TRUE(f.create("\u00C9t\u00E9"));
    ASSERT_TRUE(f.create("\u00E9t\u00E9"));
    EXPECT_EQ(f.last().name, "\u00E9t\u00E9");

    const Profile& p = f.last();
    // A new profile gets a user id, no builtin kind, empty flags, no cap and the clock's time.
    // Active and default stay on balanced.
    EXPECT_TRUE(is_user_profile_id(p.id)) << p.id;
    EXPECT_FALSE(p.builtin.has_value());
    EXPECT_TRUE(p.flags.empty());
    EXPECT_FALSE(p.fps_cap.has_value());
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.created_at, f.clock.now());
    EXPECT_EQ(f.store.active, "balanced");
    EXPECT_EQ(f.store.default_id, "balanced");
}

TEST(CreateProfile, CopiesFromAnotherProfileAndChecksInOrder) {
    Fixture f;
    ASSERT_TRUE(f.create("Mine", "potato"));
    const Profile& copy = f.last();
    const Profile& potato = *f.get("potato");
    EXPECT_EQ(copy.description, potato.description);
    EXPECT_EQ(copy.flags, potato.flags);
    EXPECT_EQ(copy.fps_cap, potato.fps_cap);
    EXPECT_NE(copy.id, "potato");

    // Checks run in order: the name, then whether the source exists, then the profile limit.
    EXPECT_EQ(what_of(f.create("", "nowhere")), "Give the profile a name.") << "name before from";
    EXPECT_EQ(what_of(f.create("X", "nowhere")), "That profile no longer exists.");
    while (f.store.profiles.size() < kMaxProfiles) ASSERT_TRUE(f.create("Filler"));
    EXPECT_EQ(what_of(f.create("X", "nowhere")), "That profile no longer exists.") << "from before limit";
    EXPECT_EQ(what_of(f.create("X")), "You can have up to 50 profiles.");
    EXPECT_EQ(f.store.profiles.size(), kMaxProfiles);
}

TEST(DuplicateProfile, CopiesEverythingButIdentity) {
    Fixture f;
    // A copy is named "<name> copy", loses its builtin kind and gets a new user id. A second copy
    // gets the " (2)" suffix.
    ASSERT_TRUE(duplicate_profile(f.store, "competitive", f.clock));
    const Profile& copy = f.last();
    const Profile& source = *f.get("competitive");
    EXPECT_EQ(copy.name, "Competitive copy");
    EXPECT_FALSE(copy.builtin.has_value());
    EXPECT_TRUE(is_user_profile_id(copy.id)) << copy.id;
    EXPECT_EQ(copy.description, source.description);
    EXPECT_EQ(copy.flags, source.flags);
    EXPECT_EQ(copy.fps_cap, source.fps_cap);
    EXPECT_EQ(copy.priority, source.priority);
    EXPECT_EQ(copy.affinity, source.affinity);
    ASSERT_TRUE(duplicate_profile(f.store, "competitive", f.clock));
    EXPECT_EQ(f.last().name, "Competitive copy (2)");

    // With a 38-character name, "<name> copy" would pass 40, so it is cut to 40 code points: the
    // 38 characters plus " c".
    ASSERT_TRUE(f.create(std::string(38, 'n')));
    ASSERT_TRUE(duplicate_profile(f.store, f.last().id, f.clock));
    EXPECT_EQ(f.last().name, std::string(38, 'n') + " c");
    EXPECT_EQ(duplicate_profile(f.store, "nowhere", f.clock).error(), ProfileError::not_found());
}

TEST(UpdateProfile, AppliesAPatch) {
    Fixture f;
    const auto created = f.get("quality")->created_at;
    f.clock.advance(std::chrono::hours(1));
    // The name is trimmed, the flag value "02" is stored as "2" and the unknown key is ignored.
    // The builtin kind and createdAt are kept, and updatedAt becomes now.
    ASSERT_TRUE(f.update("quality", patch_from(R"({"name": " Sharp ", "description": "d",
        "flags": {"FIntDebugForceMSAASamples": "02"}, "fpsCap": {"mode": "fixed", "value": 144},
        "priority": "high", "affinity": 3, "unknown": 1})")));
    const Profile& p = *f.get("quality");
    EXPECT_EQ(p.name, "Sharp");
    EXPECT_EQ(p.description, "d");
    EXPECT_EQ(p.flags, (flags::FlagMap{{"FIntDebugForceMSAASamples", "2"}}));
    EXPECT_EQ(p.fps_cap, FpsCap::fixed(144));
    EXPECT_EQ(p.priority, ProcessPriority::High);
    EXPECT_EQ(p.affinity, 3u);
    EXPECT_EQ(p.builtin, PresetKind::Quality);
    EXPECT_EQ(p.created_at, created);
    EXPECT_EQ(p.updated_at, f.clock.now());

    // A null name or priority leaves that member as it was, while a null fpsCap or affinity clears
    // it.
    ASSERT_TRUE(f.update("quality", patch_from(R"({"name": null, "priority": null, "fpsCap": null, "affinity": null})")));
    EXPECT_EQ(f.get("quality")->name, "Sharp");
    EXPECT_EQ(f.get("quality")->priority, ProcessPriority::High);
    EXPECT_FALSE(f.get("quality")->fps_cap.has_value());
    EXPECT_FALSE(f.get("quality")->affinity.has_value());

    const Profile before = *f.get("quality");
    f.clock.advance(std::chrono::seconds(1));
    // An empty patch still moves updatedAt to now.
    ASSERT_TRUE(f.update("quality", patch_from("{}")));
    Profile after = *f.get("quality");
    EXPECT_EQ(after.updated_at, f.clock.now());
    after.updated_at = before.updated_at;
    EXPECT_EQ(after, before) << "an empty patch changes only updatedAt";

    std::string long_text;
    for (int i = 0; i < 450; ++i) long_text += "\u00E9";
    ProfilePatch description;
    description.description = long_text;
    ASSERT_TRUE(f.update("quality", description));
    // Too long a description is cut to 400 code points rather than refused.
    EXPECT_EQ(util::count_code_points(f.get("quality")->description), 400u);
}

TEST(UpdateProfile, RefusesInTheRuleOrderAndChangesNothing) {
    Fixture f;
    ASSERT_TRUE(f.create("Ranked"));
    const std::string ranked = f.last().id;
    const ProfileStore before = f.store;
    struct Case {
        std::string id;
        std::string patch;
        std::string what;
    };
    // The order of checks: the name, then the flags (all their messages, sorted by flag name),
    // then whether the profile exists, then the cap and affinity, then whether the name is unique.
    // So "RANKED" with a bad cap reports the cap first.
    const Case cases[] = {
        {"nowhere", R"({"name": " ", "flags": {"FFlagX": "maybe"}})", "Give the profile a name."},
        {"nowhere", R"({"flags": {"FFlagX": "maybe", "Bad-Name": "1"}})",
         "Bad-Name: Flag names may only contain letters, digits and underscores. FFlagX: Use True or False."},
        {"nowhere", R"({"fpsCap": {"mode": "fixed", "value": 5}})", "That profile no longer exists."},
        {"potato", R"({"name": "RANKED", "fpsCap": {"mode": "fixed", "value": 14}})",
         "Choose a limit between 15 and 1000 FPS."},
        {"potato", R"({"name": "RANKED", "affinity": 0})", "Choose at least one processor."},
        {"potato", R"({"affinity": 256})", "Choose at least one processor."},
        {"potato", R"({"name": "RANKED"})", "Another profile already has that name."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(what_of(f.update(c.id, patch_from(c.patch))), c.what) << c.patch;
        EXPECT_EQ(f.store, before) << c.patch;
    }
    EXPECT_EQ(f.update("potato", patch_from(R"({"flags": {"FFlagX": "maybe"}})")).error().kind,
              ProfileError::Kind::InvalidFlags);
    // 257 passes because bit 0 lies inside the 8-processor mask. Renaming to a case variant of its
    // own name is allowed, since only other profiles count as clashes.
    EXPECT_TRUE(f.update("potato", patch_from(R"({"affinity": 257})")));
    EXPECT_TRUE(f.update(ranked, patch_from(R"({"name": "RANKED"})"))) << "a case variant of its own name";
    EXPECT_EQ(f.get(ranked)->name, "RANKED");
}

TEST(UpdateProfile, AStoredBadLimitMustBeCorrectedByThePatch) {
    Fixture f;
    // The first default profile is competitive. The update checks the stored cap merged with the
    // patch, so an unchanged bad cap blocks every update until the patch replaces it.
    f.store.profiles[0].fps_cap = FpsCap::fixed(5);  // read from a file unchecked
    EXPECT_EQ(what_of(f.update("competitive", patch_from(R"({"name": "Fast"})"))),
              "Choose a limit between 15 and 1000 FPS.");
    EXPECT_TRUE(f.update("competitive", patch_from(R"({"name": "Fast", "fpsCap": {"mode": "unlimited"}})")));
}

TEST(ProfilePatchReader, RefusesRepeatsAndWrongTypes) {
    // Refused: a repeated key, a flag value that isn't a string, an unknown priority, a negative
    // affinity, fixed without a value, a name that isn't a string, and a value that isn't an
    // object.
    for (std::string_view text : {R"({"name": "a", "name": "b"})", R"({"flags": {"A": 1}})",
                                  R"({"priority": "urgent"})", R"({"affinity": -1})",
                                  R"({"fpsCap": {"mode": "fixed"}})", R"({"name": 5})", "[]"}) {
        auto value = json::parse(text);
        ASSERT_TRUE(value);
        EXPECT_FALSE(read_profile_patch(*value)) << text;
    }
}

TEST(DeleteProfile, RulesAndWhereActiveAndDefaultGo) {
    Fixture f;
    ASSERT_TRUE(f.create("Mine"));
    const std::string mine = f.last().id;
    EXPECT_EQ(what_of(delete_profile(f.store, "nowhere")), "That profile no longer exists.");
    EXPECT_EQ(what_of(delete_profile(f.store, "balanced")), "Built-in profiles can be reset, but not deleted.");

    ASSERT_TRUE(set_active_profile(f.store, mine));
    ASSERT_TRUE(set_default_profile(f.store, "quality"));
    // Deleting the active profile moves active to the default when that one remains.
    ASSERT_TRUE(delete_profile(f.store, mine));
    EXPECT_EQ(f.get(mine), nullptr);
    EXPECT_EQ(f.store.active, "quality");
    EXPECT_EQ(f.store.default_id, "quality");

    ASSERT_TRUE(f.create("Both"));
    const std::string both = f.last().id;
    ASSERT_TRUE(set_active_profile(f.store, both));
    ASSERT_TRUE(set_default_profile(f.store, both));
    // When the profile is both active and default, both fall back to the built-in balanced
    // profile.
    ASSERT_TRUE(delete_profile(f.store, both));
    EXPECT_EQ(f.store.active, "balanced");
    EXPECT_EQ(f.store.default_id, "balanced");

    // A store whose only profile is a user profile can't lose it.
    ProfileStore lonely{"solo", "solo", {f.store.profiles[0]}};
    lonely.profiles[0].id = "solo";
    lonely.profiles[0].builtin.reset();
    EXPECT_EQ(what_of(delete_profile(lonely, "solo")), "At least one profile has to remain.");
}

// A hand-edited or restored store may hold a user profile with a built-in's id, listed first.
TEST(DeleteProfile, AUserProfileWithABuiltinsIdTakesOnlyItselfAway) {
    for (const char* shared_id : {"balanced", "quality"}) {
        SCOPED_TRACE(shared_id);
        Fixture f;
        Profile user = *f.get("custom");
        user.builtin.reset();
        user.id = shared_id;
        user.name = "Mine";
        // The user profile is inserted in front, so an id lookup finds it before the built-in that
        // shares its id.
        f.store.profiles.insert(f.store.profiles.begin(), user);
        f.store.default_id = shared_id;
        f.store.active = shared_id;
        const size_t before = f.store.profiles.size();

        // Only the user profile goes. Every preset kind remains, active and default still name
        // profiles, and a second delete reaches the built-in and is refused.
        ASSERT_TRUE(delete_profile(f.store, shared_id));
        EXPECT_EQ(f.store.profiles.size(), before - 1);
        const Profile* left = f.get(shared_id);
        ASSERT_NE(left, nullptr) << "the built-in profile went with it";
        EXPECT_TRUE(left->builtin);
        for (PresetKind kind : kPresetKinds) {
            EXPECT_TRUE(std::any_of(f.store.profiles.begin(), f.store.profiles.end(),
                                    [&](const Profile& p) { return p.builtin == kind; }));
        }
        EXPECT_NE(find_profile(f.store.profiles, f.store.default_id), nullptr);
        EXPECT_NE(find_profile(f.store.profiles, f.store.active), nullptr);
        EXPECT_EQ(what_of(delete_profile(f.store, shared_id)),
                  "Built-in profiles can be reset, but not deleted.");
    }
}

// The built-in balanced profile counts by its kind; a file may have given it another id.
TEST(DeleteProfile, DefaultAlwaysNamesAProfile) {
    Fixture f;
    // Renames the balanced preset, so the fallback must find it by its kind and take the new id
    // "calm".
    find_profile(f.store.profiles, "balanced")->id = "calm";
    ASSERT_TRUE(f.create("Mine"));
    const std::string mine = f.last().id;
    ASSERT_TRUE(set_active_profile(f.store, mine));
    ASSERT_TRUE(set_default_profile(f.store, mine));
    ASSERT_TRUE(delete_profile(f.store, mine));
    EXPECT_EQ(f.store.default_id, "calm");
    EXPECT_EQ(f.store.active, "calm");
}

TEST(ResetProfile, RestoresThePresetButKeepsCreatedAt) {
    Fixture f;
    const auto created = f.get("potato")->created_at;
    ASSERT_TRUE(f.update("potato", patch_from(R"({"name": "Toaster", "flags": {}, "affinity": 1})")));
    f.clock.advance(std::chrono::hours(2));
    // The reset restores the preset's values with updatedAt set to now and the original createdAt
    // kept. The active profile is left as it was.
    ASSERT_TRUE(reset_profile(f.store, "potato", f.clock));
    Profile expected = builtin_profile(PresetKind::Potato, f.clock.now());
    expected.created_at = created;
    EXPECT_EQ(*f.get("potato"), expected);
    EXPECT_EQ(f.store.active, "balanced");

    ASSERT_TRUE(f.create("Mine"));
    EXPECT_EQ(what_of(reset_profile(f.store, f.last().id, f.clock)),
              "Only built-in profiles can be reset. Delete or edit this one instead.");
    EXPECT_EQ(what_of(reset_profile(f.store, "nowhere", f.clock)), "That profile no longer exists.");
}

TEST(ActiveAndDefault, ChangeOnlyForExistingIds) {
    Fixture f;
    // Ids must match exactly, so "Potato" isn't found. Setting one of active and default never
    // moves the other.
    EXPECT_EQ(set_active_profile(f.store, "nowhere").error(), ProfileError::not_found());
    EXPECT_EQ(set_default_profile(f.store, "Potato").error(), ProfileError::not_found());
    ASSERT_TRUE(set_active_profile(f.store, "potato"));
    EXPECT_EQ(f.store.active, "potato");
    EXPECT_EQ(f.store.default_id, "balanced");
    ASSERT_TRUE(set_default_profile(f.store, "quality"));
    EXPECT_EQ(f.store.default_id, "quality");
    EXPECT_EQ(f.store.active, "potato");
}

TEST(AddProfile, FiftyIsTheLimit) {
    Fixture f;
    while (f.store.profiles.size() < kMaxProfiles - 1) ASSERT_TRUE(f.create("Filler"));
    ASSERT_TRUE(duplicate_profile(f.store, "balanced", f.clock)) << "the 50th is accepted";
    EXPECT_EQ(duplicate_profile(f.store, "balanced", f.clock).error(), ProfileError::too_many());
    Profile extra = builtin_profile(PresetKind::Custom, f.clock.now());
    // add_profile enforces the same limit as creating and duplicating.
    EXPECT_EQ(add_profile(f.store, extra, f.clock).error(), ProfileError::too_many());
}

}  // namespace
}  // namespace corvyn::profiles
