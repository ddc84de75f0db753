/*
 * Reads and writes mods.json, the user's customisation record. Parsing goes through json::parse,
 * then one small reader per record that first rejects non-objects and repeated keys and then hands
 * a field table to json::read_record. Writing is the mirror image: write_config emits every member
 * in a fixed order, with absent records as null, so the same function serves both the pretty file
 * and the compact status reply. Loading at start delegates to read_or_set_aside, which moves a
 * damaged file out of the way instead of letting the next save replace it.
 */
#include "mods/mods_config.h"

#include <set>

#include "config/set_aside.h"
#include "core/logging.h"
#include "mods/store_read.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

const core::Logger mods_config_log{"corvyn::state"};

using json::Error;
using json::Value;

template <typename T>
using Read = tl::expected<T, Error>;

// Records are objects only, and no key may come twice in one object, known or not.
Read<void> check_object(const Value& value, std::string_view what) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, what));
    std::set<std::string_view> keys;
    for (const auto& [key, item] : value.members)
        if (!keys.insert(key).second) return tl::unexpected(json::duplicate_field(key, item.position));
    return {};
}

// A source is a tagged object. "kind" chooses which member carries the text:
// {"kind":"preset","id":"dot"} or {"kind":"file","name":"x.png"}. The member the other kind would
// use is never looked at.
Read<ModSource> read_source(const Value& value) {
    if (auto ok = check_object(value, "struct ModSource"); !ok) return tl::unexpected(ok.error());
    const Value* kind = value.find("kind");
    if (!kind) return tl::unexpected(json::missing_field("kind", value.position));
    auto kind_text = json::read_string(*kind);
    if (!kind_text) return tl::unexpected(kind_text.error());
    ModSource source;
    std::string_view member;
    if (*kind_text == "preset") {
        source.kind = ModSource::Kind::Preset;
        member = "id";
    } else if (*kind_text == "file") {
        source.kind = ModSource::Kind::File;
        member = "name";
    } else {
        // These are the tag spellings handed to the unknown-variant error. They must stay in step
        // with the two branches above and with write_source.
        static constexpr std::string_view names[] = {"preset", "file"};
        return tl::unexpected(json::unknown_variant(*kind, *kind_text, names));
    }
    // This reads the member chosen above. A source of kind "file" with only an "id" fails here as
    // missing "name".
    const Value* text = value.find(member);
    if (!text) return tl::unexpected(json::missing_field(member, value.position));
    auto read = json::read_string(*text);
    if (!read) return tl::unexpected(read.error());
    source.value = std::move(*read);
    return source;
}

// An optional text may be null or a string, which is how write_config emits an absent colour or
// accent.
Read<std::optional<std::string>> read_optional_text(const Value& value) {
    return json::read_optional<std::string>(value, json::read_string);
}

Read<CursorMod> read_cursor(const Value& value) {
    if (auto ok = check_object(value, "struct CursorMod"); !ok) return tl::unexpected(ok.error());
    CursorMod cursor;
    const json::Field fields[] = {
        json::field_into("source", cursor.source, read_source, true),
        json::field_into("scale", cursor.scale, json::read_u8),
        json::field_into("color", cursor.color, read_optional_text),
        json::field_into("shiftLock", cursor.shift_lock, json::read_bool),
    };
    if (auto ok = json::read_record(value, "CursorMod", fields); !ok) return tl::unexpected(ok.error());
    return cursor;
}

Read<WheelLook> read_look(const Value& value) {
    if (auto ok = check_object(value, "struct WheelLook"); !ok) return tl::unexpected(ok.error());
    WheelLook look;
    const json::Field fields[] = {
        json::field_into("dim", look.dim, json::read_u8),
        json::field_into("dividers", look.dividers, json::read_bool),
    };
    if (auto ok = json::read_record(value, "WheelLook", fields); !ok) return tl::unexpected(ok.error());
    return look;
}

Read<WheelMod> read_wheel(const Value& value) {
    if (auto ok = check_object(value, "struct WheelMod"); !ok) return tl::unexpected(ok.error());
    WheelMod wheel;
    // The wheel's source alone may be null, because write_config writes an absent wheel source as
    // null. This is why it is wrapped here rather than read with read_source directly.
    const json::Field fields[] = {
        json::field_into("source", wheel.source,
                         [](const Value& v) { return json::read_optional<ModSource>(v, read_source); }),
        json::field_into("accent", wheel.accent, read_optional_text),
        json::field_into("look", wheel.look, read_look),
    };
    if (auto ok = json::read_record(value, "WheelMod", fields); !ok) return tl::unexpected(ok.error());
    return wheel;
}

Read<FileMod> read_file_mod(const Value& value) {
    if (auto ok = check_object(value, "struct FileMod"); !ok) return tl::unexpected(ok.error());
    FileMod file;
    const json::Field fields[] = {json::field_into("name", file.name, json::read_string, true)};
    if (auto ok = json::read_record(value, "FileMod", fields); !ok) return tl::unexpected(ok.error());
    return file;
}

// The layout is a bare string rather than an object, so check_object doesn't apply to it. Any text
// other than the two names fails, carrying the list of names.
Read<SkyLayout> read_layout(const Value& value) {
    static constexpr std::string_view names[] = {"panorama", "faces"};
    auto text = json::read_string(value);
    if (!text) return tl::unexpected(text.error());
    if (*text == names[0]) return SkyLayout::Panorama;
    if (*text == names[1]) return SkyLayout::Faces;
    return tl::unexpected(json::unknown_variant(value, *text, names));
}

Read<SkyMod> read_sky(const Value& value) {
    if (auto ok = check_object(value, "struct SkyMod"); !ok) return tl::unexpected(ok.error());
    SkyMod sky;
    const json::Field fields[] = {
        json::field_into("source", sky.source, read_source, true),
        json::field_into("layout", sky.layout, read_layout),
    };
    if (auto ok = json::read_record(value, "SkyMod", fields); !ok) return tl::unexpected(ok.error());
    return sky;
}

// This wraps a record reader in json::read_optional. parse_mods_config needs that for every
// top-level record, since write_config writes each absent one as null.
template <typename T, typename Reader>
auto optional_of(Reader reader) {
    return [reader](const Value& v) { return json::read_optional<T>(v, reader); };
}

// This mirrors read_source: File writes kind "file" with "name", and every other kind writes
// "preset" with "id".
void write_source(json::Writer& w, const ModSource& source) {
    w.begin_object();
    w.key("kind").string(source.is_file() ? "file" : "preset");
    w.key(source.is_file() ? "name" : "id").string(source.value);
    w.end_object();
}

// Key order is cursor, emoteWheel, font, deathSound, sky, customFiles. Every key is always
// written, so a file this writes always has each member parse_mods_config's table names.
void write_config(json::Writer& w, const ModsConfig& c) {
    w.begin_object();
    w.key("cursor");
    if (c.cursor) {
        w.begin_object();
        w.key("source");
        write_source(w, c.cursor->source);
        w.key("scale").unsigned_integer(c.cursor->scale);
        w.key("color").optional_string(c.cursor->color);
        w.key("shiftLock").boolean(c.cursor->shift_lock);
        w.end_object();
    } else {
        w.null();
    }
    w.key("emoteWheel");
    if (c.emote_wheel) {
        w.begin_object();
        w.key("source");
        if (c.emote_wheel->source)
            write_source(w, *c.emote_wheel->source);
        else
            w.null();
        w.key("accent").optional_string(c.emote_wheel->accent);
        w.key("look").begin_object();
        w.key("dim").unsigned_integer(c.emote_wheel->look.dim);
        w.key("dividers").boolean(c.emote_wheel->look.dividers);
        w.end_object();
        w.end_object();
    } else {
        w.null();
    }
    // Font and death sound share one shape: an object with a name, or null. The pairs hold
    // pointers to the optionals, so `*file` tests presence and `(*file)->name` reads the record.
    for (const auto& [key, file] : {std::pair{"font", &c.font}, std::pair{"deathSound", &c.death_sound}}) {
        w.key(key);
        if (*file) {
            w.begin_object();
            w.key("name").string((*file)->name);
            w.end_object();
        } else {
            w.null();
        }
    }
    w.key("sky");
    if (c.sky) {
        w.begin_object();
        w.key("source");
        write_source(w, c.sky->source);
        // Only Faces is written as "faces"; every other layout is written as "panorama".
        w.key("layout").string(c.sky->layout == SkyLayout::Faces ? "faces" : "panorama");
        w.end_object();
    } else {
        w.null();
    }
    w.key("customFiles").boolean(c.custom_files);
    w.end_object();
}

}  // namespace

// The ledger file sits in the config folder itself, beside the mods folder and not inside it. Kept
// originals go under the cache folder.
ModsPaths mods_paths(const fs::path& config_folder, const fs::path& cache_folder) {
    return ModsPaths{config_folder / "mods", cache_folder / "originals", config_folder / kModLedgerFileName};
}

tl::expected<ModsConfig, std::string> parse_mods_config(std::string_view text) {
    auto parsed = json::parse(text);
    // Both syntax errors and record errors leave as plain text, which is what the loader's parse
    // callback works with.
    if (!parsed) return tl::unexpected(parsed.error().text());
    const Value& value = *parsed;
    if (auto ok = check_object(value, "struct ModsConfig"); !ok) return tl::unexpected(ok.error().text());
    ModsConfig config;
    const json::Field fields[] = {
        json::field_into("cursor", config.cursor, optional_of<CursorMod>(read_cursor)),
        json::field_into("emoteWheel", config.emote_wheel, optional_of<WheelMod>(read_wheel)),
        json::field_into("font", config.font, optional_of<FileMod>(read_file_mod)),
        json::field_into("deathSound", config.death_sound, optional_of<FileMod>(read_file_mod)),
        json::field_into("sky", config.sky, optional_of<SkyMod>(read_sky)),
        json::field_into("customFiles", config.custom_files, json::read_bool),
    };
    // The duplicate check on the root ran just above, and each nested reader repeats it for its
    // own object.
    if (auto ok = json::read_record(value, "ModsConfig", fields); !ok) return tl::unexpected(ok.error().text());
    return config;
}

std::string serialize_mods_config(const ModsConfig& config) {
    json::Writer w(json::Writer::Style::Pretty);
    write_config(w, config);
    return w.take();
}

std::string serialize_mods_config_compact(const ModsConfig& config) {
    json::Writer w;
    write_config(w, config);
    return w.take();
}

tl::expected<void, util::IoError> write_mods_config_json(const ModsConfig& config,
                                                         const fs::path& mods_folder,
                                                         const std::optional<util::IoError>& kept) {
    // `kept` is passed through so that write_store_file can refuse to overwrite a damaged
    // mods.json that is still in place.
    return config::write_store_file(mods_folder / kModsConfigFileName, serialize_mods_config(config), kept);
}

LoadedModsConfig load_mods_config(const fs::path& mods_folder, const util::Clock& clock) {
    // Set aside rather than replaced by the next save: it holds the user's choices.
    LoadedModsConfig loaded;
    // read_or_set_aside fills keep_file and notice through the references passed to it. It bounds
    // the read with kModsConfigLimit and logs under the state logger.
    loaded.config = read_or_set_aside<ModsConfig>(
        mods_folder / kModsConfigFileName, kModsConfigLimit, clock, mods_config_log,
        parse_mods_config, loaded.keep_file, loaded.notice);
    return loaded;
}

}  // namespace corvyn::mods
