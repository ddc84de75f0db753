#include "roblox/deeplink.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "net/web_url.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace {

constexpr std::string_view kRefusalFix =
    "Paste a Roblox game link, a place ID, or leave it empty to open Roblox.";

// Every parser refusal goes through here, so each one carries the same suggestion of what to paste
// instead.
core::Problem refusal(std::string message) {
    return core::invalid_input_problem(std::move(message), std::string(kRefusalFix));
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length in bytes of the valid UTF-8 sequence that starts at text[i], or 0.
size_t sequence_length(std::string_view text, size_t i) {
    size_t j = i;
    char32_t cp = util::next_code_point(text, j);
    // This relies on next_code_point moving j past what it read and answering U+FFFD for
    // ill-formed input. A U+FFFD answer counts as valid only when the bytes really are its
    // three-byte encoding EF BF BD.
    if (cp == 0xFFFD && !(j - i == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) return 0;
    return j - i;
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        // Ill-formed bytes are never trimmed: trimming from the front stops at the first sequence
        // that isn't valid UTF-8, just as it stops at a code point that isn't white space.
        size_t len = sequence_length(text, begin);
        if (len == 0) break;
        size_t j = begin;
        if (!is_white_space(util::next_code_point(text, j))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point (at most 4 bytes back).
        size_t start = end - 1;
        // Continuation bytes match 10xxxxxx. Walking back over at most three of them finds the
        // lead byte of a sequence of up to four bytes without passing begin.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // The step back only finds a candidate. Unless a valid sequence starting there ends
        // exactly at end, the tail is ill-formed and trimming stops.
        if (sequence_length(text, start) != end - start) break;
        size_t j = start;
        if (!is_white_space(util::next_code_point(text, j))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool all_ascii_digits(std::string_view text) {
    // Empty text is not a number, so "" never reaches the place-id conversion as digits.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers check is_hex first, so any character that isn't a digit or a lower-case letter here is A
// to F.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Percent escapes decoded ("%" without two hex digits stays), "+" read as a space, the bytes then read as UTF-8 with ill-formed sequences replaced.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Example: "a%41+b%2" decodes to "aA b%2". "%41" becomes one byte and "+" a space, while the
    // final "%2" lacks a second hex digit and so stays as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) &&
                   is_hex(text[i + 2])) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return util::utf8_lossy(bytes);
}

struct FormPair {
    std::string name;
    std::string value;
};

std::vector<FormPair> form_pairs(std::string_view query) {
    std::vector<FormPair> pairs;
    size_t start = 0;
    // Empty pieces from "&&", a leading or trailing "&" or an empty query are skipped, and a piece
    // with no "=" becomes a name with an empty value. Decoding happens after splitting, so an
    // encoded "%26" or "%3D" never splits a pair. Example: "placeId=5&&x" gives (placeId, "5") and
    // (x, "").
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(start, amp - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
            std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            pairs.push_back({form_decode(name), form_decode(value)});
        }
        start = amp + 1;
    }
    return pairs;
}

// Names match ignoring ASCII case and the first match wins, so "placeid=1&placeId=2" gives the
// place "1".
std::optional<std::string> first_pair(const std::vector<FormPair>& pairs, std::string_view name) {
    for (const auto& pair : pairs)
        if (util::ascii_iequals(pair.name, name)) return pair.value;
    return std::nullopt;
}

// ---- Web links ---------------------------------------------------------------------------------

bool is_website_host(std::string_view host) {
    // Only the bare domain and these two subdomains count; any other host is refused unless it is
    // the share-link host.
    return host == kWebsiteDomain || host == fmt::format("www.{}", kWebsiteDomain) ||
           host == fmt::format("web.{}", kWebsiteDomain);
}

// Example: "/games/123/name" gives "games", "123" and "name". "/" gives one empty segment, and a
// trailing "/" adds an empty last segment. A path that doesn't start with "/" gives none.
std::vector<std::string_view> path_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/') return segments;
    path.remove_prefix(1);
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(path.substr(start));
            break;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

// The view points into the caller's optional, which must outlive its use; callers keep their
// optionals as locals until from_checks returns.
std::optional<std::string_view> opt_view(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return std::string_view(*value);
}

tl::expected<LaunchTarget, core::Problem> from_checks(
    std::string_view place, std::optional<std::string_view> server,
    std::optional<std::string_view> link_code, std::optional<std::string_view> launch_data) {
    auto checked = validate_launch_target(place, server, link_code, launch_data);
    if (!checked) return tl::unexpected(refusal(checked.error()));
    return LaunchTarget{std::move(*checked)};
}

tl::expected<LaunchTarget, core::Problem> parse_roblox_link(std::string_view text) {
    std::string_view rest = text.substr(9);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view query = rest;
    if (rest.starts_with("experiences/start?"))
        query = rest.substr(18);
    else if (rest.starts_with("experiences/start/?"))
        query = rest.substr(19);
    if (query.empty()) return LaunchTarget{AppTarget{}};

    auto pairs = form_pairs(query);
    auto place = first_pair(pairs, "placeId");
    if (!place) return tl::unexpected(refusal(std::string(kLinkRefusal)));
    auto server = first_pair(pairs, "gameInstanceId");
    auto link_code = first_pair(pairs, "linkCode");
    auto launch_data = first_pair(pairs, "launchData");
    return from_checks(*place, opt_view(server), opt_view(link_code), opt_view(launch_data));
}

tl::expected<LaunchTarget, core::Problem> parse_web_link(std::string_view link) {
    auto url = net::parse_web_url(link);
    if (!url) return tl::unexpected(refusal(std::string(kLinkRefusal)));

    // Links on the share host are kept whole, in their normalised form, without looking at the
    // path.
    if (url->host == kShareLinkHost) return LaunchTarget{ShareLinkTarget{url->serialised}};
    if (!is_website_host(url->host)) return tl::unexpected(refusal(std::string(kLinkRefusal)));

    auto segments = path_segments(url->path);
    std::string_view query = url->query ? std::string_view(*url->query) : std::string_view{};
    if (segments.empty()) return tl::unexpected(refusal(std::string(kLinkRefusal)));
    if (segments[0] == "share" || segments[0] == "share-links")
        return LaunchTarget{ShareLinkTarget{url->serialised}};
    if (segments.size() == 2 && segments[0] == "games" && segments[1] == "start") {
        auto place = require_place_id(query_value(query, "placeId"));
        if (!place) return tl::unexpected(refusal(place.error()));
        auto server = query_value(query, "gameInstanceId");
        auto link_code = query_value(query, "linkCode");
        auto launch_data = query_value(query, "launchData");
        return from_checks(*place, opt_view(server), opt_view(link_code), opt_view(launch_data));
    }
    // Example: "/games/42/Some-Name?privateServerLinkCode=7" takes "42" from the path and ignores
    // the later segments. No server id or launch data is read from this form.
    if (segments[0] == "games" && segments.size() >= 2) {
        auto link_code = query_value(query, "privateServerLinkCode");
        return from_checks(segments[1], std::nullopt, opt_view(link_code), std::nullopt);
    }
    return tl::unexpected(refusal(std::string(kLinkRefusal)));
}

}  // namespace

std::string launch_data_refusal() {
    return fmt::format("Launch data can be at most {} bytes.", kMaxLaunchDataBytes);
}

tl::expected<LaunchTarget, core::Problem> parse_launch_target(std::string_view input) {
    std::string_view text = trim_white_space(input);
    if (text.empty()) return LaunchTarget{AppTarget{}};
    // A bare number is a place id; zero and numbers too big for 64 bits are refused by the checks.
    if (all_ascii_digits(text)) return from_checks(text, std::nullopt, std::nullopt, std::nullopt);

    std::string lower = util::ascii_lower(text);
    if (lower.starts_with("roblox://")) return parse_roblox_link(text);
    if (lower.starts_with("roblox-player:"))
        return tl::unexpected(refusal(std::string(kTicketRefusal)));
    if (lower.starts_with("http://") || lower.starts_with("https://")) return parse_web_link(text);
    return parse_web_link("https://" + std::string(text));
}

tl::expected<ExperienceTarget, std::string> validate_launch_target(
    std::string_view place, std::optional<std::string_view> server_id,
    std::optional<std::string_view> link_code, std::optional<std::string_view> launch_data) {
    ExperienceTarget target;

    std::string_view digits = place;
    // Example: "+0042" drops the "+" and converts to 42. "0", a "-" sign and a value past 2^64−1
    // (from_chars reports it out of range) all give the place-id refusal.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!all_ascii_digits(digits)) return tl::unexpected(std::string(kPlaceIdRefusal));
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value == 0)
        return tl::unexpected(std::string(kPlaceIdRefusal));
    target.place_id = value;

    // Empty optional fields count as absent, which keeps ExperienceTarget's optionals from ever
    // holding empty text.
    if (server_id && !server_id->empty()) {
        auto canonical = canonical_server_id(*server_id);
        if (!canonical) return tl::unexpected(std::string(kServerIdRefusal));
        target.game_instance_id = std::move(*canonical);
    }
    if (link_code && !link_code->empty()) {
        if (link_code->size() > kMaxLinkCodeLength || !all_ascii_digits(*link_code))
            return tl::unexpected(std::string(kLinkCodeRefusal));
        target.link_code = std::string(*link_code);
    }
    if (launch_data && !launch_data->empty()) {
        // Launch data is limited by byte count only. Its content is kept as given and encoded when
        // the link is built.
        if (launch_data->size() > kMaxLaunchDataBytes) return tl::unexpected(launch_data_refusal());
        target.launch_data = std::string(*launch_data);
    }
    return target;
}

std::optional<std::string> canonical_server_id(std::string_view text) {
    // The id is groups of 8, 4, 4, 4 and 12 hex digits joined by single hyphens, 36 characters in
    // all; any extra character anywhere fails. Example: "1A2B3C4D-0000-0000-0000-00000000ABCD" is
    // returned lower-cased.
    static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
    size_t pos = 0;
    for (size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (pos >= text.size() || text[pos] != '-') return std::nullopt;
            ++pos;
        }
        for (size_t k = 0; k < kGroups[g]; ++k, ++pos)
            if (pos >= text.size() || !is_hex(text[pos])) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return util::ascii_lower(text);
}

tl::expected<ExperienceTarget, std::string> with_picked_server(const ExperienceTarget& target,
                                                               std::string_view server_id) {
    auto canonical = canonical_server_id(server_id);
    if (!canonical) return tl::unexpected(std::string("the picked server's id isn't valid"));
    // The target is rebuilt field by field so that link_code is left out: a picked server replaces
    // any private-server code.
    ExperienceTarget out;
    out.place_id = target.place_id;
    out.game_instance_id = std::move(*canonical);
    out.launch_data = target.launch_data;
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    return first_pair(form_pairs(query), name);
}

tl::expected<std::string, std::string> require_place_id(std::optional<std::string> value) {
    if (!value) return tl::unexpected(std::string(kLinkRefusal));
    return std::move(*value);
}

// Example: "a b&é", where é is the bytes C3 A9, becomes "a+b%26%C3%A9", with upper-case hex
// digits.
std::string form_urlencode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '*' || c == '-' || c == '.' || c == '_';
        if (keep)
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string build_launch_link(const ExperienceTarget& target) {
    // The server id and link code hold only hexadecimal digits, "-" and digits after the checks,
    // which the encoding leaves as they are; encoding them anyway keeps a record that was filled
    // in some other way from adding parts to the link.
    std::string link = fmt::format("roblox://placeId={}", target.place_id);
    if (target.game_instance_id)
        link += "&gameInstanceId=" + form_urlencode(*target.game_instance_id);
    if (target.link_code) link += "&linkCode=" + form_urlencode(*target.link_code);
    if (target.launch_data) link += "&launchData=" + form_urlencode(*target.launch_data);
    return link;
}

void write_launch_target(json::Writer& w, const LaunchTarget& target) {
    w.begin_object();
    if (std::holds_alternative<AppTarget>(target)) {
        w.key("kind").string("app");
    } else if (const auto* game = std::get_if<ExperienceTarget>(&target)) {
        w.key("kind").string("experience");
        w.key("placeId").unsigned_integer(game->place_id);
        w.key("gameInstanceId").optional_string(game->game_instance_id);
        w.key("linkCode").optional_string(game->link_code);
        w.key("launchData").optional_string(game->launch_data);
    } else {
        // The variant has three alternatives, so whatever is neither App nor Experience is a
        // ShareLinkTarget, and std::get here can't throw.
        w.key("kind").string("shareLink");
        w.key("url").string(std::get<ShareLinkTarget>(target).url);
    }
    w.end_object();
}

std::string launch_target_json(const LaunchTarget& target) {
    // A default-constructed writer, unlike the compact one used for detection.
    json::Writer w;
    write_launch_target(w, target);
    return w.take();
}

}  // namespace corvyn::roblox
