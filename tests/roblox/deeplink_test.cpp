#include "roblox/deeplink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvyn::roblox {
namespace {

// The canonical server id is lowercase; an uppercase gameInstanceId in a link is stored in this
// form.
const std::string kUuid = "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d";

// Fields in order: place id, server instance id, link code, launch data.
ExperienceTarget game(uint64_t place, std::optional<std::string> server = std::nullopt,
                      std::optional<std::string> code = std::nullopt,
                      std::optional<std::string> data = std::nullopt) {
    return ExperienceTarget{place, std::move(server), std::move(code), std::move(data)};
}

struct Case {
    std::string input;
    // Either a target or the refusal message.
    std::optional<LaunchTarget> target;
    std::string refusal;
};

// A case that must parse to the given target.
Case ok(std::string input, LaunchTarget target) { return {std::move(input), std::move(target), {}}; }
// A case that must be refused with exactly this message.
Case no(std::string input, std::string_view message) {
    return {std::move(input), std::nullopt, std::string(message)};
}

std::vector<Case> cases() {
    // Sixty-four digits is the longest link code accepted; a sixty-fifth gives kLinkCodeRefusal.
    const std::string digits64(64, '7');
    // Two hundred bytes is the most launch data accepted; one more gives launch_data_refusal().
    const std::string data200(200, 'x');
    return {
        // Nothing at all opens Roblox.
        ok("", AppTarget{}),
        ok(" \t\r\n ", AppTarget{}),
        ok("\xE3\x80\x80\xC2\xA0", AppTarget{}),  // ideographic space, no-break space
        // Place ids.
        ok("1818", game(1818)),
        ok("  1818\xE2\x80\x83", game(1818)),  // em space trimmed
        ok("0001818", game(1818)),
        ok("18446744073709551615", game(18446744073709551615ull)),
        no("18446744073709551616", kPlaceIdRefusal),
        no("0", kPlaceIdRefusal),
        no("000", kPlaceIdRefusal),
        no("18 18", kLinkRefusal),
        // roblox:// links.
        ok("roblox://", AppTarget{}),
        ok("roblox:///", AppTarget{}),
        ok("roblox:////", AppTarget{}),
        ok("roblox://experiences/start?", AppTarget{}),
        ok("roblox://experiences/start/?", AppTarget{}),
        ok("roblox://placeId=1818", game(1818)),
        ok("roblox://placeId=1818/", game(1818)),
        ok("ROBLOX://placeId=5&PLACEID=6", game(5)),
        ok("Roblox://experiences/start?PlaceId=5", game(5)),
        ok("roblox://experiences/start/?placeId=5&launchData=a+b", game(5, {}, {}, "a b")),
        ok("roblox://placeId=5&gameInstanceId=1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D",
           game(5, kUuid)),
        ok("roblox://placeId=5&linkCode=" + digits64, game(5, {}, digits64)),
        ok("roblox://placeId=5&linkCode=&gameInstanceId=&launchData=", game(5)),
        ok("roblox://placeId=5&launchData=" + data200, game(5, {}, {}, data200)),
        ok("roblox://placeId=%2B0005", game(5)),
        ok("roblox://placeId=5&&launchData=%7B%22k%22%3A1%7D", game(5, {}, {}, "{\"k\":1}")),
        ok("roblox://placeId=5&launchData=%FF", game(5, {}, {}, "\xEF\xBF\xBD")),
        no("roblox://placeId=+5", kPlaceIdRefusal),  // "+" is a space in a query
        no("roblox://placeId=-5", kPlaceIdRefusal),
        no("roblox://placeId=", kPlaceIdRefusal),
        no("roblox://gameInstanceId=" + kUuid, kLinkRefusal),
        no("roblox://&&", kLinkRefusal),
        no("roblox://Experiences/Start?placeId=5", kLinkRefusal),
        no("roblox://placeId=5&gameInstanceId=1a2b3c4d-5e6f-7a8b-9c0d", kServerIdRefusal),
        no("roblox://placeId=5&gameInstanceId={" + kUuid + "}", kServerIdRefusal),
        no("roblox://placeId=5&gameInstanceId=1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6g",
           kServerIdRefusal),
        no("roblox://placeId=5&linkCode=" + digits64 + "7", kLinkCodeRefusal),
        no("roblox://placeId=5&linkCode=12a", kLinkCodeRefusal),
        no("roblox://placeId=5&launchData=" + data200 + "x", launch_data_refusal()),
        // The first failing check decides.
        no("roblox://placeId=x&gameInstanceId=bad", kPlaceIdRefusal),
        no("roblox://placeId=5&gameInstanceId=bad&linkCode=x", kServerIdRefusal),
        // Website launch links carry a login ticket.
        no("roblox-player:1+launchmode:play+gameinfo:secret", kTicketRefusal),
        no("ROBLOX-PLAYER:", kTicketRefusal),
        // Game pages.
        ok("https://www.roblox.com/games/1818/Classic-Crossroads", game(1818)),
        ok("http://www.roblox.com/games/1818/Classic-Crossroads", game(1818)),
        ok("www.roblox.com/games/1818/Classic-Crossroads", game(1818)),
        ok("roblox.com/games/1818", game(1818)),
        ok("HTTPS://WEB.ROBLOX.COM/games/1818/", game(1818)),
        ok("https://www.roblox.com:443/games/+1818/x/y/z", game(1818)),
        ok("https://www.roblox.com/games/1818/Name?privateServerLinkCode=123456",
           game(1818, {}, "123456")),
        ok("https://www.roblox.com/games/1818?gameInstanceId=" + kUuid, game(1818)),
        ok("https://www.roblox.com/games/start?placeId=1818&gameInstanceId=" + kUuid +
               "&launchData=x%20y",
           game(1818, kUuid, {}, "x y")),
        ok("https://www.roblox.com/games/start?PLACEID=1818&linkCode=42", game(1818, {}, "42")),
        no("https://www.roblox.com/games/start", kLinkRefusal),
        no("https://www.roblox.com/games/start?gameInstanceId=" + kUuid, kLinkRefusal),
        no("https://www.roblox.com/games/Start?placeId=1", kPlaceIdRefusal),
        no("https://www.roblox.com/games/abc", kPlaceIdRefusal),
        no("https://www.roblox.com/games/1818/x?privateServerLinkCode=abc", kLinkCodeRefusal),
        no("https://www.roblox.com", kLinkRefusal),
        no("https://www.roblox.com/", kLinkRefusal),
        no("https://www.roblox.com/games", kLinkRefusal),
        no("https://www.roblox.com/Games/1818", kLinkRefusal),
        no("https://www.roblox.com/catalog/1818", kLinkRefusal),
        no("https://de.roblox.com/games/1818", kLinkRefusal),
        no("https://roblox.com.example.com/games/1818", kLinkRefusal),
        no("https://example.com/games/1818", kLinkRefusal),
        // Share links.
        ok("https://ro.blox.com/Ebh5?af_dp=roblox%3A%2F%2F",
           ShareLinkTarget{"https://ro.blox.com/Ebh5?af_dp=roblox%3A%2F%2F"}),
        ok("HTTPS://RO.BLOX.COM/Ebh5", ShareLinkTarget{"https://ro.blox.com/Ebh5"}),
        ok("ro.blox.com", ShareLinkTarget{"https://ro.blox.com/"}),
        ok("https://www.roblox.com/share?code=abc&type=Server",
           ShareLinkTarget{"https://www.roblox.com/share?code=abc&type=Server"}),
        ok("http://roblox.com/share-links/x?code=a b",
           ShareLinkTarget{"http://roblox.com/share-links/x?code=a%20b"}),
        ok("https://www.roblox.com/share?code=x#top",
           ShareLinkTarget{"https://www.roblox.com/share?code=x#top"}),
        // Junk.
        no("hello", kLinkRefusal),
        no("!!!", kLinkRefusal),
        no("https://", kLinkRefusal),
        no("ftp://www.roblox.com/games/1", kLinkRefusal),
        no("javascript:alert(1)", kLinkRefusal),
    };
}

// On success the whole target must match. On refusal only the Problem's what text is compared with
// the expected message.
TEST(DeeplinkTest, EveryInputFormGivesItsTargetOrRefusal) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.input);
        auto result = parse_launch_target(c.input);
        if (c.target) {
            ASSERT_TRUE(result.has_value()) << result.error().what;
            EXPECT_EQ(*result, *c.target);
        } else {
            ASSERT_FALSE(result.has_value()) << launch_target_json(*result);
            EXPECT_EQ(result.error().what, c.refusal);
        }
    }
}

// Only experience targets have a link form, so other kinds are skipped.
TEST(DeeplinkTest, BuiltLinksParseBackToTheSameTarget) {
    for (const auto& c : cases()) {
        if (!c.target || !std::holds_alternative<ExperienceTarget>(*c.target)) continue;
        const auto& target = std::get<ExperienceTarget>(*c.target);
        std::string link = build_launch_link(target);
        SCOPED_TRACE(link);
        auto back = parse_launch_target(link);
        ASSERT_TRUE(back.has_value()) << back.error().what;
        EXPECT_EQ(*back, LaunchTarget{target});
    }
}

// Parts appear in the order placeId, gameInstanceId, linkCode, launchData. In launch data a space
// becomes '+', '/' and '~' are percent-encoded, non-ASCII bytes are written as escapes, and "*-._"
// stays literal.
TEST(DeeplinkTest, LaunchLinkHasItsPartsInOrder) {
    EXPECT_EQ(build_launch_link(game(1818)), "roblox://placeId=1818");
    EXPECT_EQ(build_launch_link(game(5, kUuid, "0042", "a b/\xC3\xA9~*-._")),
              "roblox://placeId=5&gameInstanceId=" + kUuid +
                  "&linkCode=0042&launchData=a+b%2F%C3%A9%7E*-._");
    // A "+" in launch data read from a link comes back as a space, and goes out as "+".
    auto parsed = parse_launch_target("roblox://experiences/start/?placeId=5&launchData=a+b");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(build_launch_link(std::get<ExperienceTarget>(*parsed)),
              "roblox://placeId=5&launchData=a+b");
}

// build_launch_link escapes '&' and '=' in every field, so a value set outside the parser stays
// inside its own parameter.
TEST(DeeplinkTest, ALinkFieldFilledElsewhereCannotAddParts) {
    ExperienceTarget target = game(5, "x&launchData=evil", "1&a=b");
    EXPECT_EQ(build_launch_link(target),
              "roblox://placeId=5&gameInstanceId=x%26launchData%3Devil&linkCode=1%26a%3Db");
}

// A picked server is accepted only as a bare UUID; it is stored lowercase while the other fields
// stay as they were. Text appended after the UUID, an empty string, braces and a leading space are
// all refused.
TEST(DeeplinkTest, PickedServerGoesInOnlyAsACanonicalUuid) {
    ExperienceTarget target = game(5, {}, {}, "data");
    auto picked = with_picked_server(target, "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D");
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, game(5, kUuid, {}, "data"));
    EXPECT_FALSE(with_picked_server(target, kUuid + "&launchData=x").has_value());
    EXPECT_FALSE(with_picked_server(target, "").has_value());
    EXPECT_FALSE(with_picked_server(target, "{" + kUuid + "}").has_value());
    EXPECT_FALSE(with_picked_server(target, " " + kUuid).has_value());
}

// Every refusal is the same invalid_input Problem with fixed title, why and fix texts and a single
// open-logs action; only what varies.
TEST(DeeplinkTest, RefusalIsTheInvalidInputProblem) {
    auto result = parse_launch_target("https://example.com");
    ASSERT_FALSE(result.has_value());
    const core::Problem& p = result.error();
    EXPECT_EQ(p.code, "invalid_input");
    EXPECT_EQ(p.title, "That value can't be used");
    EXPECT_EQ(p.what, "Paste a Roblox game link, a place ID, or a roblox:// link.");
    EXPECT_EQ(p.why, "The value didn't pass validation.");
    EXPECT_EQ(p.fix, "Paste a Roblox game link, a place ID, or leave it empty to open Roblox.");
    EXPECT_EQ(p.actions, std::vector<core::ProblemAction>{core::ProblemAction::open_logs()});
    EXPECT_FALSE(p.details.has_value());
    EXPECT_EQ(launch_data_refusal(), "Launch data can be at most 200 bytes.");
}

// Absent optional fields are written as null, the place id keeps its full 64-bit value as a JSON
// number, and quotes in strings are escaped.
TEST(DeeplinkTest, JsonFormIsTaggedByKind) {
    EXPECT_EQ(launch_target_json(AppTarget{}), R"({"kind":"app"})");
    EXPECT_EQ(launch_target_json(game(18446744073709551615ull)),
              R"({"kind":"experience","placeId":18446744073709551615,"gameInstanceId":null,)"
              R"("linkCode":null,"launchData":null})");
    EXPECT_EQ(launch_target_json(game(5, kUuid, "12", "a\"b")),
              R"({"kind":"experience","placeId":5,"gameInstanceId":")" + kUuid +
                  R"(","linkCode":"12","launchData":"a\"b"})");
    EXPECT_EQ(launch_target_json(ShareLinkTarget{"https://ro.blox.com/x"}),
              R"({"kind":"shareLink","url":"https://ro.blox.com/x"})");
}

// Keys match in any case and the first matching pair wins. '+' becomes a space, valid escapes
// decode, and malformed ones such as "%zz" or a trailing "%4" stay as written. A key with no '='
// gives an empty value, and a key that is not there gives nullopt.
TEST(DeeplinkTest, QueryValueDecodesTheFirstMatchingPair) {
    EXPECT_EQ(query_value("a=1&PLACEID=2&placeId=3", "placeId"), "2");
    EXPECT_EQ(query_value("x=%41+%zz%4", "X"), "A %zz%4");
    EXPECT_EQ(query_value("flag&x=", "flag"), "");
    EXPECT_EQ(query_value("a=1", "b"), std::nullopt);
    // A missing place id is refused with the general link message; a present one comes back as the
    // same text.
    EXPECT_EQ(require_place_id(std::nullopt).error(), kLinkRefusal);
    EXPECT_EQ(require_place_id("12").value(), "12");
}

}  // namespace
}  // namespace corvyn::roblox
