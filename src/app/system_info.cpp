/*
 * Turns raw platform readings into a SystemInfo with fallbacks and writes it as JSON.
 * gather_system_info reads each fact from the platform module and passes them to system_info_from.
 * That function fills the gaps, drops repeated adapters and filters the refresh rate through
 * display_hz_from. write_system_info then emits the result with fixed keys, and
 * serialize_system_info wraps that in a compact writer.
 */
#include "app/system_info.h"

#include <algorithm>

#include "util/json_writer.h"

namespace corvyn::app {

SystemInfo system_info_from(std::string_view platform, std::string os,
                            std::optional<std::string> cpu, std::uint64_t logical_processors,
                            std::optional<std::uint64_t> memory_total, std::vector<GpuInfo> gpus,
                            std::optional<std::uint32_t> display_hz) {
    SystemInfo info;
    info.platform = std::string(platform);
    info.os = std::move(os);
    info.cpu = cpu ? std::move(*cpu) : "Unknown processor";
    // A reported count of 0 becomes 1.
    info.logical_processors = std::max<std::uint64_t>(logical_processors, 1);
    info.memory_total = memory_total.value_or(0);
    for (auto& gpu : gpus) {
        // Only name and dedicated memory are compared. Of two "X" entries with 8 GiB, only the
        // first is kept even if their vendor ids differ, while "X" with 8 GiB and "X" with 4 GiB
        // are both listed.
        bool repeated = std::any_of(info.gpus.begin(), info.gpus.end(), [&](const GpuInfo& seen) {
            return seen.name == gpu.name && seen.dedicated_memory == gpu.dedicated_memory;
        });
        if (!repeated) info.gpus.push_back(std::move(gpu));
    }
    info.display_hz = display_hz_from(display_hz);
    return info;
}

std::optional<std::uint32_t> display_hz_from(std::optional<std::uint32_t> reported) {
    // A reading of 0 or 1 becomes none; 60 stays 60.
    if (reported && *reported >= 2) return reported;
    return std::nullopt;
}

SystemInfo gather_system_info() {
    return system_info_from(platform::platform_name(), platform::os_description(),
                            platform::processor_name(), platform::logical_processor_count(),
                            platform::physical_memory(), platform::graphics_adapters(),
                            platform::display_refresh_hz());
}

void write_system_info(json::Writer& writer, const SystemInfo& info) {
    writer.begin_object();
    writer.key("platform").string(info.platform);
    writer.key("os").string(info.os);
    writer.key("cpu").string(info.cpu);
    writer.key("logicalProcessors").unsigned_integer(info.logical_processors);
    writer.key("memoryTotal").unsigned_integer(info.memory_total);
    writer.key("gpus").begin_array();
    for (const GpuInfo& gpu : info.gpus) {
        writer.begin_object();
        writer.key("name").string(gpu.name);
        writer.key("dedicatedMemory").unsigned_integer(gpu.dedicated_memory);
        writer.key("vendorId").unsigned_integer(gpu.vendor_id);
        writer.end_object();
    }
    writer.end_array();
    // The key is always written, with null when no rate is known.
    writer.key("displayHz");
    if (info.display_hz)
        writer.unsigned_integer(*info.display_hz);
    else
        writer.null();
    writer.end_object();
}

std::string serialize_system_info(const SystemInfo& info) {
    json::Writer writer(json::Writer::Style::Compact);
    write_system_info(writer, info);
    return writer.take();
}

}  // namespace corvyn::app
