/*
 * Tests the embedded asset table against a fixture folder whose files were built into
 * fixture_assets. Each stored entry must decode to its file's bytes with the right content type,
 * and paths that match no entry fall back to an index page. HTML answers must carry the policy
 * with a sha256 source for each local script, built with sha256_source. The program's own table
 * from make_app_config is checked the same way, along with damaged entries and how
 * policy_with_sources merges sources into a directive.
 */
#include "support/build_paths.h"
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>

#include "shell/app_config.h"
#include "support/temp_dir.h"

namespace corvyn::shell {
// Generated from tests/shell/asset_fixture by the same generator as the program's page.
const AssetTable& fixture_assets();

namespace {

// Table keys map onto files under this folder once their leading "/" is dropped.
const std::filesystem::path kFixtureDir =
    std::filesystem::path(corvyn::testing::source_dir()) / "tests" / "shell" / "asset_fixture";
// script-src sits in the middle of this policy, so the tests show the digest going inside that
// directive while the later directive survives.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; img-src data:";

// Builds a CSP hash source: a SHA-256 digest through OpenSSL's EVP_Digest, base64-encoded by
// EVP_EncodeBlock, then wrapped as 'sha256-...'.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 needs 4 characters per 3 bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes. For a 32-byte digest that is 4*11+1 = 45. The resize then cuts to the 44 characters
    // the call reports.
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                   digest, static_cast<int>(length))));
    return "'sha256-" + b64 + "'";
}

// The page's own scripts (src attributes that are paths, not outside addresses).
std::vector<std::string> local_scripts(const std::string& html) {
    // Finds each "<script" tag up to its '>' and reads the src value up to the matching quote. It
    // keeps only values that are neither absolute ("://") nor protocol-relative ("//").
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        const size_t end = html.find('>', at);
        const std::string tag = html.substr(at, end - at);
        // The search resumes at the tag's end, so the same tag is not found twice.
        at = end;
        const size_t src = tag.find(" src=");
        if (src == std::string::npos) continue;
        // The character after "src=" is taken as the quote, so single and double quotes both work.
        const char quote = tag[src + 5];
        const size_t close = tag.find(quote, src + 6);
        std::string value = tag.substr(src + 6, close - src - 6);
        if (value.find("://") == std::string::npos && !value.starts_with("//")) out.push_back(value);
    }
    return out;
}

TEST(Assets, EveryFixtureFileRoundTrips) {
    const auto& table = fixture_assets();
    std::vector<std::string> keys;
    // Keys are collected in table order. The comparison below shows that order is sorted by key.
    for (const auto& entry : table.entries) {
        keys.emplace_back(entry.key);
        auto bytes = asset_bytes(table, entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        EXPECT_EQ(bytes->size(), entry.size);
        // The leading "/" is stripped because joining an absolute path with std::filesystem's
        // operator/ would throw away kFixtureDir.
        EXPECT_EQ(*bytes, testing::read_text(kFixtureDir / std::string(entry.key).substr(1))) << entry.key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app.js", "/assets/blob.bin", "/assets/other.js",
                                              "/assets/style.css", "/docs/index.html", "/index.html"}));
    EXPECT_FALSE(asset_bytes(table, "/nope"));
    // asset_bytes matches keys exactly. serve_asset, by contrast, accepts "assets/app.js" without
    // the slash.
    EXPECT_FALSE(asset_bytes(table, "index.html"));  // exact keys only
}

TEST(Assets, ContentTypesFitTheFiles) {
    const auto& table = fixture_assets();
    struct Case {
        std::string key;
        std::string type;
    };
    for (const auto& c : {Case{"/index.html", "text/html"}, Case{"/assets/app.js", "text/javascript"},
                          Case{"/assets/style.css", "text/css"},
                          Case{"/assets/blob.bin", "application/octet-stream"}}) {
        // find_asset_entry returns a pointer into the table, or nullptr when the key is missing.
        const auto* entry = find_asset_entry(table, c.key);
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(entry->content_type, c.type);
    }
}

TEST(Assets, UnknownPathsFallBackToTheIndexPage) {
    const auto& table = fixture_assets();
    struct Case {
        std::string path;
        std::string key;
    };
    // Query strings and fragments are dropped. A folder path or an extensionless name is tried as
    // "<path>/index.html" or "<path>.html". Anything else, including missing files and differently
    // cased names, gets /index.html.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/flags/x", "/index.html"},
        {"/missing.js", "/index.html"},
        {"/index", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/docs/index", "/docs/index.html"},
        {"assets/app.js", "/assets/app.js"},
        {"/assets/app.js?v=1#top", "/assets/app.js"},
        {"/assets/APP.js", "/index.html"},
    };
    for (const auto& c : cases) {
        // The answer is empty only when nothing usable can be served; see the damaged-stream test.
        auto response = serve_asset(table, c.path, kPolicy);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->key, c.key) << c.path;
    }
}

TEST(Assets, HtmlAnswersCarryThePolicyWithTheServedScriptsDigest) {
    const auto& table = fixture_assets();
    auto page = serve_asset(table, "/", kPolicy);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->content_security_policy);
    auto script = serve_asset(table, "/assets/app.js", kPolicy);
    ASSERT_TRUE(script);
    // Only HTML answers carry a policy.
    EXPECT_FALSE(script->content_security_policy);
    // The digest is appended after 'self' inside script-src with one space, and img-src is left as
    // it was.
    EXPECT_EQ(*page->content_security_policy,
              "default-src 'self'; script-src 'self' " + sha256_source(script->body) +
                  "; img-src data:");

    // A page in a subfolder gets the digest of the script its relative address names.
    auto docs = serve_asset(table, "/docs/", kPolicy);
    ASSERT_TRUE(docs && docs->content_security_policy);
    auto other = asset_bytes(table, "/assets/other.js");
    ASSERT_TRUE(other);
    // Only the presence of the digest is checked, not where it sits in the policy.
    EXPECT_NE(docs->content_security_policy->find(sha256_source(*other)), std::string::npos);
    // Asking for digests of a non-HTML key gives none.
    EXPECT_TRUE(digest_sources(table, "/assets/app.js").empty());
}

TEST(Assets, TheProgramsPageIsServedWithItsScriptsDigests) {
    const auto config = make_app_config();
    auto page = serve_asset(*config.assets, "/", config.content_security_policy);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->body.find("<title>Corvyn</title>"), std::string::npos);
    ASSERT_TRUE(page->content_security_policy);

    // These are the src values of the real page's local scripts, each of which must be found in
    // the table.
    const auto scripts = local_scripts(page->body);
    ASSERT_FALSE(scripts.empty());
    // The page gets exactly one digest per local script.
    EXPECT_EQ(digest_sources(*config.assets, "/index.html").size(), scripts.size());
    for (const auto& src : scripts) {
        auto script = serve_asset(*config.assets, src, config.content_security_policy);
        ASSERT_TRUE(script) << src;
        // A src that misses the table would be answered with the fallback page, so this check
        // catches a missing script.
        EXPECT_NE(script->key, "/index.html") << src << " is not among the page's files";
        EXPECT_EQ(script->content_type, "text/javascript");
        EXPECT_NE(page->content_security_policy->find("script-src 'self' " + sha256_source(script->body)),
                  std::string::npos)
            << *page->content_security_policy;
    }
    // The deep links of the page are answered with the page itself.
    auto deep = serve_asset(*config.assets, "/settings", config.content_security_policy);
    ASSERT_TRUE(deep);
    // A deep link gets exactly the same bytes as the root page.
    EXPECT_EQ(deep->body, page->body);
}

TEST(Assets, ADamagedStreamIsNotServed) {
    static const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A valid stream whose recorded size is wrong counts as damaged too.
    const auto* real = find_asset_entry(fixture_assets(), "/assets/app.js");
    ASSERT_NE(real, nullptr);
    // The first entry reuses real compressed bytes but records one byte too many, so its decoded
    // size disagrees. The second entry's stream is not decodable at all.
    const AssetEntry entries[] = {
        {"/assets/short.js", "text/javascript", real->stored, real->size + 1},
        {"/index.html", "text/html", std::span<const unsigned char>(garbage), 100},
    };
    const AssetTable table{entries, {}};
    // "/" resolves to the undecodable /index.html, and the answer is empty rather than falling
    // back elsewhere.
    EXPECT_FALSE(serve_asset(table, "/", kPolicy));
    EXPECT_FALSE(asset_bytes(table, "/assets/short.js"));
    // An empty table has no index page to fall back to, so nothing is served.
    EXPECT_FALSE(serve_asset(AssetTable{}, "/", kPolicy));
}

TEST(Assets, PolicyGainsSources) {
    // With no sources, the policy comes back unchanged.
    EXPECT_EQ(policy_with_sources("default-src 'self'; script-src 'self'", "script-src", {}),
              "default-src 'self'; script-src 'self'");
    // Separators are rewritten as "; " and stray spaces are trimmed. The sources are appended in
    // the order given.
    EXPECT_EQ(policy_with_sources("default-src 'self';script-src 'self' ; font-src data:", "script-src",
                                  {"'a'", "'b'"}),
              "default-src 'self'; script-src 'self' 'a' 'b'; font-src data:");
    // A missing directive is added at the end, holding only the given sources.
    EXPECT_EQ(policy_with_sources("default-src 'self'", "script-src", {"'a'"}),
              "default-src 'self'; script-src 'a'");
    // A directive that only begins with the name is another directive.
    EXPECT_EQ(policy_with_sources("script-src-elem 'self'", "script-src", {"'a'"}),
              "script-src-elem 'self'; script-src 'a'");
    // The test host lets the page reach it: connect-src gains the host's origin.
    EXPECT_EQ(policy_with_sources(make_app_config().content_security_policy, "connect-src",
                                  {"http://127.0.0.1:4242"}),
              "default-src 'self'; img-src 'self' data: asset: corvyn://asset.localhost https://*.rbxcdn.com; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; "
              "connect-src ipc: corvyn://ipc.localhost http://127.0.0.1:4242");
}

}  // namespace
}  // namespace corvyn::shell
