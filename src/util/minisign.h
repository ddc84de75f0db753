#pragma once

// Checking a file against a minisign signature (Ed25519). A signature made with "ED" signs the
// file's BLAKE2b-512 digest, the legacy "Ed" signs the file's bytes; either way the key ids must
// match and the global signature over the signature and its trusted comment must hold. Every
// error text says "signature" or "minisign".

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvyn::util {

struct MinisignKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// A public key in minisign's two-line text form (a comment line, then the key line).
tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// The same text given as standard Base64 (how the program carries its key).
tl::expected<MinisignKey, std::string> parse_minisign_key_base64(std::string_view base64);
// A signature file's text (four lines).
tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Standard Base64 (padded) to bytes; none when it isn't Base64.
tl::expected<std::string, std::string> decode_base64(std::string_view text);

// Checks one file fed in pieces. A legacy signature keeps the bytes until finish(); the caller
// bounds how many it feeds.
class MinisignVerifier {
public:
    MinisignVerifier(const MinisignKey& key, MinisignSignature signature);
    ~MinisignVerifier();
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;

    void update(std::string_view bytes);
    // Whether the file, the key id and the trusted comment are all signed by the key.
    tl::expected<void, std::string> finish();

private:
    struct State;
    MinisignKey key_;
    MinisignSignature signature_;
    std::unique_ptr<State> state_;
};

// The whole check on bytes in memory.
tl::expected<void, std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                                                std::string_view bytes);

}  // namespace corvyn::util
