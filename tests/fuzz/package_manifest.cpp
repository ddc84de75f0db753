// The package manifest Roblox publishes beside a build.

#include "fuzz_input.h"
#include "roblox/package_manifest.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto entries = roblox::parse_package_manifest(fuzz::as_text(data, size));
    if (!entries) return 0;
    for (const roblox::PackageEntry& entry : *entries) {
        fuzz::check(entry.checksum.size() == 32, "a checksum is 32 hex digits");
        (void)roblox::package_target_folder(entry.name);
    }
    return 0;
}
