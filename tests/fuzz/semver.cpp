// Release versions from the update feed, and their order. The input is two versions cut at a
// line feed.

#include "fuzz_input.h"
#include "util/semver.h"

using namespace corvyn;

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [first, second] = fuzz::cut(fuzz::as_text(data, size), '\n');
    auto a = util::parse_semver(first);
    auto b = util::parse_semver(second);
    if (a) fuzz::check(util::compare_semver(*a, *a) == 0, "a version equals itself");
    if (a && b)
        fuzz::check(sign(util::compare_semver(*a, *b)) == -sign(util::compare_semver(*b, *a)),
                    "the order is antisymmetric");
    return 0;
}
