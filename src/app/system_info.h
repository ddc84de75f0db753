#pragma once

// The machine facts gathered once at start and shown by the front-end and the diagnostics.
// Every fact has a fallback, so gathering never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_facts.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::app {

using GpuInfo = platform::GpuInfo;

struct SystemInfo {
    std::string platform;
    std::string os;
    std::string cpu;
    std::uint64_t logical_processors = 1;
    std::uint64_t memory_total = 0;
    std::vector<GpuInfo> gpus;
    std::optional<std::uint32_t> display_hz;

    bool operator==(const SystemInfo&) const = default;
};

// The facts as the system reads them, with the fallbacks: "Unknown processor", 1 logical
// processor, 0 bytes of memory, no adapters, no refresh rate. Where the system tells no refresh
// rate here (Linux), the setup step takes it from the main window's monitor.
SystemInfo gather_system_info();

// Applies the fallbacks and the adapter rules to what the system read: a repeated adapter
// (same name and dedicated memory) is listed once; a refresh rate below 2 counts as none.
SystemInfo system_info_from(std::string_view platform, std::string os,
                            std::optional<std::string> cpu, std::uint64_t logical_processors,
                            std::optional<std::uint64_t> memory_total, std::vector<GpuInfo> gpus,
                            std::optional<std::uint32_t> display_hz);

// A refresh rate as the facts keep it: below 2 counts as none.
std::optional<std::uint32_t> display_hz_from(std::optional<std::uint32_t> reported);

// {"platform","os","cpu","logicalProcessors","memoryTotal","gpus","displayHz"}, every key
// always written; gpus as {"name","dedicatedMemory","vendorId"}; displayHz null when absent.
void write_system_info(json::Writer& writer, const SystemInfo& info);
// The compact JSON text.
std::string serialize_system_info(const SystemInfo& info);

}  // namespace corvyn::app
