#pragma once

// Semantic versions (major.minor.patch with an optional pre-release and build) and their order:
// 0.4.0-beta.1 < 0.4.0 < 0.10.0. Build metadata is kept out of the order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::util {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;  // the dot-separated identifiers after '-'
};

// Reads "1.2.3", "1.2.3-beta.1", "1.2.3+build.5"; a leading "v" is not accepted.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as a is lower than, equal to or higher than b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace corvyn::util
