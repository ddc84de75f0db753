#pragma once

// The updater on Linux: reads the release feed, compares versions, downloads the package into a
// private folder, checks its minisign signature and puts the new executable in place of the
// running one. Error texts carry the words the user's message is chosen by: "signature",
// "network"/"connect", "timed out", "404", "valid release JSON".

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvyn::net {
class HttpClient;
struct HttpClientConfig;
}  // namespace corvyn::net

namespace corvyn::app {

// This build's entry in the feed's "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// The largest package the updater downloads.
inline constexpr uint64_t kMaxUpdatePackageBytes = uint64_t{512} << 20;

// An update a check found: what the page shows and what the install needs.
struct FoundUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // formatted for display
    std::string url;                  // the package, https
    std::string signature;            // Base64 of the minisign signature file
};

// RFC 3339 as the update's date is shown: "2025-03-01T09:05:00Z" -> "2025-03-01 9:05:00.0 +00:00:00",
// keeping the feed's own offset.
std::optional<std::string> format_update_date(std::string_view rfc3339);

// Reads a feed body {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}. Fails with a text containing "valid release JSON".
tl::expected<FoundUpdate, std::string> read_release_feed(std::string_view body);

// The feed's answer: a newer update, or none when the feed's version is not above `running`.
tl::expected<std::optional<FoundUpdate>, std::string> check_release_feed(net::HttpClient& client,
                                                                         const std::string& feed_url,
                                                                         std::string_view running_version);

// What an install needs besides the update.
struct InstallSetup {
    std::string public_key;              // Base64 of the two-line minisign public key
    std::filesystem::path program;       // the executable to replace
    std::filesystem::path cache_folder;  // where the private download folder is made
    std::string reroute_base;            // tests: every https address moves under this base
};

struct InstallProgress {
    // One call per chunk received: its length and the announced total, if any.
    std::function<void(uint64_t chunk, std::optional<uint64_t> total)> on_chunk;
    // Once, when the download has ended.
    std::function<void()> on_downloaded;
};

// Downloads, verifies and installs `update`; on success the program's file holds the package.
// On failure the program's file is untouched. The download folder is removed either way.
tl::expected<void, std::string> download_and_install(net::HttpClient& client, const FoundUpdate& update,
                                                     const InstallSetup& setup, const InstallProgress& progress,
                                                     std::stop_token stop = {});

// Puts the bytes of `package` in place of `program` when the signature holds for them and names
// `version` for this platform: a temporary sibling, flushed, made 0755 and renamed over it.
tl::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                const std::filesystem::path& program, const std::string& public_key,
                                                const std::string& signature_base64, std::string_view version);

// The client the download uses: the program's user agent, 10 s to connect, 30 s without data.
net::HttpClientConfig update_download_client_config();

}  // namespace corvyn::app
