/*
 * Verifies the minisign helpers against keys and signatures made by MinisignTool, for both
 * prehashed and legacy signatures. The check helper runs key parsing, signature parsing and
 * minisign_verify in turn and returns the first error text. Tests split a signature file into its
 * four lines, change one line or one byte of the package, and expect verification to fail, while
 * the unchanged set must still pass. Malformed keys and signatures must already be refused when
 * they are parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/minisign_tool.h"
#include "util/minisign.h"

namespace corvyn::util {
namespace {

using testing::MinisignTool;

constexpr std::string_view kPackage = "the new program's bytes\n\x01\x02\x03";

// A signature file's four lines, so a test can change one.
struct SignatureLines {
    std::string untrusted, signature, trusted, global;
    std::string text() const { return untrusted + "\n" + signature + "\n" + trusted + "\n" + global + "\n"; }
};

SignatureLines split(const std::string& text) {
    SignatureLines l;
    // Finds the four line breaks; when the last one is missing, the global line runs to the end of
    // the text.
    size_t a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1), d = text.find('\n', c + 1);
    l.untrusted = text.substr(0, a);
    l.signature = text.substr(a + 1, b - a - 1);
    l.trusted = text.substr(b + 1, c - b - 1);
    l.global = text.substr(c + 1, d == std::string::npos ? std::string::npos : d - c - 1);
    return l;
}

// Flips one bit of the decoded bytes at `index` and encodes again.
std::string flip_base64(const std::string& base64, size_t index) {
    // Decoding must succeed, and index must fall inside the decoded bytes.
    auto bytes = decode_base64(base64);
    EXPECT_TRUE(bytes);
    std::string b = bytes.value_or("");
    // XOR with 1 changes only the lowest bit, so the length stays the same.
    b[index] = static_cast<char>(b[index] ^ 0x01);
    return testing::base64_of(b);
}

tl::expected<void, std::string> check(const std::string& key_text, const std::string& signature_text,
                                      std::string_view bytes) {
    auto key = parse_minisign_key(key_text);
    if (!key) return tl::unexpected(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return tl::unexpected(signature.error());
    return minisign_verify(*key, *signature, bytes);
}

TEST(Minisign, KeysAndSignaturesOfTheMinisignToolVerify) {
    MinisignTool tool;
    ASSERT_TRUE(tool.ok());
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature = tool.sign(kPackage, "corvyn 0.4.0 linux-x86_64", legacy);
        auto parsed = parse_minisign_signature(signature);
        ASSERT_TRUE(parsed) << parsed.error();
        // For every signature the tool makes, prehashed is the opposite of legacy.
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "corvyn 0.4.0 linux-x86_64");
        EXPECT_TRUE(check(tool.public_key_text(), signature, kPackage));
        // The key as the program carries it, and the file fed in pieces.
        auto key = parse_minisign_key_base64(tool.public_key_base64());
        ASSERT_TRUE(key) << key.error();
        // Feeding the package in two pieces, split after byte 5, must give the same result as
        // checking the whole buffer.
        MinisignVerifier verifier(*key, *parsed);
        verifier.update(kPackage.substr(0, 5));
        verifier.update(kPackage.substr(5));
        EXPECT_TRUE(verifier.finish());
    }
}

TEST(Minisign, AnyChangedPartFails) {
    MinisignTool tool;
    ASSERT_TRUE(tool.ok());
    for (bool legacy : {false, true}) {
        const SignatureLines good = split(tool.sign(kPackage, "corvyn 0.4.0 linux-x86_64", legacy));
        std::string flipped_package(kPackage);
        flipped_package[3] = static_cast<char>(flipped_package[3] ^ 0x20);

        struct Case {
            std::string name;
            SignatureLines lines;
            std::string package;
        };
        std::vector<Case> cases;
        cases.push_back({"a flipped byte in the package", good, flipped_package});
        SignatureLines s = good;
        // Minisign signature bytes hold a 2-byte algorithm tag, an 8-byte key id and then the
        // signature itself, so index 40 lands in the signature and index 4 in the key id.
        s.signature = flip_base64(good.signature, 40);
        cases.push_back({"a flipped byte in the signature", s, std::string(kPackage)});
        s = good;
        s.signature = flip_base64(good.signature, 4);
        cases.push_back({"another key id", s, std::string(kPackage)});
        s = good;
        // The global signature covers the trusted comment, so a changed version string must fail
        // even though the main signature is untouched.
        s.trusted = "trusted comment: corvyn 0.5.0 linux-x86_64";
        cases.push_back({"an edited trusted comment", s, std::string(kPackage)});
        s = good;
        s.global = flip_base64(good.global, 10);
        cases.push_back({"a flipped byte in the global signature", s, std::string(kPackage)});

        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (legacy ? " (legacy)" : ""));
            auto result = check(tool.public_key_text(), c.lines.text(), c.package);
            ASSERT_FALSE(result);
            // The error only has to mention the signature or minisign; its exact text is not
            // fixed.
            EXPECT_TRUE(result.error().find("signature") != std::string::npos ||
                        result.error().find("minisign") != std::string::npos)
                << result.error();
        }
        // The unchanged lines still verify, so each failure above comes from its single change.
        EXPECT_TRUE(check(tool.public_key_text(), good.text(), kPackage));
    }
}

TEST(Minisign, ASignatureByAnotherKeyFails) {
    MinisignTool tool, other;
    ASSERT_TRUE(tool.ok() && other.ok());
    // other signs with a different key, and the error must name the minisign key.
    auto result = check(tool.public_key_text(), other.sign(kPackage, "corvyn 0.4.0 linux-x86_64"), kPackage);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("minisign key"), std::string::npos) << result.error();
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
    MinisignTool tool;
    ASSERT_TRUE(tool.ok());
    const std::string key = tool.public_key_text();
    // The base64 key line is the 56 characters after the comment line.
    const std::string key_line = key.substr(key.find('\n') + 1, 56);
    // Refused forms: empty text, a comment with no key, a key line cut to 40 characters, a key
    // line whose first decoded byte is changed, a line that lacks the untrusted comment prefix,
    // and a key line with no comment at all.
    for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"),
                                   "untrusted comment: x\n" + key_line.substr(0, 40) + "\n",
                                   "untrusted comment: x\n" + flip_base64(key_line, 0) + "\n",
                                   "no comment\n" + key_line + "\n", key_line + "\n"}) {
        SCOPED_TRACE(bad);
        auto parsed = parse_minisign_key(bad);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find("minisign"), std::string::npos);
    }
    EXPECT_TRUE(parse_minisign_key(key));
    // The bare base64 form refuses both empty and non-base64 input.
    EXPECT_FALSE(parse_minisign_key_base64(""));
    EXPECT_FALSE(parse_minisign_key_base64("not base64!"));
    // Signature lines far too short to hold a signature are refused, as is empty text.
    EXPECT_FALSE(parse_minisign_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"));
    EXPECT_FALSE(parse_minisign_signature(""));
}

}  // namespace
}  // namespace corvyn::util
