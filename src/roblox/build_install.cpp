/*
 * Installs one Roblox build into the program's cache: it fetches the package manifest, downloads
 * each listed package with retries and an MD5 check, and unpacks each ZIP into a ".partial"
 * folder. It then writes AppSettings.xml, confirms the unpacked player reports the requested
 * version, renames the folder into place and runs the pin steps. install_build_thread drives the
 * whole sequence and reports through the shared BuildsSlot and event sink, which
 * report_download_progress also writes while bytes arrive. A shared atomic cancel flag and a stop
 * token are checked between pieces and entries, and each failure becomes a core::Problem. Every
 * path ends by storing either an idle or a failed state.
 */
#include "roblox/build_install.h"

#include <zip.h>
#include <zlib.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/logging.h"
#include "net/json_get.h"
#include "platform/files.h"
#include "roblox/builds.h"
#include "roblox/detect.h"
#include "core/event_sink.h"
#include "util/fs.h"
#include "util/hashing.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace fs = std::filesystem;

namespace {

// Shared logger for install messages, including retried downloads and the final outcome.
const core::Logger build_install_log{"corvyn::roblox::builds"};

// Each package is saved as its name plus this suffix inside the partial folder, and the file is
// removed once it has been unpacked.
constexpr std::string_view kDownloadSuffix = ".download";
// Counts every try, not only retries: a package gets the first try and then two more.
constexpr int kPackageAttempts = 3;
// Minimum gap between progress reports, so the page is not flooded with one update per network
// piece.
constexpr std::chrono::milliseconds kProgressEvery{120};
// Size of the reusable buffer that unpack_package reads each archive entry through.
constexpr size_t kCopyBuffer = 8192;

// A running MD5 over the pieces of a body.
class Md5 {
public:
    // If allocation or digest setup fails, the context is dropped; update then does nothing and
    // finish returns nullopt, so the failure surfaces only at the end.
    Md5() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) ctx_.reset();
    }
    bool ok() const { return ctx_ != nullptr; }
    // A failed update also drops the context, so a digest is never produced from partial data.
    void update(std::string_view piece) {
        if (ctx_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1) ctx_.reset();
    }
    std::optional<std::string> finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), out, &len) != 1) return std::nullopt;
        // The raw digest bytes are turned into hex text so they can be compared directly with the
        // manifest's checksum string.
        return util::to_hex(std::string_view(reinterpret_cast<const char*>(out), len));
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Writes all of `bytes`.
tl::expected<void, util::IoError> write_all(platform::File& file, std::string_view bytes, const fs::path& path) {
    if (auto fault = util::injected_fault(util::FileOp::Write, path)) return tl::unexpected(*fault);
    while (!bytes.empty()) {
        auto written = file.write_some(bytes);
        if (!written) return tl::unexpected(written.error());
        bytes.remove_prefix(*written);
    }
    return {};
}

// Creating the file truncates any leftover from an earlier attempt, so each retry starts from an
// empty file.
tl::expected<platform::File, util::IoError> create_download_file(const fs::path& path) {
    if (auto fault = util::injected_fault(util::FileOp::Open, path)) return tl::unexpected(*fault);
    return platform::create_or_truncate(path);
}

struct ZipCloser {
    // zip_discard closes an archive without writing anything back, which suits an archive that is
    // only read.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Turns a libzip error code, such as the one zip_open reports, into readable text; the error
// struct is set up and torn down around the lookup.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Splits on '/' and drops empty components, so leading, trailing or doubled slashes vanish.
// Example: "a//b/" gives start 0, end 1 and "a"; start 2 is an empty piece and is skipped; start
// 3, end 4 gives "b"; start 5 runs to the end with nothing to add, so the result is {"a","b"}. An
// empty input gives an empty vector.
std::vector<std::string> split_folder(std::string_view folder) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= folder.size() && !folder.empty()) {
        size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        if (end > start) out.emplace_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// The idle timeout is what ends a transfer that stalls, since the whole request has no overall
// time limit.
net::HttpClientConfig install_client_config() {
    net::HttpClientConfig config;
    config.user_agent = net::default_user_agent();
    config.connect_timeout = std::chrono::seconds(10);
    config.request_timeout = std::chrono::milliseconds(0);
    config.idle_timeout = std::chrono::seconds(30);
    return config;
}

// Every download problem carries a retry action, and the caller's text goes into the details.
core::Problem builds_download_problem(std::string_view details) {
    auto p = core::problem_new("builds.download", "Roblox's download didn't finish");
    p = core::problem_set_what(std::move(p), "Corvyn couldn't download this Roblox version.");
    p = core::problem_set_why(std::move(p), "The connection dropped, or Roblox's download server didn't answer.");
    p = core::problem_set_fix(std::move(p), "Check your connection and try again.");
    p = core::problem_set_details(std::move(p), details);
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

// Errors from the archive reader are reported as a failed download, so the user gets the same
// retry action.
core::Problem builds_unpack_download_problem(std::string_view reader_error) {
    return builds_download_problem(reader_error);
}

core::Problem builds_unknown_package_problem(std::string_view package) {
    auto p = core::problem_new("builds.unknown_package", "This Roblox version can't be installed");
    p = core::problem_set_what(std::move(p), "It contains a file Corvyn doesn't know where to put.");
    p = core::problem_set_why(std::move(p), "Roblox may have changed how it packages its files.");
    p = core::problem_set_fix(std::move(p), "Pick a different version.");
    return core::problem_set_details(std::move(p), package);
}

core::Problem builds_wrong_version_problem(const RobloxVersion& version) {
    auto p = core::problem_new("builds.wrong_version", "This Roblox version didn't check out");
    p = core::problem_set_what(std::move(p),
                               fmt::format("The downloaded files aren't Roblox {}.", format_roblox_version(version)));
    p = core::problem_set_why(std::move(p), "The list of older versions may be wrong about this one.");
    return core::problem_set_fix(std::move(p), "Pick a different version.");
}

// A name made only of slashes, or an empty name, is skipped as a bare folder entry. Backslashes
// become '/', and then a leading "//", any ':' or any NUL byte is refused. "." parts are dropped,
// and any ".." refuses the whole name. Example: "content\\fonts\\.\\a.ttf" gives Path
// {"content","fonts","a.ttf"}; "C:/x" and "a/../b" are refused; "./" leaves no components and is
// refused.
EntryPath entry_relative_path(std::string_view name) {
    if (name.find_first_not_of("/\\") == std::string_view::npos) return {EntryPath::Kind::Skip, {}};
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.starts_with("//") || text.find(':') != std::string::npos || text.find('\0') != std::string::npos)
        return {EntryPath::Kind::Refused, {}};
    EntryPath out{EntryPath::Kind::Path, {}};
    for (const auto& component : split_folder(text)) {
        if (component == ".") continue;
        if (component == "..") return {EntryPath::Kind::Refused, {}};
        out.components.push_back(component);
    }
    if (out.components.empty()) return {EntryPath::Kind::Refused, {}};
    return out;
}

StepResult unpack_package(const fs::path& download, const fs::path& root,
                          const std::vector<std::string>& package_folder, const CancelFlag& cancel) {
    // All file-system failures while unpacking share this message, and the underlying IoError
    // supplies the detail.
    const std::string unpack_text(kUnpackDownloadText);
    {
        // The file must open for reading before the archive reader sees it.
        if (auto fault = util::injected_fault(util::FileOp::Open, download))
            return tl::unexpected(core::io_problem(unpack_text, *fault));
        // The handle is closed at the closing brace, so this only turns a missing or unreadable
        // file into an I/O problem instead of an archive-reader error.
        auto opened = platform::open_for_reading(download);
        if (!opened) return tl::unexpected(core::io_problem(unpack_text, opened.error()));
    }
    int open_error = 0;
    // ZIP_CHECKCONS has libzip check the archive's consistency while opening, so a damaged
    // download fails here.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(download.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
    if (!archive) return tl::unexpected(builds_unpack_download_problem(zip_error_text(open_error)));
    // The package folder is created even when the archive has no entries.
    if (auto made = platform::create_folders_below(root, package_folder); !made)
        return tl::unexpected(core::io_problem(unpack_text, made.error()));

    std::vector<char> buffer(kCopyBuffer);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Cancellation is checked once per entry; entries already written stay in the partial
        // folder, which the caller removes.
        if (cancel && cancel->load()) return StepEnd::Cancelled;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Name, size and CRC must all be present, because the copy loop below checks the written
        // bytes against both the size and the CRC.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC))
            return tl::unexpected(builds_unpack_download_problem(zip_strerror(archive.get())));
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
        if (!entry) return tl::unexpected(builds_unpack_download_problem(zip_strerror(archive.get())));

        // Names that aren't UTF-8 come from code page 437; the reader converts them.
        std::string name = stat.name;
        auto relative = entry_relative_path(name);
        if (relative.kind == EntryPath::Kind::Skip) continue;
        if (relative.kind == EntryPath::Kind::Refused)
            return tl::unexpected(builds_download_problem("the download has an unsafe file path: " + name));

        // Example: package folder {"content","fonts"} and entry "x/a.ttf" give
        // {"content","fonts","x","a.ttf"}.
        std::vector<std::string> target = package_folder;
        target.insert(target.end(), relative.components.begin(), relative.components.end());
        // Folder entries are recognised by the trailing separator on the raw name, because
        // entry_relative_path has already removed it from the components.
        if (name.ends_with('/') || name.ends_with('\\')) {
            if (auto made = platform::create_folders_below(root, target); !made)
                return tl::unexpected(core::io_problem(unpack_text, made.error()));
            continue;
        }
        // This joined path is used only for fault injection and error reporting; the file itself
        // is created from the components below root.
        fs::path target_path = root;
        for (const auto& c : target) target_path /= c;
        if (auto fault = util::injected_fault(util::FileOp::Open, target_path))
            return tl::unexpected(core::io_problem(unpack_text, *fault));
        auto file = platform::create_file_below(root, target);
        if (!file) return tl::unexpected(core::io_problem(unpack_text, file.error()));
        uint64_t written = 0;
        // Seeds zlib's running CRC-32, which is updated with each chunk as it is copied.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (;;) {
            zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                return tl::unexpected(core::io_problem(
                    unpack_text, util::io_error_other(zip_file_strerror(entry.get()), util::IoKind::InvalidData)));
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
            // The size is checked before the chunk is written, so bytes beyond the declared size
            // never reach the disk.
            if (written > stat.size)
                return tl::unexpected(core::io_problem(
                    unpack_text, util::io_error_other("an entry holds more data than it declares",
                                                      util::IoKind::InvalidData)));
            if (auto w = write_all(*file, std::string_view(buffer.data(), static_cast<size_t>(n)), target_path); !w)
                return tl::unexpected(core::io_problem(unpack_text, w.error()));
        }
        // Together with the check inside the loop, this requires exactly the declared number of
        // bytes.
        if (written != stat.size)
            return tl::unexpected(core::io_problem(
                unpack_text, util::io_error_other("an entry holds less data than it declares",
                                                  util::IoKind::InvalidData)));
        if (crc != stat.crc)
            return tl::unexpected(core::io_problem(
                unpack_text, util::io_error_other("an entry's data doesn't match its CRC-32", util::IoKind::InvalidData)));
        // The file is closed explicitly so that a failure while closing is reported, not lost in a
        // destructor.
        if (auto closed = file->close(); !closed) return tl::unexpected(core::io_problem(unpack_text, closed.error()));
    }
    return StepEnd::Finished;
}

void report_download_progress(DownloadProgress& progress, uint64_t done, uint64_t total) {
    util::MonoTime now = progress.clock->monotonic();
    // The first report always goes out because last_report is unset, and a report with done equal
    // to total is never throttled. Example: after a report at t=0, a call at 100 ms with done
    // below total is dropped, while one at 121 ms is stored.
    if (done != total && progress.last_report && now - *progress.last_report <= kProgressEvery) return;
    progress.last_report = now;
    set_builds_state(*progress.slot, *progress.events,
                     BuildsWorking{format_roblox_version(progress.version), progress.hash, done, total});
}

tl::expected<std::string, std::string> fetch_package_manifest(net::HttpClient& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return tl::unexpected(response.error().text);
    // Only statuses 400 to 599 are errors here; any other status returns its body as the manifest
    // text.
    if (response->status >= 400 && response->status <= 599)
        return tl::unexpected(fmt::format("HTTP status {} for url ({})", net::status_text(response->status), url));
    // Invalid UTF-8 in the body is replaced rather than rejected, so the manifest parser always
    // receives text.
    return util::utf8_lossy(response->body);
}

PackageAttempt download_package(net::HttpClient& client, const std::string& url, const fs::path& download_file,
                                const CancelFlag& cancel, DownloadProgress& progress, uint64_t done_before,
                                uint64_t total, std::stop_token stop) {
    // The file is opened only once an answer has come, so the body is streamed through a sink
    // that opens it at the first piece (or at the end for an empty body).
    std::optional<platform::File> file;
    // Holds a failed open or write from inside the body callback, where only a continue-or-stop
    // bool can be returned.
    std::optional<util::IoError> file_error;
    bool cancelled = false;
    bool status_ok = true;
    uint64_t received = 0;
    Md5 md5;

    // Creates the file at most once per attempt; a failure is recorded in file_error for the
    // caller to return.
    auto open_file = [&]() -> bool {
        if (file) return true;
        auto created = create_download_file(download_file);
        if (!created) {
            file_error = created.error();
            return false;
        }
        file = std::move(*created);
        return true;
    };

    net::HttpRequest request;
    request.url = url;
    // Returning false from the body callback aborts the transfer. A piece is hashed, then written,
    // and progress is reported as done_before plus the bytes received in this attempt.
    request.on_body = [&](std::string_view piece) {
        if (!status_ok) return true;  // an error page's body is not kept
        if (cancel && cancel->load()) {
            cancelled = true;
            return false;
        }
        if (!open_file()) return false;
        md5.update(piece);
        if (auto written = write_all(*file, piece, download_file); !written) {
            file_error = written.error();
            return false;
        }
        received += piece.size();
        report_download_progress(progress, done_before + received, total);
        return true;
    };
    // status_ok controls whether the body callback keeps the bytes it receives.
    request.on_status = [&](long code) {
        status_ok = code >= 200 && code <= 299;
    };
    auto response = client.send(request, stop);
    // Cancellation is checked first, so a transfer aborted by the cancel flag is not reported as a
    // transport error. File errors are checked before the response, because they also abort the
    // transfer.
    if (cancelled || stop.stop_requested()) return PackageCancelled{};
    if (file_error) return *file_error;
    if (!response) return PackageMessage{response.error().text};
    if (response->status < 200 || response->status > 299)
        return PackageMessage{"Roblox answered " + net::status_text(response->status)};
    // A 2xx response with an empty body never called on_body, so the empty file is created here.
    if (!open_file()) return *file_error;
    if (auto closed = file->close(); !closed) return closed.error();
    auto digest = md5.finish();
    if (!digest) return PackageMessage{"the download's checksum couldn't be computed"};
    return *digest;
}

StepResult download_and_unpack_build(net::HttpClient& client, std::string_view setup_cdn, const std::string& hash,
                                     const fs::path& partial, const CancelFlag& cancel, DownloadProgress& progress,
                                     std::stop_token stop) {
    const std::string save_text(kSaveDownloadText);
    std::error_code ec;
    // The partial folder may already exist; create_directories then succeeds without an error.
    fs::create_directories(partial, ec);
    if (ec) return tl::unexpected(core::io_problem(save_text, util::io_error_from_code(ec)));

    auto manifest = fetch_package_manifest(client, package_manifest_url(setup_cdn, hash));
    if (!manifest) return tl::unexpected(builds_download_problem(manifest.error()));
    auto parsed = parse_package_manifest(*manifest);
    if (!parsed) return tl::unexpected(builds_download_problem("Roblox's file list couldn't be read: " + parsed.error()));
    std::vector<PackageEntry> entries;
    // The installer package is left out of the list and is never downloaded.
    for (auto& entry : *parsed)
        if (entry.name != kInstallerPackage) entries.push_back(std::move(entry));

    // Every package must have a place before anything is downloaded.
    std::vector<std::vector<std::string>> folders;
    uint64_t total = 0;
    // Mapping every package to a folder before any download means an unknown package fails the
    // install before any bytes are fetched. The total is the sum of packed sizes, which matches
    // the download byte counts that progress reports use.
    for (const auto& entry : entries) {
        auto folder = package_target_folder(entry.name);
        if (!folder) return tl::unexpected(builds_unknown_package_problem(entry.name));
        folders.push_back(split_folder(*folder));
        total += entry.packed_size;
    }
    uint64_t done = 0;
    report_download_progress(progress, done, total);

    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        fs::path download = partial / (entry.name + std::string(kDownloadSuffix));
        const std::string url = package_url(setup_cdn, hash, entry.name);
        bool downloaded = false;
        std::string last_message;
        // A bad checksum or a transport or status message leads to another try; cancellation and
        // local file errors end the install at once. Example: two checksum mismatches followed by
        // a match unpack the third download.
        for (int attempt = 0; attempt < kPackageAttempts && !downloaded; ++attempt) {
            // Resets the page to the completed-package total, so a retried package's partial bytes
            // are no longer counted.
            report_download_progress(progress, done, total);
            auto outcome = download_package(client, url, download, cancel, progress, done, total, stop);
            if (std::holds_alternative<PackageCancelled>(outcome)) return StepEnd::Cancelled;
            if (const auto* error = std::get_if<util::IoError>(&outcome))
                return tl::unexpected(core::io_problem(save_text, *error));
            if (const auto* digest = std::get_if<std::string>(&outcome)) {
                if (*digest == entry.checksum) {
                    downloaded = true;
                    break;
                }
                last_message = "the download didn't match Roblox's checksum";
            } else {
                last_message = std::get<PackageMessage>(outcome).text;
            }
            build_install_log.info("Retrying a Roblox download: {}", last_message);
        }
        if (!downloaded) return tl::unexpected(builds_download_problem(last_message));

        // folders[i] lines up with entries[i] because both vectors were filled in the same loop.
        auto unpacked = unpack_package(download, partial, folders[i], cancel);
        if (!unpacked || *unpacked == StepEnd::Cancelled) return unpacked;
        if (auto removed = util::remove_file(download); !removed)
            return tl::unexpected(core::io_problem(save_text, removed.error()));
        // done counts only packages that are fully downloaded and unpacked.
        done += entry.packed_size;
        report_download_progress(progress, done, total);
    }

    // Roblox's own file from a package is replaced.
    if (auto written = util::write_file_atomic(partial / "AppSettings.xml", app_settings_xml()); !written)
        return tl::unexpected(core::io_problem(save_text, written.error()));
    return StepEnd::Finished;
}

// The build's folder reads this file to find its content folder and base URL.
std::string app_settings_xml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Settings>\n"
           "\t<ContentFolder>content</ContentFolder>\n"
           "\t<BaseUrl>http://www.roblox.com</BaseUrl>\n"
           "</Settings>\n";
}

// Returns nothing when the folder has no readable install, the install has no version string, or
// the string does not parse.
std::optional<RobloxVersion> read_folder_version(const fs::path& folder) {
    auto install = read_install_at_folder(folder);
    if (!install || !install->version) return std::nullopt;
    auto version = parse_roblox_version(*install->version);
    if (!version) return std::nullopt;
    return *version;
}

tl::expected<void, core::Problem> use_installed_build(const PinSteps& steps, const std::string& hash,
                                                      const fs::path& folder) {
    // save_pin is required and must succeed; if it fails, none of the optional steps run. Each
    // optional step runs only when it has been set.
    if (auto saved = steps.save_pin(hash, folder); !saved) return saved;
    if (steps.refresh_detection) steps.refresh_detection();
    if (steps.announce_settings) steps.announce_settings();
    if (steps.clear_build_issue) steps.clear_build_issue();
    if (steps.prune) steps.prune();
    return {};
}

void install_build_thread(const BuildInstall& install, const std::string& hash, const RobloxVersion& version,
                          const CancelFlag& cancel, std::stop_token stop) {
    const fs::path versions = install.cache_dir / "roblox-versions";
    const fs::path final_folder = versions / hash;
    const fs::path partial = versions / (hash + std::string(kPartialSuffix));

    auto run = [&]() -> StepResult {
        // Comparing an empty optional with a version yields true, so a missing or mismatched final
        // folder leads to a fresh install. A folder that already holds this version is only
        // pinned.
        if (read_folder_version(final_folder) != version) {
            (void)util::remove_dir_all_owned(partial);
            auto client = install.make_client(install.client_config);
            // Without a client of its own a stalled request would never end and every later install
            // would be refused as busy; so the install fails instead.
            if (!client) return tl::unexpected(builds_download_problem(client.error()));
            DownloadProgress progress{std::nullopt, version, hash, install.slot, install.events, install.clock.get()};
            auto result = download_and_unpack_build(**client, install.setup_cdn, hash, partial, cancel, progress, stop);
            // Failure and cancellation both remove the partial folder; only a complete unpack
            // continues.
            if (!result || *result == StepEnd::Cancelled) {
                (void)util::remove_dir_all_owned(partial);
                return result;
            }
            // The unpacked player must report the requested version before it can replace
            // anything.
            if (read_folder_version(partial) != version) {
                (void)util::remove_dir_all_owned(partial);
                return tl::unexpected(builds_wrong_version_problem(version));
            }
            (void)util::remove_dir_all_owned(final_folder);
            std::optional<util::IoError> last_error;
            bool moved = false;
            // With the defaults this makes 20 tries with a 300 ms wait after each failure, about 6
            // s in total. The wait takes the stop token, and value_or covers a setting of zero
            // tries.
            for (int attempt = 0; attempt < install.rename_tries; ++attempt) {
                auto renamed = util::rename_file(partial, final_folder);
                if (renamed) {
                    moved = true;
                    break;
                }
                last_error = renamed.error();
                install.clock->sleep_for(install.rename_wait, stop);
            }
            if (!moved)
                return tl::unexpected(core::io_problem(std::string(kFinishInstallText),
                                                       last_error.value_or(util::io_error_other("no rename tried"))));
        }
        auto pinned = use_installed_build(install.pin, hash, final_folder);
        if (!pinned) return tl::unexpected(pinned.error());
        return StepEnd::Finished;
    };

    // Any std::exception from the steps is turned into an internal problem, so the state below is
    // always stored.
    StepResult result = [&]() -> StepResult {
        try {
            return run();
        } catch (const std::exception& ex) {
            return tl::unexpected(core::internal_problem("The download stopped unexpectedly.", ex.what()));
        }
    }();
    const std::string version_text = format_roblox_version(version);
    // Finished and cancelled both end in idle, and only finished is logged; an error is logged and
    // stored as failed with its problem.
    if (result && *result == StepEnd::Finished) {
        build_install_log.info("Now using Roblox {} from Corvyn's own folder", version_text);
        set_builds_state(*install.slot, *install.events, BuildsIdle{});
    } else if (result) {
        set_builds_state(*install.slot, *install.events, BuildsIdle{});
    } else {
        build_install_log.warn("Installing Roblox {} failed: {}", version_text,
                               core::problem_log_text(result.error()));
        set_builds_state(*install.slot, *install.events, BuildsFailed{result.error()});
    }
}

}  // namespace corvyn::roblox
