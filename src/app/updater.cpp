/*
 * Finds, downloads and installs a newer build of the program. check_release_feed fetches the feed,
 * read_release_feed extracts the version, notes, date and this platform's url and signature, and a
 * semantic-version comparison decides whether the build is newer. download_and_install validates
 * the key, the signature and the https address before any transfer, streams the package into a
 * randomly named private folder under the size cap, then hands it to install_package.
 * install_package checks the signature's trusted comment and copies the package next to the
 * program while feeding the same bytes to the minisign verifier. Only after verification, a sync
 * and the executable bit does it rename the copy over the program.
 */
#include "app/updater.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <random>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "roblox/build_install.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/minisign.h"
#include "util/semver.h"
#include "util/time.h"

namespace corvyn::app {

namespace {

// Every feed error starts with this text, so each one contains the words "valid release JSON" that
// the user's message is chosen by.
constexpr std::string_view kNotARelease = "the update feed is not valid release JSON";

// Resolve, connect and TLS failures all say "network error", and a timeout says "timed out", so
// the caller can choose a message from the text; any other kind falls back to a generic wording.
std::string http_error_text(const net::HttpError& error) {
    using K = net::HttpError::Kind;
    switch (error.kind) {
        case K::Timeout: return fmt::format("the update server timed out ({})", error.text);
        case K::Resolve: return fmt::format("network error: couldn't resolve the update server (dns: {})", error.text);
        case K::Connect: return fmt::format("network error: couldn't connect to the update server ({})", error.text);
        case K::Tls: return fmt::format("network error: no secure connection to the update server ({})", error.text);
        default: return fmt::format("the update request failed: {}", error.text);
    }
}

std::string status_text(long status) {
    // A 404 is named with its reason phrase; every other status is reported only by its number.
    if (status == 404) return "the update server answered 404 Not Found";
    return fmt::format("the update server answered HTTP {}", status);
}

// True only when s is exactly n ASCII digits long; signs, spaces and other characters fail.
bool digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// from_chars leaves v at 0 on error, but every caller passes text already checked by digits, so
// the parse cannot fail.
unsigned to_uint(std::string_view s) {
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Sixteen hex characters, each taken from a separate random_device draw modulo 16; they make the
// temporary file and download folder names unlikely to collide with one another.
std::string random_suffix() {
    std::random_device random;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) out += hex[random() % 16];
    return out;
}

// Removes the download folder when the install is done, whatever happened.
struct FolderRemover {
    // Set only after create_private_folder succeeds, so the destructor never removes a folder this
    // call didn't make; while it is empty, destruction does nothing.
    std::filesystem::path folder;
    ~FolderRemover() {
        if (!folder.empty()) (void)util::remove_dir_all_owned(folder);
    }
};

// Only a header named exactly "content-length" in lowercase counts, and the first such header
// decides. An empty, non-numeric, overflowing or trailing-character value gives nullopt, which the
// download treats as an unknown total.
std::optional<uint64_t> content_length(const net::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// Two separate failures are possible: the text isn't Base64, or the decoded bytes don't parse as a
// minisign signature.
tl::expected<util::MinisignSignature, std::string> read_signature(const std::string& base64) {
    auto text = util::decode_base64(base64);
    if (!text) return tl::unexpected(std::string("the update's signature is not valid Base64"));
    return util::parse_minisign_signature(*text);
}

}  // namespace

// The text must first pass parse_rfc3339, then match the fixed layout checked below. For example,
// "2025-03-01T09:05:00.500-05:30" gives date "2025-03-01", hour 9, fraction "5" and offset
// "-05:30:00", producing "2025-03-01 9:05:00.5 -05:30:00".
std::optional<std::string> format_update_date(std::string_view text) {
    if (!util::parse_rfc3339(text)) return std::nullopt;
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) return std::nullopt;
    std::string_view date = text.substr(0, 10), hh = text.substr(11, 2), mm = text.substr(14, 2),
                     ss = text.substr(17, 2);
    if (!digits(hh, 2) || !digits(mm, 2) || !digits(ss, 2)) return std::nullopt;
    // Whatever follows the seconds: an optional fraction, then the zone.
    std::string_view rest = text.substr(19);
    std::string fraction;
    // Takes the digits after the dot; a dot with no digits yields an empty fraction.
    if (!rest.empty() && rest[0] == '.') {
        size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        fraction = std::string(rest.substr(1, n - 1));
        rest = rest.substr(n);
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // With trailing zeros removed, ".000" or a missing fraction both become "0", so the output
    // always has at least one fraction digit.
    if (fraction.empty()) fraction = "0";
    std::string offset;
    // Only "Z", "z" or a six-character ±HH:MM offset is accepted; the offset gets ":00" seconds
    // appended.
    if (rest == "Z" || rest == "z") {
        offset = "+00:00:00";
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
               digits(rest.substr(1, 2), 2) && digits(rest.substr(4, 2), 2)) {
        offset = fmt::format("{}{}:{}:00", rest[0], rest.substr(1, 2), rest.substr(4, 2));
    } else {
        return std::nullopt;
    }
    // to_uint drops the hour's leading zero ("09" becomes 9), while minutes and seconds keep both
    // digits.
    return fmt::format("{} {}:{}:{}.{} {}", date, to_uint(hh), mm, ss, fraction, offset);
}

tl::expected<FoundUpdate, std::string> read_release_feed(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return tl::unexpected(fmt::format("{}: {}", kNotARelease, parsed.error().text()));
    const json::Value& root = *parsed;
    auto text_of = [](const json::Value* v) -> std::optional<std::string> {
        if (!v || !v->is_string()) return std::nullopt;
        return v->text;
    };
    if (!root.is_object()) return tl::unexpected(fmt::format("{}: not an object", kNotARelease));
    FoundUpdate found;
    // A version that isn't a string or doesn't parse as a semantic version rejects the whole feed.
    auto version = text_of(root.find("version"));
    if (!version || !util::parse_semver(*version))
        return tl::unexpected(fmt::format("{}: no semantic \"version\"", kNotARelease));
    found.version = *version;
    found.notes = text_of(root.find("notes"));
    // An unparsable pub_date doesn't fail the feed; it only leaves date empty.
    if (auto date = text_of(root.find("pub_date"))) found.date = format_update_date(*date);
    const json::Value* platforms = root.find("platforms");
    // A missing or non-object "platforms" gives a null entry, so it is reported the same way as a
    // missing platform entry.
    const json::Value* entry = platforms && platforms->is_object() ? platforms->find(kUpdatePlatform) : nullptr;
    if (!entry || !entry->is_object())
        return tl::unexpected(fmt::format("{}: no \"{}\" package", kNotARelease, kUpdatePlatform));
    auto url = text_of(entry->find("url"));
    auto signature = text_of(entry->find("signature"));
    // Both url and signature must be strings; the https scheme is checked later, in
    // download_and_install.
    if (!url || !signature)
        return tl::unexpected(fmt::format("{}: the \"{}\" package lacks its url or signature", kNotARelease,
                                          kUpdatePlatform));
    found.url = *url;
    found.signature = *signature;
    return found;
}

// Fails on a transport error, on any status other than 200, on an invalid feed, or on a running
// version that isn't semantic; it returns nullopt when the feed's version isn't newer.
tl::expected<std::optional<FoundUpdate>, std::string> check_release_feed(net::HttpClient& client,
                                                                         const std::string& feed_url,
                                                                         std::string_view running_version) {
    auto response = client.get(feed_url);
    if (!response) return tl::unexpected(http_error_text(response.error()));
    if (response->status != 200) return tl::unexpected(status_text(response->status));
    auto found = read_release_feed(response->body);
    if (!found) return tl::unexpected(found.error());
    auto running = util::parse_semver(running_version);
    if (!running) return tl::unexpected(fmt::format("the running version {} is not a semantic version", running_version));
    // The second parse cannot fail, because read_release_feed already accepted this version. With
    // 1.4.0 running, a feed of 1.4.0 compares as 0 and gives no update, while 1.5.0 is returned.
    if (util::compare_semver(*util::parse_semver(found->version), *running) <= 0) return std::nullopt;
    return std::optional<FoundUpdate>(std::move(*found));
}

net::HttpClientConfig update_download_client_config() {
    // The same limits as a Roblox build's download.
    return roblox::install_client_config();
}

tl::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                const std::filesystem::path& program, const std::string& public_key,
                                                const std::string& signature_base64, std::string_view version) {
    // Both the key and the signature are parsed again here, because install_package can also be
    // called on its own.
    auto key = util::parse_minisign_key_base64(public_key);
    if (!key) return tl::unexpected(key.error());
    auto signature = read_signature(signature_base64);
    if (!signature) return tl::unexpected(signature.error());
    // A genuine package of another version or platform must not pass for this one.
    const std::string expected_comment = fmt::format("corvyn {} {}", version, kUpdatePlatform);
    // The comparison is exact: for version 1.5.0 the comment must read "corvyn 1.5.0
    // linux-x86_64".
    if (signature->trusted_comment != expected_comment)
        return tl::unexpected(fmt::format("the signature's trusted comment \"{}\" doesn't name \"{}\"",
                                          signature->trusted_comment, expected_comment));

    auto source = platform::open_for_reading(package);
    if (!source) return tl::unexpected(fmt::format("couldn't read the downloaded update: {}", source.error().text));

    const std::filesystem::path folder = program.parent_path();
    // The temporary file sits in the program's own folder, so the final rename replaces the
    // program within one directory; the leading dot and random suffix keep it apart from other
    // files.
    const std::filesystem::path temp =
        folder / fmt::format(".{}.update-{}.tmp", util::path_text(program.filename()), random_suffix());
    auto unwritable = [&](const util::IoError& error) {
        return fmt::format("couldn't write the new version into {}: {}", util::path_text(folder), error.text);
    };
    // When injected_fault returns an error for this operation and path, it is handled exactly like
    // a real I/O failure.
    if (auto fault = util::injected_fault(util::FileOp::Open, temp)) return tl::unexpected(unwritable(*fault));
    auto out = platform::create_or_truncate(temp);
    if (!out) return tl::unexpected(unwritable(out.error()));
    // Every failure after the temporary file exists goes through here: the file is closed and
    // deleted, so no partial copy is left and the program is untouched.
    auto discard = [&](std::string error) -> tl::expected<void, std::string> {
        (void)out->close();
        (void)platform::remove_file(temp);
        return tl::unexpected(std::move(error));
    };

    // The bytes checked are exactly the bytes written next to the program.
    util::MinisignVerifier verifier(*key, *signature);
    // The package is read and copied in 1 MiB pieces.
    std::string buffer(1 << 20, '\0');
    uint64_t total = 0;
    while (true) {
        auto n = source->read_some(buffer.data(), buffer.size());
        if (!n) return discard(fmt::format("couldn't read the downloaded update: {}", n.error().text));
        if (*n == 0) break;
        total += *n;
        // The cap also applies to a package already on disk, counted before each piece is written.
        if (total > kMaxUpdatePackageBytes) return discard("the update package is larger than 512 MiB");
        std::string_view piece(buffer.data(), *n);
        verifier.update(piece);
        size_t written = 0;
        // write_some can write less than asked, so the loop continues from the offset; a write of
        // zero is treated as an error, since retrying it would never finish.
        while (written < piece.size()) {
            if (auto fault = util::injected_fault(util::FileOp::Write, temp))
                return discard(unwritable(*fault));
            auto w = out->write_some(piece.substr(written));
            if (!w) return discard(unwritable(w.error()));
            if (*w == 0) return discard(fmt::format("couldn't write the new version into {}", util::path_text(folder)));
            written += *w;
        }
    }
    // The signature is judged only after every byte has been written; a mismatch deletes the copy
    // before it can replace anything.
    if (auto verified = verifier.finish(); !verified) return discard(verified.error());

    if (auto fault = util::injected_fault(util::FileOp::Flush, temp)) return discard(unwritable(*fault));
    // The data is synced and the file closed before the rename, so the renamed file never has
    // contents that haven't reached the disk.
    if (auto synced = out->sync(); !synced) return discard(unwritable(synced.error()));
    if (auto closed = out->close(); !closed) return discard(unwritable(closed.error()));
    if (auto mode = platform::make_executable(temp); !mode) return discard(unwritable(mode.error()));
    // The running process keeps its old file; the next start runs the new one.
    if (auto renamed = util::rename_file(temp, program); !renamed)
        return discard(fmt::format("couldn't replace {}: {}", util::path_text(program), renamed.error().text));
    (void)platform::sync_folder(folder);
    return {};
}

tl::expected<void, std::string> download_and_install(net::HttpClient& client, const FoundUpdate& update,
                                                     const InstallSetup& setup, const InstallProgress& progress,
                                                     std::stop_token stop) {
    // Nothing is downloaded that could never be installed.
    if (auto key = util::parse_minisign_key_base64(setup.public_key); !key) return tl::unexpected(key.error());
    if (auto signature = read_signature(update.signature); !signature) return tl::unexpected(signature.error());
    // The scheme is checked on the feed's address, before any rerouting.
    if (update.url.substr(0, 8) != "https://")
        return tl::unexpected(fmt::format("the update package's address is not https: {}", update.url));
    if (setup.program.empty()) return tl::unexpected(std::string("the running program's path is unknown"));
    // An empty reroute_base leaves the address as it is.
    std::string url = setup.reroute_base.empty() ? update.url : net::reroute_url(update.url, setup.reroute_base);

    std::error_code ec;
    std::filesystem::create_directories(setup.cache_folder, ec);
    if (ec) return tl::unexpected(fmt::format("couldn't make the download folder: {}", ec.message()));
    FolderRemover remover;
    // Up to eight random names are tried. AlreadyExists moves on to a new name, any other error
    // aborts, and the loop stops as soon as a folder is made.
    for (int attempt = 0; attempt < 8 && remover.folder.empty(); ++attempt) {
        std::filesystem::path folder = setup.cache_folder / ("update-" + random_suffix());
        auto made = platform::create_private_folder(folder);
        if (made) remover.folder = folder;
        else if (made.error().kind != util::IoKind::AlreadyExists)
            return tl::unexpected(fmt::format("couldn't make the download folder: {}", made.error().text));
    }
    if (remover.folder.empty()) return tl::unexpected(std::string("couldn't make the download folder"));
    const std::filesystem::path package = remover.folder / "package";
    auto file = platform::create_or_truncate(package);
    if (!file) return tl::unexpected(fmt::format("couldn't save the update: {}", file.error().text));

    long status = 0;
    std::optional<uint64_t> total;
    uint64_t received = 0;
    std::optional<std::string> failure;
    net::HttpRequest request;
    request.url = url;
    // Records the status and announced size before any body arrives; on_body relies on both.
    request.on_headers = [&](long s, const net::Headers& headers) {
        status = s;
        total = content_length(headers);
    };
    // Returning false aborts the transfer. failure is set first so the reason can be reported
    // afterwards.
    request.on_body = [&](std::string_view chunk) {
        if (status != 200) return true;  // an error page is only counted out below
        // An announced size over the cap stops the download at its first chunk, before anything is
        // written.
        if (total && *total > kMaxUpdatePackageBytes) {
            failure = "the update package is larger than 512 MiB";
            return false;
        }
        received += chunk.size();
        if (received > kMaxUpdatePackageBytes) {
            failure = "the update package is larger than 512 MiB";
            return false;
        }
        size_t written = 0;
        while (written < chunk.size()) {
            auto w = file->write_some(chunk.substr(written));
            if (!w || *w == 0) {
                failure = fmt::format("couldn't save the update: {}", w ? std::string("nothing written") : w.error().text);
                return false;
            }
            written += *w;
        }
        if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
        return true;
    };
    auto response = client.send(request, stop);
    // A recorded reason is checked before the response, so the specific cause is reported instead
    // of whatever send returns after an abort.
    if (failure) return tl::unexpected(*failure);
    if (!response) return tl::unexpected(http_error_text(response.error()));
    if (response->status != 200) return tl::unexpected(status_text(response->status));
    // A short body with an announced size fails: 1000 announced and 800 received gives "ended
    // after 800 of 1000 bytes". Without a Content-Length, only the 512 MiB cap applies.
    if (total && received != *total)
        return tl::unexpected(fmt::format("the update download ended after {} of {} bytes", received, *total));
    if (auto closed = file->close(); !closed)
        return tl::unexpected(fmt::format("couldn't save the update: {}", closed.error().text));
    if (progress.on_downloaded) progress.on_downloaded();

    // The download folder, and the package in it, is removed by remover when this returns,
    // whatever install_package reports.
    return install_package(package, setup.program, setup.public_key, update.signature, update.version);
}

}  // namespace corvyn::app
