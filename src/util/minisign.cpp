/*
 * Reads minisign key and signature texts into fixed-size fields and checks files against them with
 * libsodium. The parse functions split the text into lines, decode the Base64 lines and copy bytes
 * out at fixed offsets. The resulting key and signature go to MinisignVerifier. A caller creates a
 * verifier, feeds the file through update in any number of pieces, then calls finish. finish
 * compares the key ids, checks the file signature over a BLAKE2b digest or the raw bytes, and then
 * checks the global signature over the signature and its trusted comment.
 */
#include "util/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace corvyn::util {

namespace {

// sodium_init runs once, in the static's initialiser. It returns 1 when libsodium is already
// initialised, so any non-negative result counts as ready.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits on '\n' and drops one '\r' at each line end. A final newline adds no empty line, but
// "a\n\n" gives "a" and "", and the callers trim that empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
    // Three bytes per four characters, plus 3, bounds the decoded size: 8 characters get a 9-byte
    // buffer for at most 6 bytes. The end check refuses any unread text, such as a trailing
    // newline, since no characters are set to be skipped.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return tl::unexpected(std::string("not valid Base64"));
    out.resize(length);
    return out;
}

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return tl::unexpected(std::string("the minisign public key is not two lines with a comment first"));
    auto bytes = decode_base64(lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519 public
    // key, copied below from offsets 2 and 10.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
        return tl::unexpected(std::string("the minisign public key line is malformed"));
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
    return key;
}

tl::expected<MinisignKey, std::string> parse_minisign_key_base64(std::string_view base64) {
    // An empty setting is refused before decoding, so its message can say that no key is set.
    if (base64.empty()) return tl::unexpected(std::string("no minisign public key is set, so no signature can be trusted"));
    auto text = decode_base64(base64);
    if (!text) return tl::unexpected(std::string("the minisign public key is not valid Base64"));
    return parse_minisign_key(*text);
}

tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature; only the first is free text.
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return tl::unexpected(std::string("the minisign signature file is malformed"));
    auto sig = decode_base64(lines[1]);
    // The 74 bytes are a 2-byte algorithm tag, the 8-byte key id and the 64-byte signature, copied
    // below from offsets 2 and 10.
    if (!sig || sig->size() != 74) return tl::unexpected(std::string("the minisign signature line is malformed"));
    MinisignSignature out;
    std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm == "ED")
        out.prehashed = true;
    else if (algorithm == "Ed")
        out.prehashed = false;
    else
        return tl::unexpected(std::string("the signature uses an unknown minisign algorithm"));
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Keeps everything after the prefix exactly, since these bytes are part of what the global
    // signature covers.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return tl::unexpected(std::string("the minisign global signature is malformed"));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

// Holds the hash state for prehashed signatures and the collected bytes for legacy ones; only the
// one matching the signature kind is used.
struct MinisignVerifier::State {
    crypto_generichash_blake2b_state hash;
    std::string bytes;  // legacy signatures only
};

MinisignVerifier::MinisignVerifier(const MinisignKey& key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)), state_(std::make_unique<State>()) {
    sodium_ready();
    // The digest length is the 64-byte BLAKE2b maximum, the same size as the buffer finish reads
    // it into.
    if (signature_.prehashed) crypto_generichash_blake2b_init(&state_->hash, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::update(std::string_view bytes) {
    if (signature_.prehashed)
        crypto_generichash_blake2b_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size());
    else
        state_->bytes.append(bytes);
}

tl::expected<void, std::string> MinisignVerifier::finish() {
    if (!sodium_ready()) return tl::unexpected(std::string("the signature check couldn't start (libsodium)"));
    // Key ids are compared first, so a signature from another key is refused with its own message
    // before any signature check runs.
    if (signature_.key_id != key_.key_id)
        return tl::unexpected(std::string("the signature was made with another minisign key"));
    int verified = -1;
    if (signature_.prehashed) {
        unsigned char digest[crypto_generichash_blake2b_BYTES_MAX];
        crypto_generichash_blake2b_final(&state_->hash, digest, sizeof digest);
        verified = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest,
                                               key_.public_key.data());
    } else {
        verified = crypto_sign_verify_detached(signature_.signature.data(),
                                               reinterpret_cast<const unsigned char*>(state_->bytes.data()),
                                               state_->bytes.size(), key_.public_key.data());
        // The legacy copy of the file is released once it has been checked.
        state_->bytes.clear();
    }
    if (verified != 0) return tl::unexpected(std::string("the file's signature doesn't match the minisign key"));
    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // which binds that comment to this signature.
    std::string global(reinterpret_cast<const char*>(signature_.signature.data()), signature_.signature.size());
    global += signature_.trusted_comment;
    if (crypto_sign_verify_detached(signature_.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key_.public_key.data()) != 0)
        return tl::unexpected(std::string("the trusted comment's signature doesn't match the minisign key"));
    return {};
}

tl::expected<void, std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                                                std::string_view bytes) {
    // Feeds all the bytes in one update, so a legacy signature copies them into the verifier once.
    MinisignVerifier verifier(key, signature);
    verifier.update(bytes);
    return verifier.finish();
}

}  // namespace corvyn::util
