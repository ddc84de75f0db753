// Writes the files of a fake Roblox build as Roblox's setup CDN names them, for page tests whose
// web stand-in serves them: "<hash>-rbxPkgManifest.txt" and one "<hash>-<package>" per package.
// Usage: corvyn-fake-build-files <folder> <hash> <version>

#include <cstdio>
#include <string>

#include "support/fake_build_web.h"
#include "util/fs.h"

int main(int argc, char** argv) {
    using namespace corvyn;
    if (argc != 4) {
        std::fprintf(stderr, "usage: corvyn-fake-build-files <folder> <hash> <version>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string hash = argv[2];
    const std::string version = argv[3];
    auto build = testing::FakeBuildWeb::typical_build(hash, std::u16string(version.begin(), version.end()));
    auto write = [&](const std::string& name, const std::string& bytes) {
        auto written = util::write_file_atomic(folder / (hash + "-" + name), bytes);
        if (!written) std::fprintf(stderr, "couldn't write %s: %s\n", name.c_str(), written.error().text.c_str());
        return bool(written);
    };
    if (!write("rbxPkgManifest.txt", testing::FakeBuildWeb::manifest_of(build))) return 1;
    for (const auto& package : build.packages)
        if (!write(package.name, package.bytes)) return 1;
    return 0;
}
