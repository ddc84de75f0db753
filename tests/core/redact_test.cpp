/*
 * Tests redact() against a table of log-like inputs, the rule list that build_redaction_rules
 * returns, and redact_path_text on paths that are not valid UTF-8.
 */
#include "core/redact.h"

#include <gtest/gtest.h>

namespace corvyn::core {
namespace {

TEST(Redact, TableOfRealLookingInputs) {
    const std::string cookie =
        "_|WARNING:-DO-NOT-SHARE-THIS.--Sharing-this-will-allow-someone-to-log-in-as-you-and-to-"
        "steal-your-ROBUX-and-items.|_CAEaAhAB7F3A9";
    struct Case {
        std::string in;
        std::string out;
    };
    // Key names match regardless of case and are rewritten in a fixed form, so ".roblosecurity : "
    // becomes ".ROBLOSECURITY=" and "bearer" becomes "Bearer". Keys must stand as whole words, so
    // "mytoken" and "tokens" pass unchanged. A quoted value is redacted whole. Non-breaking spaces
    // are accepted around "=". The Windows home pattern ignores case, while "/users/" does not
    // match the Unix home rule.
    const Case cases[] = {
        {"cookie value " + cookie + " end", "cookie value [redacted roblox cookie] end"},
        {"Cookie: .ROBLOSECURITY=abc123; other=1", "Cookie: [redacted]; other=1"},
        {".roblosecurity : abc def", ".ROBLOSECURITY=[redacted] def"},
        {"roblox-player:1+launchmode:play+gameinfo:SECRET-TICKET+launchtime:1",
         "roblox-player:1+launchmode:play+gameinfo:[redacted]+launchtime:1"},
        {"GAMEINFO:abc&x=1", "gameinfo:[redacted]&x=1"},
        {"token MTIzNDU2Nzg5MDEyMzQ1Njc4OTAx.GhIjKl.abcdefghijklmnopqrstuvwxyz0123456 ok",
         "token [redacted discord token] ok"},
        {"Authorization: Bearer abc.def-ghi==", "Authorization: [redacted] [redacted]"},
        {"use bearer XYZ", "use Bearer [redacted]"},
        {"password=hunter2, user=x", "password=[redacted], user=x"},
        {"Password : \"two words\" rest", "Password : [redacted] rest"},
        {"api-key=K1&next=2", "api-key=[redacted]&next=2"},
        {"mytoken=abc tokens=def", "mytoken=abc tokens=def"},
        {"password\u00A0=\u00A0x", "password\u00A0=\u00A0[redacted]"},
        {"C:\\Users\\John Smith\\AppData\\Local\\Roblox", "%USERPROFILE%\\AppData\\Local\\Roblox"},
        {"c://users//jane/Documents", "%USERPROFILE%/Documents"},
        {"failed at C:\\Users\\bob: access denied", "failed at %USERPROFILE%"},
        {"/home/alice/.local/share/x", "~/.local/share/x"},
        {"/Users/bob/Library", "~/Library"},
        {"/users/bob/Library", "/users/bob/Library"},
        {"Zoë's game: no secrets here ✓", "Zoë's game: no secrets here ✓"},
        {"", ""},
    };
    // The input is streamed with the failure, so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(Redact, RulesCompileOnceAndInOrder) {
    auto rules = build_redaction_rules();
    // The first and last positions in the fixed order are pinned by their replacement text.
    ASSERT_EQ(rules.size(), 8u);
    EXPECT_EQ(rules[0].replacement, "[redacted roblox cookie]");
    EXPECT_EQ(rules[7].replacement, "~");
}

TEST(Redact, PathTextReplacesInvalidBytes) {
    // The invalid byte inside the home user name is swallowed along with the name. Elsewhere in a
    // path it becomes U+FFFD.
    std::filesystem::path p(std::string("/home/al\xFFice/x"));
    EXPECT_EQ(redact_path_text(p), "~/x");
    EXPECT_EQ(redact_path_text(std::filesystem::path(std::string("/opt/\xFF"))), "/opt/\uFFFD");
}

}  // namespace
}  // namespace corvyn::core
