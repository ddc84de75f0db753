#pragma once

// A minisign key pair made by the `minisign` program for one test (never kept), and signatures it
// makes: the way release packages are signed.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace corvyn::testing {

// Standard padded Base64 of bytes.
std::string base64_of(std::string_view bytes);

class MinisignTool {
public:
    // Makes a key pair without a password in a folder of its own; fails the running test when
    // the program is missing (scripts/setup installs it).
    MinisignTool();

    // The public key file's two lines, and the same text in Base64 (how Corvyn carries its key).
    std::string public_key_text() const;
    std::string public_key_base64() const { return base64_of(public_key_text()); }

    // The signature file's text for `bytes` with this trusted comment; `legacy` signs the bytes
    // themselves ("Ed") instead of their BLAKE2b-512 digest ("ED").
    std::string sign(std::string_view bytes, std::string_view trusted_comment, bool legacy = false) const;
    // The same as Base64, as the feed carries it.
    std::string sign_base64(std::string_view bytes, std::string_view trusted_comment, bool legacy = false) const {
        return base64_of(sign(bytes, trusted_comment, legacy));
    }

    bool ok() const { return ok_; }

private:
    TempDir dir_;
    bool ok_ = false;
};

// The trusted comment of a Linux package of `version`.
std::string package_comment(std::string_view version);

}  // namespace corvyn::testing
