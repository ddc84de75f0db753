#pragma once

// The Linux sources of the machine facts, as functions of their texts and folders so tests can
// hand them fixtures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_facts.h"

namespace corvyn::platform {

// The name in an os-release file: PRETTY_NAME, else NAME with VERSION; quotes and escapes
// undone.
std::optional<std::string> os_release_name(std::string_view os_release);
// The operating system's text: the name ("Linux" when unknown) and " (kernel {release})" when
// the kernel release is known.
std::string os_text(std::optional<std::string> name, std::optional<std::string> kernel_release);
// The first "model name" of /proc/cpuinfo, trimmed.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);
// MemTotal of /proc/meminfo in bytes.
std::optional<std::uint64_t> meminfo_total(std::string_view meminfo);
// The PCI graphics cards under a /sys/class/drm folder ("cardN" entries), in card order.
std::vector<GpuInfo> drm_graphics_adapters(const std::filesystem::path& drm_root);

}  // namespace corvyn::platform
