#pragma once

// The two one-shot modes of the executable: "--import-font" and "--cleanup" (run at uninstall).
// Neither builds the application state, starts the shell or a thread; each resolves the folders,
// logs at level info, works on the calling thread and returns the process's exit code.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/processes.h"

namespace corvyn::app {

// What the modes take from the system, replaceable in tests.
struct ModeDeps {
    platform::EnvLookup env = platform::process_env();
    std::shared_ptr<platform::Processes> processes;           // default: the system's
    std::optional<std::filesystem::path> executable;          // default: the running program
};

inline constexpr std::string_view kFontImportUsage =
    "Usage: Corvyn --import-font <font file | Fishstrap | Bloxstrap>";

// 0 on success, 1 on any failure (printed on standard error and logged).
int run_font_import_mode(const std::optional<std::string>& source, const ModeDeps& deps = {});
// Always 0.
int run_cleanup_mode(const ModeDeps& deps = {});

}  // namespace corvyn::app
