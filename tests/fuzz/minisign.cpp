// The update's minisign public key and signature file, and the check of a file against them.
// The input is a key text, a NUL, a signature text, a NUL and the signed bytes.

#include "fuzz_input.h"
#include "util/minisign.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [key_text, rest] = fuzz::cut(fuzz::as_text(data, size), '\0');
    const auto [signature_text, file] = fuzz::cut(rest, '\0');
    (void)util::parse_minisign_key_base64(key_text);
    (void)util::decode_base64(signature_text);
    auto key = util::parse_minisign_key(key_text);
    auto signature = util::parse_minisign_signature(signature_text);
    if (key && signature) {
        (void)util::minisign_verify(*key, *signature, file);
        util::MinisignVerifier pieces(*key, *signature);
        pieces.update(file.substr(0, file.size() / 2));
        pieces.update(file.substr(file.size() / 2));
        (void)pieces.finish();
    }
    return 0;
}
