/*
 * Works out which files a mods configuration wants in one Roblox version folder and brings the
 * folder and the mods ledger in line with that. The wanted set is gathered first, from prepared
 * files in the mods folder, tinted emote-wheel textures, font family files rewritten by
 * rewrite_font_family, and custom files. Each wanted file is then compared with the folder and its
 * ledger entry, Roblox's copy is backed up when needed, the ledger is saved through the record
 * callback with every planned entry before any file is written, and failed writes roll their
 * entries back. Ledger entries in the folder that are no longer wanted are restored last.
 */
#include "mods/apply.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <system_error>

#include "core/logging.h"
#include "mods/custom_files.h"
#include "mods/file_helpers.h"
#include "mods/wheel_tint.h"
#include "platform/path_rules.h"
#include "util/fs.h"
#include "util/hashing.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

const core::Logger apply_log{"corvyn::mods"};

// The asset every assetId in a rewritten font family must point at.
constexpr std::string_view kCustomFontAsset = "rbxasset://fonts/CustomFont.ttf";

// One file to put in the version folder: the bytes to write, the kind recorded in the ledger, and
// whether it may be created when the folder lacks it.
struct Wanted {
    std::string bytes;
    std::string kind;
    bool may_be_new = false;
};

// Keys compare as exact text, so files differing only in case are two files.
using WantedSet = std::map<std::string, Wanted>;

// Fills the wanted set from prepared files under the mods folder and collects a problem message
// for each one that can't be read. It holds references, so it must not outlive the folder path,
// set or list it was given.
class WantedBuilder {
public:
    WantedBuilder(const fs::path& mods_folder, WantedSet& wanted, std::vector<std::string>& problems)
        : mods_(mods_folder), wanted_(wanted), problems_(problems) {}

    // A prepared file of the mods folder; a missing one is a problem of the run.
    bool prepared(const std::string& rel, std::string_view kind, bool may_be_new) {
        auto bytes = read_mod_file(join_relative_path(mods_, rel));
        if (!bytes) {
            problems_.push_back(fmt::format("{}: prepared file {} is missing; choose the {} again.", kind, rel, kind));
            return false;
        }
        // A later file for the same relative path replaces an earlier one.
        wanted_[rel] = Wanted{std::move(*bytes), std::string(kind), may_be_new};
        return true;
    }

private:
    const fs::path& mods_;
    WantedSet& wanted_;
    std::vector<std::string>& problems_;
};

// A failed status reads as not a regular file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

void add_wheel(const WheelMod& wheel, const fs::path& mods_folder, const fs::path& version_folder,
               const fs::path& originals_build, WantedSet& wanted) {
    // With a source, each prepared segment and background texture present in the mods folder is
    // taken as is; a missing one is skipped without a problem being reported.
    if (wheel.source) {
        for (const auto& size : kWheelSizes)
            for (const auto& suffix : kWheelSuffixes)
                for (const char* texture : {"SegmentedCircle", "CircleBackground"}) {
                    const std::string rel = wheel_texture_relative_path(size.name, texture, suffix.suffix);
                    const fs::path prepared = join_relative_path(mods_folder, rel);
                    if (!is_file(prepared)) continue;
                    if (auto bytes = read_mod_file(prepared)) wanted[rel] = Wanted{std::move(*bytes), "emoteWheel", false};
                }
    }
    // An accent that doesn't parse counts as none.
    const std::optional<Rgb> accent = wheel.accent ? parse_hex_color(*wheel.accent) : std::nullopt;
    const bool picture = wheel.source && wheel.source->is_file();
    for (const auto& size : kWheelSizes)
        for (const auto& suffix : kWheelSuffixes)
            for (const char* texture : {"SelectedGradient", "SelectedLine"}) {
                const bool gradient = std::string_view(texture) == "SelectedGradient";
                // The gradient is tinted when there is an accent or a picture source, the line
                // only when there is an accent.
                if (!(accent || (gradient && picture))) continue;
                const std::string rel = wheel_texture_relative_path(size.name, texture, suffix.suffix);
                // The tint is applied to the texture read_original_or_current returns for this
                // version and build; when none can be read the texture is left out.
                auto own = read_original_or_current(version_folder, rel, originals_build);
                if (!own) continue;
                // With a base_side of 100 and a scale of 2 the radius is 200 × 0.465 × 0.5 = 46.5.
                const float radius = static_cast<float>(size.base_side * suffix.scale) * 0.465f * 0.5f;
                auto tinted = tint_wheel_texture(*own, accent, gradient && picture, radius);
                // A failed or empty tint leaves the texture out of the wanted set.
                if (!tinted || tinted->empty()) continue;
                wanted[rel] = Wanted{std::move(*tinted), "emoteWheel", false};
            }
}

// Each .json family file in the version's font families folder is rewritten to point at the custom
// font; files that can't be read, aren't UTF-8 or don't rewrite are left out, and a listing error
// quietly ends the walk.
void add_font_families(const fs::path& version_folder, const fs::path& originals_build, WantedSet& wanted) {
    std::error_code ec;
    fs::directory_iterator it(join_relative_path(version_folder, kFontFamiliesFolder), ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = util::path_text(it->path().filename());
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        // A name holding a separator of the other system would be read as a path below.
        if (name.find('\\') != std::string::npos) continue;
        const std::string rel = std::string(kFontFamiliesFolder) + "\\" + name;
        auto own = read_original_or_current(version_folder, rel, originals_build);
        if (!own || !util::is_valid_utf8(*own)) continue;
        if (auto rewritten = rewrite_font_family(*own)) wanted[rel] = Wanted{std::move(*rewritten), "font", false};
    }
}

// symlink_status doesn't follow links, so a link whose target is missing still counts as present.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string serialize_apply_report(const ApplyReport& report) {
    json::Writer w;
    w.begin_object();
    w.key("written").unsigned_integer(report.written);
    w.key("unchanged").unsigned_integer(report.unchanged);
    w.key("restored").unsigned_integer(report.restored);
    // The four lists go out as string arrays in this fixed order after the three counts.
    for (const auto& [key, list] : {std::pair{"cleaned", &report.cleaned}, std::pair{"missing", &report.missing},
                                    std::pair{"skippedForeign", &report.skipped_foreign},
                                    std::pair{"errors", &report.errors}}) {
        w.key(key).begin_array();
        for (const auto& text : *list) w.string(text);
        w.end_array();
    }
    w.end_object();
    return w.take();
}

std::string apply_summary_line(const ApplyReport& r) {
    return fmt::format(
        "Mods: {} written, {} unchanged, {} restored, {} put back to Roblox's own, {} missing, {} left alone "
        "(changed by another program), {} errors",
        r.written, r.unchanged, r.restored, r.cleaned.size(), r.missing.size(), r.skipped_foreign.size(),
        r.errors.size());
}

// Replaces the string value after each "assetId" occurrence in the text with kCustomFontAsset,
// keeping every other byte, then parses the result to confirm every face points there. An
// occurrence not followed by optional white space, a colon, optional white space and a closed
// string gives none for the whole file.
std::optional<std::string> rewrite_font_family(std::string_view text) {
    constexpr std::string_view key = "\"assetId\"";
    std::string out;
    std::string_view rest = text;
    // Advances past Unicode white space one code point at a time, committing a step only when that
    // code point is white space.
    auto skip_space = [](std::string_view s, size_t i) {
        while (i < s.size()) {
            size_t next = i;
            if (!util::is_unicode_white_space(util::next_code_point(s, next))) break;
            i = next;
        }
        return i;
    };
    while (true) {
        const size_t found = rest.find(key);
        if (found == std::string_view::npos) {
            out.append(rest);
            break;
        }
        size_t i = skip_space(rest, found + key.size());
        if (i >= rest.size() || rest[i] != ':') return std::nullopt;
        i = skip_space(rest, i + 1);
        if (i >= rest.size() || rest[i] != '"') return std::nullopt;
        const size_t open = i;
        size_t j = open + 1;
        bool closed = false;
        while (j < rest.size()) {
            // A backslash skips the next byte, so an escaped quote doesn't end the string; a
            // string cut off at the end leaves closed false.
            if (rest[j] == '\\') {
                j += 2;
                continue;
            }
            if (rest[j] == '"') {
                closed = true;
                break;
            }
            ++j;
        }
        if (!closed) return std::nullopt;
        out.append(rest.substr(0, open));
        out += '"';
        out += kCustomFontAsset;
        out += '"';
        rest = rest.substr(j + 1);
    }

    // Leading copies of bom are stripped only for the check; the returned text keeps them.
    std::string_view check = out;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (check.substr(0, bom.size()) == bom) check.remove_prefix(bom.size());
    auto parsed = json::parse(check);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value* faces = parsed->find("faces");
    // A family with no faces, or with a face whose assetId isn't the custom asset, is refused.
    if (!faces || !faces->is_array() || faces->items.empty()) return std::nullopt;
    for (const auto& face : faces->items) {
        if (!face.is_object()) return std::nullopt;
        const json::Value* asset = face.find("assetId");
        if (!asset || !asset->is_string() || asset->text != kCustomFontAsset) return std::nullopt;
    }
    return out;
}

ApplyReport apply_mods_to_build(const ModsConfig& settings, const ModsPaths& paths, const fs::path& version_folder,
                                const std::string& build_name, ModLedger& ledger, const LedgerRecorder& record) {
    // What an earlier apply cut short left is settled before this one decides anything.
    settle_interrupted_writes(ledger);
    ApplyReport report;
    // Ledger keys are lowercased full paths; this prefix picks out the ones inside this version
    // folder for the cleanup at the end.
    const std::string prefix = platform::path_key_lowercase(version_folder) + static_cast<char>(fs::path::preferred_separator);
    // Roblox's own copies for this build are kept under the originals folder, in a folder named
    // after the build.
    const fs::path originals_build = paths.originals / build_name;
    WantedSet wanted;
    std::vector<std::string> problems;
    WantedBuilder prepared(paths.mods, wanted, problems);

    if (settings.cursor) {
        prepared.prepared(kArrowCursorPath, "cursor", false);
        prepared.prepared(kArrowFarCursorPath, "cursor", false);
        // Shift lock reuses the arrow cursor's bytes, and only when the arrow file was read.
        if (settings.cursor->shift_lock)
            if (auto arrow = wanted.find(kArrowCursorPath); arrow != wanted.end())
                wanted[kShiftLockCursorPath] = Wanted{arrow->second.bytes, "cursor", false};
    }
    if (settings.death_sound) {
        prepared.prepared(kOuchSoundPath, "deathSound", false);
        prepared.prepared(kOofSoundPath, "deathSound", false);
    }
    if (settings.emote_wheel) add_wheel(*settings.emote_wheel, paths.mods, version_folder, originals_build, wanted);
    if (settings.sky)
        for (const char* side : kSkySideNames) prepared.prepared(sky_texture_relative_path(side), "sky", false);
    if (settings.font) {
        prepared.prepared(kCustomFontPath, "font", true);
        add_font_families(version_folder, originals_build, wanted);
    }
    // Custom files come last, so one at the same relative path as a built-in mod file replaces it.
    if (settings.custom_files)
        for (auto& file : list_custom_files(custom_files_folder(paths.mods)))
            if (auto bytes = read_mod_file(file.path)) wanted[file.relative] = Wanted{std::move(*bytes), "custom", true};
    // Problems reading prepared files come first in errors; per-file failures are appended after
    // the writes.
    report.errors = std::move(problems);

    // Roblox's copies are kept first and the ledger is saved with every file about to be written
    // before any of them is: an apply cut short at any point leaves nothing the ledger doesn't know.
    struct Planned {
        std::string rel;
        fs::path target;
        std::string key;
        const Wanted* file = nullptr;
        AppliedFile entry;
        std::optional<AppliedFile> before;
    };
    std::vector<Planned> planned;
    // Each file's failure, in the order of the wanted set, whichever stage it arose in.
    std::map<std::string, std::string> failures;
    std::set<std::string> wanted_keys;
    for (const auto& [rel, file] : wanted) {
        const fs::path target = join_relative_path(version_folder, rel);
        const std::string key = platform::path_key_lowercase(target);
        // Every wanted path's key goes into wanted_keys whatever happens to it below, so a file
        // that fails, is missing or is unchanged is never restored in the cleanup.
        wanted_keys.insert(key);
        auto read = read_mod_file(target);
        // Only a file that isn't there is absent: one that can't be read is never overwritten,
        // since Roblox's copy couldn't be kept.
        if (!read && read.error().kind != util::IoKind::NotFound) {
            failures[rel] = fmt::format("Couldn't read {}: {}", rel, read.error().text);
            continue;
        }
        std::optional<std::string> current;
        if (read) current = std::move(*read);
        // A file the folder lacks is created only for kinds marked may_be_new (the custom font and
        // custom files); any other is reported as missing.
        if (!current && !file.may_be_new) {
            report.missing.push_back(rel);
            continue;
        }
        const std::string wanted_sha = util::sha256_hex(file.bytes);
        const std::optional<std::string> current_sha =
            current ? std::optional<std::string>(util::sha256_hex(*current)) : std::nullopt;

        const AppliedFile* entry = nullptr;
        std::optional<AppliedFile> before;
        if (auto it = ledger.files.find(key); it != ledger.files.end()) {
            const AppliedFile& found = it->second;
            before = found;
            // An earlier entry is trusted when it names no build, names this build, or the file
            // still holds what it recorded. An entry from another build whose file has since
            // changed is set aside and the file is treated as Roblox's, though that entry is kept
            // as before for rolling back.
            if (!found.build || *found.build == build_name || (current_sha && *current_sha == found.sha256))
                entry = &found;
        }
        std::optional<fs::path> original;
        if (!entry) {
            if (current) {
                // Without a trusted entry, a file already holding the wanted bytes is counted
                // unchanged and gets no ledger entry.
                if (*current_sha == wanted_sha) {
                    ++report.unchanged;
                    continue;
                }
                const fs::path kept = join_relative_path(originals_build, rel);
                // An existing kept copy is not overwritten, so the first copy kept for this build
                // stays the one restored.
                if (!exists_no_follow(kept)) {
                    if (auto backed = util::write_file_atomic(kept, *current); !backed) {
                        failures[rel] = fmt::format("Couldn't back up {}: {}", rel, backed.error().text);
                        continue;
                    }
                }
                // A file created with may_be_new gets no original, since the folder had no copy.
                original = kept;
            }
        } else {
            if (current_sha && *current_sha == wanted_sha) {
                ++report.unchanged;
                continue;
            }
            // A file changed by another program is still overwritten, only logged, and the
            // original recorded in its entry is carried over.
            if (current_sha && *current_sha != entry->sha256 && !matches_kept_original(*entry, *current))
                apply_log.info("{} was changed by another program; writing the customisation again",
                               rel);
            original = entry->original;
        }
        planned.push_back(Planned{rel, target, key, &file, AppliedFile{file.kind, wanted_sha, original, target, build_name},
                                  std::move(before)});
    }

    auto put_back = [&ledger](const Planned& p) {
        if (p.before)
            ledger.files[p.key] = *p.before;
        else
            ledger.files.erase(p.key);
        ledger.pending.erase(p.key);
    };
    if (!planned.empty()) {
        for (const auto& p : planned) {
            // pending records each key's previous entry, or none when it had none, next to the new
            // entry, before record saves the ledger.
            ledger.pending[p.key] = p.before;
            ledger.files[p.key] = p.entry;
        }
        auto recorded = record(ledger);
        if (!recorded) {
            // Unrecorded, a file written now could never be put back after a crash.
            for (const auto& p : planned) {
                put_back(p);
                failures[p.rel] = fmt::format("Couldn't write {}: the mods ledger couldn't be saved: {}", p.rel,
                                              recorded.error().text);
            }
            planned.clear();
        }
    }
    // Each write is atomic; a failed one puts back only that file's ledger state while the others
    // stay recorded. Success clears pending in memory only.
    for (const auto& p : planned) {
        if (auto written = util::write_file_atomic(p.target, p.file->bytes); !written) {
            put_back(p);
            failures[p.rel] = fmt::format("Couldn't write {}: {}", p.rel, written.error().text);
        } else {
            ledger.pending.erase(p.key);
            ++report.written;
        }
    }
    // Failures come out in relative-path order, the map's order.
    for (auto& [rel, failure] : failures) report.errors.push_back(std::move(failure));

    std::vector<std::string> unwanted;
    for (const auto& [key, entry] : ledger.files)
        if (key.compare(0, prefix.size(), prefix) == 0 && !wanted_keys.count(key)) unwanted.push_back(key);
    // Each ledger entry under this version folder that isn't wanted this time is handed to
    // restore_ledger_entry.
    for (const auto& key : unwanted) {
        RestoreOutcome outcome = restore_ledger_entry(key, ledger, paths.originals);
        switch (outcome.kind) {
            case RestoreOutcome::Kind::Done: ++report.restored; break;
            // The path is reported without the folder prefix, still lowercased as the key is.
            case RestoreOutcome::Kind::LeftForeign: report.skipped_foreign.push_back(key.substr(prefix.size())); break;
            case RestoreOutcome::Kind::Failed: report.errors.push_back(std::move(outcome.failure)); break;
        }
    }
    return report;
}

}  // namespace corvyn::mods
