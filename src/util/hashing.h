#pragma once

#include <string>
#include <string_view>

namespace corvyn::util {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);
// MD5 of the bytes as 32 lower-case hexadecimal characters.
std::string md5_hex(std::string_view bytes);
// Lower-case hexadecimal text of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace corvyn::util
