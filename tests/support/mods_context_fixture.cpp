/*
 * Creates the config and cache folders a ModsContext refers to and adds fake Roblox version
 * folders under <dir>/local. Install detection runs again only when redetect is called.
 */
#include "support/mods_context_fixture.h"

#include "mods/mods_config.h"

namespace corvyn::testing {

ModsContextFixture::ModsContextFixture() {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "cache");
    mods.paths = mods::mods_paths(dir / "config", dir / "cache");
    roots.local_app_data = dir / "local";
}

std::filesystem::path ModsContextFixture::add_roblox_version(std::string_view hash) const {
    const auto folder = roots.local_app_data / "Roblox" / "Versions" / hash;
    write_text(folder / "RobloxPlayerBeta.exe", "");
    return folder;
}

void ModsContextFixture::redetect() {
    // Detection uses the install folder currently stored in the settings.
    detection.set(roblox::detect_roblox_installs(roots, settings.snapshot().roblox.install_dir));
}

}  // namespace corvyn::testing
