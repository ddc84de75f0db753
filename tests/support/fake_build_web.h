#pragma once

// Roblox's side of the build installs and the older-builds list on a FakeWebServer: the version
// record's commit list and per-commit WindowsPlayer.json, Roblox's current client version, each
// build's package manifest (HEAD and GET) and packages. Routes match the path's tail, so they
// answer both direct addresses and the testhost's rerouted ones (real host first in the path).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_web_server.h"

namespace corvyn::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool symlink = false;  // marked as a Unix symbolic link in its attributes
};
// A ZIP archive of the entries, in order.
std::string build_zip(const std::vector<ZipEntry>& entries);

// RobloxPlayerBeta.exe with the given file version ("0.650.1.6500").
std::string player_exe(const std::u16string& version);

struct FakePackage {
    std::string name;
    std::string bytes;
    // The checksum the manifest lists; the bytes' MD5 when empty.
    std::string listed_checksum;
    int status = 200;      // any other status answers every request with it
    int break_offs = 0;    // the first this many requests break off halfway
    int stalls = 0;        // the next this many send half, then nothing until the server stops
    BodyPlan plan;         // how the body goes out otherwise
};

struct FakeBuild {
    std::string hash;
    std::vector<FakePackage> packages;
    int manifest_status = 200;
};

struct FakeCommit {
    std::string sha;
    std::string message;
    std::string date = "2024-05-01T10:00:00Z";
    // What WindowsPlayer.json at this commit says; a 404 when nothing.
    std::optional<std::string> file_version;
    std::string file_hash;
};

class FakeBuildWeb {
public:
    // Registers the routes; call before the server starts.
    explicit FakeBuildWeb(FakeWebServer& server);

    void add_build(FakeBuild build);
    void set_commits(std::vector<FakeCommit> commits);
    void set_commit_list_status(int status);
    // Roblox's current version; a 503 when nothing.
    void set_current(std::optional<std::string> version, std::string hash = {});

    // A build of `version` with RobloxApp.zip (the player, an AppSettings.xml of its own and a
    // deflated and a stored file) and content-fonts.zip.
    static FakeBuild typical_build(const std::string& hash, const std::u16string& version);
    // The manifest text of a build, as the fake serves it.
    static std::string manifest_of(const FakeBuild& build);

private:
    FakeWebServer& server_;
    mutable std::mutex mutex_;
    std::map<std::string, FakeBuild> builds_;
    std::map<std::string, int> requests_per_package_;
    std::vector<FakeCommit> commits_;
    int commit_status_ = 200;
    std::optional<std::string> current_version_;
    std::string current_hash_;
};

}  // namespace corvyn::testing
