/*
 * Runs the minisign command-line program through std::system to make a key pair in a temporary
 * folder and to sign payloads with it, then reads the resulting files back as text. base64_of
 * encodes with libsodium.
 */
#include "support/minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>

namespace corvyn::testing {

namespace {

// Built by appending: GCC 12 at -O3 takes "'" + string for an overflowing copy and stops the build.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    out += path.string();
    out += '\'';
    return out;
}

}  // namespace

std::string base64_of(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the NUL: 3 bytes give 4 characters plus the NUL, so a length of 5
    // shrinks to 4.
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

MinisignTool::MinisignTool() {
    // -G makes the pair and -W skips the password. Reading stdin from /dev/null keeps minisign
    // from waiting for input.
    const std::string command = "minisign -G -W -q -p " + quoted(dir_ / "key.pub") + " -s " +
                                quoted(dir_ / "key.sec") + " </dev/null >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0 && std::filesystem::exists(dir_ / "key.pub");
    if (!ok_) ADD_FAILURE() << "the minisign program is missing or failed (scripts/setup installs it)";
}

std::string MinisignTool::public_key_text() const { return read_text(dir_ / "key.pub"); }

std::string MinisignTool::sign(std::string_view bytes, std::string_view trusted_comment, bool legacy) const {
    const auto file = dir_.write("payload", bytes);
    // Removing the old signature first means only this run's output can be read back.
    std::filesystem::remove(dir_ / "payload.minisig");
    // -x names the signature file and -t sets the trusted comment.
    const std::string command = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_ / "key.sec") +
                                " -m " + quoted(file) + " -x " + quoted(dir_ / "payload.minisig") + " -t '" +
                                std::string(trusted_comment) + "' </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "minisign couldn't sign";
        return {};
    }
    return read_text(dir_ / "payload.minisig");
}

std::string package_comment(std::string_view version) {
    // For version v the text is "corvyn v linux-x86_64".
    return "corvyn " + std::string(version) + " linux-x86_64";
}

}  // namespace corvyn::testing
