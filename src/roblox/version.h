#pragma once

// A Roblox client version: four unsigned 32-bit numbers, written joined by "." (0.650.0.870),
// ordered part by part from the first.

#include <tl/expected.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvyn::roblox {

struct RobloxVersion {
    std::array<uint32_t, 4> parts{};

    auto operator<=>(const RobloxVersion&) const = default;
    bool operator==(const RobloxVersion&) const = default;
};

// "0.650.0.870"
std::string format_roblox_version(const RobloxVersion& version);

// Splits at every "." and ","; each trimmed piece is a decimal u32 (a leading "+" allowed), and
// there must be exactly four. Fails with "not a version: " and the input.
tl::expected<RobloxVersion, std::string> parse_roblox_version(std::string_view text);

}  // namespace corvyn::roblox
