// The version resource of the player's executable.

#include "fuzz_input.h"
#include "platform/pe_version.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)platform::read_version_info(std::span<const uint8_t>(data, size));
    return 0;
}
