/*
 * Computes SHA-256 and MD5 digests of a byte string through OpenSSL's one-shot EVP_Digest and
 * renders them, or any raw bytes, as lower-case hexadecimal text. A digest that OpenSSL reports as
 * failed throws std::runtime_error instead of returning text.
 */
#include "util/hashing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace corvyn::util {

namespace {

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return to_hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so the byte 0xAF becomes "af".
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

}  // namespace corvyn::util
