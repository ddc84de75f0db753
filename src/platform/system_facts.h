#pragma once

// The machine facts the system can tell: operating system, processor, memory, graphics
// adapters and the display's refresh rate. Each reader gives none (or nothing) where the
// system has no value; the caller chooses the fallback.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::platform {

struct GpuInfo {
    std::string name;
    std::uint64_t dedicated_memory = 0;  // bytes
    std::uint32_t vendor_id = 0;         // PCI vendor id

    bool operator==(const GpuInfo&) const = default;
};

// "linux" here, "windows" on Windows.
std::string_view platform_name();
// The operating system's name and version, e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)";
// its parts fall back on their own ("Linux" when the name can't be read).
std::string os_description();
// The processor's name as the system states it (white space at both ends removed).
std::optional<std::string> processor_name();
// The number of logical processors; 0 when unknown.
std::uint64_t logical_processor_count();
// Physical memory in bytes.
std::optional<std::uint64_t> physical_memory();
// The hardware graphics adapters in the system's order; software ones are left out.
std::vector<GpuInfo> graphics_adapters();
// The current refresh rate of the display, when the system reports one.
std::optional<std::uint32_t> display_refresh_hz();

}  // namespace corvyn::platform
