/*
 * Serves fake versions of the web endpoints a build download uses, on a FakeWebServer. These are a
 * commit list, a version file per commit, the current client version, a manifest per build and the
 * package zips themselves. Tests set the state with add_build, set_commits, set_commit_list_status
 * and set_current, and every handler reads that state under mutex_. Packages are real zip archives
 * written with libzip in a temporary folder and returned as bytes. Each package can answer with an
 * error status, or break off or stall a set number of requests before it is served whole.
 */
#include "support/fake_build_web.h"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

#include "support/pe_fixture.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/hashing.h"
#include "util/json_writer.h"

namespace corvyn::testing {

// zip_source_buffer is given freep 0, so libzip reads the entries' own bytes when zip_close writes
// the archive. The entries must therefore stay unchanged until then.
std::string build_zip(const std::vector<ZipEntry>& entries) {
    TempDir dir;
    const auto path = dir / "package.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry instead of failing.
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error("zip_file_add failed: " + entry.name + ": " + zip_strerror(archive));
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        // Puts the Unix symlink mode into the upper 16 bits of the external attributes, where Unix
        // zip tools keep a file's mode.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
    return read_text(path);
}

std::string player_exe(const std::u16string& version) {
    return build_pe({simple_version_resource(version), true});
}

// Two packages, each with status 200 and no planned failures. The first holds a player executable
// with a version resource, a settings file, a 20000-byte DLL and a stored text file. The second
// holds a fonts folder entry and a font.
FakeBuild FakeBuildWeb::typical_build(const std::string& hash, const std::u16string& version) {
    FakeBuild build;
    build.hash = hash;
    build.packages.push_back({"RobloxApp.zip",
                              build_zip({{"RobloxPlayerBeta.exe", player_exe(version), true},
                                         {"AppSettings.xml", "<Settings>theirs</Settings>", false},
                                         {"RobloxPlayerBeta.dll", std::string(20000, 'd'), true},
                                         {"readme.txt", "stored as is", false}}),
                              {}, 200, 0, 0, {}});
    build.packages.push_back({"content-fonts.zip",
                              build_zip({{"fonts/", "", false}, {"fonts/Arial.ttf", std::string(3000, 'f'), true}}),
                              {}, 200, 0, 0, {}});
    return build;
}

// A "v0" line, then four CRLF-ended lines per package: the name, the MD5 of its bytes (or
// listed_checksum when that is set), its size, and twice its size. Example: a 1000-byte package
// lists 1000, then 2000.
std::string FakeBuildWeb::manifest_of(const FakeBuild& build) {
    std::string text = "v0\r\n";
    for (const auto& p : build.packages) {
        text += p.name + "\r\n";
        text += (p.listed_checksum.empty() ? util::md5_hex(p.bytes) : p.listed_checksum) + "\r\n";
        text += std::to_string(p.bytes.size()) + "\r\n";
        text += std::to_string(p.bytes.size() * 2) + "\r\n";
    }
    return text;
}

FakeBuildWeb::FakeBuildWeb(FakeWebServer& server) : server_(server) {
    auto& http = server.http();
    http.Get(R"(.*/repos/.+/commits)", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Any status other than 200 is returned as is, with a rate-limit message as the body.
        if (commit_status_ != 200) {
            res.status = commit_status_;
            res.set_content("{\"message\":\"API rate limit exceeded\"}", "application/json");
            return;
        }
        json::Writer w;
        w.begin_array();
        for (const auto& c : commits_) {
            w.begin_object();
            w.key("sha").string(c.sha);
            w.key("commit").begin_object();
            w.key("author").begin_object().key("name").string("tracker").key("date").string(c.date).end_object();
            w.key("message").string(c.message);
            w.end_object();
            w.end_object();
        }
        w.end_array();
        res.set_content(w.take(), "application/json");
    });
    // Answers only for a commit whose sha matches and which has a file_version. Every other
    // request gets 404.
    http.Get(R"(.*/([0-9A-Za-z]+)/WindowsPlayer\.json)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        for (const auto& c : commits_) {
            if (c.sha != req.matches[1].str() || !c.file_version) continue;
            json::Writer w;
            w.begin_object().key("version").string(*c.file_version).key("clientVersionUpload").string(c.file_hash).end_object();
            res.set_content(w.take(), "text/plain; charset=utf-8");
            return;
        }
        res.status = 404;
    });
    http.Get(R"(.*/v2/client-version/WindowsPlayer)", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Answers 503 until set_current supplies a version.
        if (!current_version_) {
            res.status = 503;
            return;
        }
        json::Writer w;
        w.begin_object().key("version").string(*current_version_).key("clientVersionUpload").string(current_hash_).end_object();
        res.set_content(w.take(), "application/json");
    });
    // Registered before the general package route, whose pattern would also match a manifest name.
    // httplib uses the first route that matches.
    http.Get(R"(.*/(version-[0-9a-f]{16})-rbxPkgManifest\.txt)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        auto it = builds_.find(req.matches[1].str());
        if (it == builds_.end()) {
            res.status = 404;
            return;
        }
        if (it->second.manifest_status != 200) {
            res.status = it->second.manifest_status;
            return;
        }
        res.set_content(manifest_of(it->second), "text/plain");
    });
    http.Get(R"(.*/(version-[0-9a-f]{16})-([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        auto it = builds_.find(req.matches[1].str());
        if (it == builds_.end()) {
            res.status = 404;
            return;
        }
        for (const auto& p : it->second.packages) {
            if (p.name != req.matches[2].str()) continue;
            // Counts every request for this build and package, failed ones included. `seen` is the
            // count before this request, starting at 0.
            int seen = requests_per_package_[it->first + p.name]++;
            if (p.status != 200) {
                res.status = p.status;
                return;
            }
            BodyPlan plan = p.plan;
            // The first break_offs requests break off and the next stalls requests are held, each
            // plan built with half the package's size. Later requests use the package's own plan.
            // Example: with break_offs 1 and stalls 2, request 0 breaks off, requests 1 and 2 are
            // held, and request 3 onward uses p.plan.
            if (seen < p.break_offs) plan = {BodyPlan::Kind::BreakOff, p.bytes.size() / 2, nullptr, 1, {}};
            else if (seen < p.break_offs + p.stalls)
                plan = {BodyPlan::Kind::Hold, p.bytes.size() / 2, std::make_shared<Gate>(), 1, {}};
            // The bytes are copied and the lock released before serving, so a held response
            // doesn't block the other handlers or the setters.
            std::string bytes = p.bytes;
            lock.unlock();
            server_.serve(res, std::move(bytes), "application/zip", plan);
            return;
        }
        res.status = 404;
    });
}

void FakeBuildWeb::add_build(FakeBuild build) {
    std::lock_guard lock(mutex_);
    // The hash is copied first because `build` is moved into the map. A build with the same hash
    // replaces the earlier one.
    std::string hash = build.hash;
    builds_[hash] = std::move(build);
}

void FakeBuildWeb::set_commits(std::vector<FakeCommit> commits) {
    std::lock_guard lock(mutex_);
    commits_ = std::move(commits);
}

void FakeBuildWeb::set_commit_list_status(int status) {
    std::lock_guard lock(mutex_);
    commit_status_ = status;
}

void FakeBuildWeb::set_current(std::optional<std::string> version, std::string hash) {
    std::lock_guard lock(mutex_);
    // A version of nullopt makes the current-version route answer 503.
    current_version_ = std::move(version);
    current_hash_ = std::move(hash);
}

}  // namespace corvyn::testing
