/*
 * Checks what may be handed to the desktop: a link must be an absolute http or https address with
 * a host, a folder an absolute path to an existing directory, an entry to reveal an absolute path
 * that exists. Links are parsed with libcurl's URL API. The two small holders release the parsed
 * handle and each text curl returns, on every early return. Each check gives an empty success or
 * an error text.
 */
#include "shell/opener.h"

#include <curl/curl.h>

#include <memory>
#include <system_error>

#include "util/fs.h"

namespace corvyn::shell {
namespace {

// Lets unique_ptr free the parsed handle with curl_url_cleanup.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a text allocated by curl_url_get; freeing a text that was never set is harmless.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

}  // namespace

tl::expected<void, std::string> check_openable_link(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return tl::unexpected(std::string("The link holds spaces or control characters"));
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return tl::unexpected(std::string("out of memory"));
    const std::string text(url);
    const std::string invalid = "The link isn't a valid web address";
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return tl::unexpected(invalid);
    CurlText scheme;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK)
        return tl::unexpected(invalid);
    const std::string_view s(scheme.text);
    if (s != "http" && s != "https")
        return tl::unexpected(std::string("Only http and https links can be opened"));
    CurlText host;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
        std::string_view(host.text).empty())
        return tl::unexpected(invalid);
    return {};
}

tl::expected<void, std::string> check_openable_folder(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return tl::unexpected(util::path_text(path) + " is not an absolute path");
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path gives false instead of throwing.
    if (!std::filesystem::is_directory(path, ec))
        return tl::unexpected(util::path_text(path) + " is not a folder");
    return {};
}

tl::expected<void, std::string> check_revealable_entry(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return tl::unexpected(util::path_text(path) + " is not an absolute path");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symbolic link still counts as existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return tl::unexpected(util::path_text(path) + " doesn't exist");
    return {};
}

}  // namespace corvyn::shell
