/*
 * Turns a shell call into a command run. invoke finds the command's spec and body and picks the
 * thread from the spec's mode. run then parses the JSON payload, extracts the declared arguments
 * through read_arg and hands them to the body. Argument values are stored in Args as variant
 * alternatives chosen by ArgKind, and the typed accessors read them back by key. Failures from
 * parsing, extraction, a missing body or a thrown exception all become error replies, and each
 * path answers the call once.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <memory>

#include "core/logging.h"
#include "core/runtime.h"
#include "shell/arg_refusal.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

const core::Logger dispatcher_log{"corvyn::commands"};

// Kinds that may be missing or null in the payload; extract_args skips them instead of refusing
// the call.
bool is_optional(ArgKind kind) {
    switch (kind) {
        case ArgKind::OptionalText:
        case ArgKind::OptionalFlag:
        case ArgKind::OptionalSmall:
        case ArgKind::OptionalPath:
        case ArgKind::OptionalPathList: return true;
        default: return false;
    }
}

tl::expected<Args::Value, json::Error> read_arg(const ArgSpec& arg, const json::Value& v) {
    auto wrap = [](auto result) -> tl::expected<Args::Value, json::Error> {
        if (!result) return tl::unexpected(result.error());
        return Args::Value(std::move(*result));
    };
    switch (arg.kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText: return wrap(json::read_string(v));
        case ArgKind::Flag:
        case ArgKind::OptionalFlag: return wrap(json::read_bool(v));
        case ArgKind::Count: return wrap(json::read_u64(v));
        case ArgKind::OptionalSmall: return wrap(json::read_u8(v));
        case ArgKind::Path:
        case ArgKind::OptionalPath: {
            auto text = json::read_string(v);
            if (!text) return tl::unexpected(text.error());
            return Args::Value(std::filesystem::path(*text));
        }
        case ArgKind::OptionalPathList: {
            if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
            std::vector<std::filesystem::path> paths;
            for (const auto& item : v.items) {
                auto text = json::read_string(item);
                if (!text) return tl::unexpected(text.error());
                paths.emplace_back(*text);
            }
            return Args::Value(std::move(paths));
        }
        case ArgKind::JsonValue: return Args::Value(v);
        case ArgKind::Record: {
            // An installed record check replaces the default shape test, so the check alone
            // decides which values are accepted, even ones that are neither objects nor arrays.
            if (arg.check) {
                if (auto ok = arg.check(v); !ok) return tl::unexpected(ok.error());
            } else if (!v.is_object() && !v.is_array()) {
                return tl::unexpected(json::invalid_type(v, "a record"));
            }
            return Args::Value(v);
        }
    }
    return tl::unexpected(json::Error{"unknown argument kind", std::nullopt});
}

// Precondition: the key is present and was set with alternative T, as a required argument is after
// extraction. A different alternative makes std::get throw std::bad_variant_access.
template <typename T>
const T& get(const std::map<std::string, Args::Value, std::less<>>& values, std::string_view key) {
    return std::get<T>(values.find(key)->second);
}

// On success the body's text is sent as it is. A Problem failure is sent as its serialized JSON
// object, and a plain-text failure as a JSON string literal, so the text Bad id is sent as "Bad
// id" with quotes.
void answer(shell::CommandCall& call, const Reply& reply) {
    if (reply) {
        call.reply(true, *reply);
        return;
    }
    if (const auto* problem = std::get_if<core::Problem>(&reply.error())) {
        call.reply(false, json::write_compact(core::serialize_problem_value(*problem)));
    } else {
        json::Writer w;
        w.string(std::get<std::string>(reply.error()));
        call.reply(false, w.take());
    }
}

}  // namespace

const std::string& Args::text(std::string_view key) const { return get<std::string>(values_, key); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<std::string>(it->second);
}

bool Args::flag(std::string_view key) const { return get<bool>(values_, key); }

std::optional<bool> Args::optional_flag(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<bool>(it->second);
}

uint64_t Args::count(std::string_view key) const { return get<uint64_t>(values_, key); }

std::optional<uint8_t> Args::optional_small(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<uint8_t>(it->second);
}

const std::filesystem::path& Args::path(std::string_view key) const {
    return get<std::filesystem::path>(values_, key);
}

std::optional<std::filesystem::path> Args::optional_path(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<std::filesystem::path>(it->second);
}

std::optional<std::vector<std::filesystem::path>> Args::optional_path_list(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<std::vector<std::filesystem::path>>(it->second);
}

const json::Value& Args::json(std::string_view key) const { return get<json::Value>(values_, key); }

// Walks only the declared arguments, in declaration order. Extra payload keys are ignored, and the
// first argument that fails decides the refusal text.
tl::expected<Args, std::string> extract_args(const CommandSpec& spec, const json::Value& payload) {
    Args args;
    for (const auto& arg : spec.args) {
        // A payload that is not an object has no keys.
        const json::Value* value = payload.is_object() ? payload.find(arg.key) : nullptr;
        // Null counts as absent for every kind except JsonValue, where null is a value the body
        // receives.
        bool absent = value == nullptr || (value->is_null() && arg.kind != ArgKind::JsonValue);
        if (absent) {
            if (is_optional(arg.kind)) continue;
            // A required argument given as null is not refused here. It goes on to read_arg, whose
            // reader rejects it: {"force": null} for a Flag fails read_bool and yields the
            // invalid-arguments text.
            if (value == nullptr) return tl::unexpected(shell::missing_key_text(spec.name, arg.key));
        }
        auto read = read_arg(arg, *value);
        if (!read) return tl::unexpected(shell::invalid_args_text(spec.name, arg.key, read.error().message));
        args.set(std::string(arg.key), std::move(*read));
    }
    return args;
}

Reply reply_null() { return std::string("null"); }
Reply reply_json(std::string compact_json) { return compact_json; }
Reply reply_problem(core::Problem problem) { return tl::unexpected(Failure(std::move(problem))); }

core::Problem unavailable_problem() {
    return core::problem_set_what(core::problem_new("unavailable", "Not available yet"),
                                 "This feature is not available in this version.");
}

Dispatcher::Dispatcher(CommandContext context, core::Runtime& runtime)
    : context_(context), runtime_(runtime), commands_(command_list()) {}

// Sets the check on every argument with this key in every spec with this name. A name or key that
// matches nothing changes nothing and reports nothing.
void Dispatcher::set_record_check(std::string_view command, std::string_view key,
                                  RecordCheck check) {
    for (auto& spec : commands_) {
        if (spec.name != command) continue;
        for (auto& arg : spec.args)
            if (arg.key == key) arg.check = check;
    }
}

void Dispatcher::set_body(std::string_view name, Body body) {
    bodies_[std::string(name)] = std::move(body);
}

bool Dispatcher::has_body(std::string_view name) const { return bodies_.count(name) > 0; }

void Dispatcher::run(const CommandSpec& spec, const Body* body, shell::CommandCall& call,
                     bool blocking_job) {
    // No payload at all is a call without arguments; a payload that isn't JSON is refused rather
    // than run as one without arguments.
    json::Value payload;
    if (!call.args_json.empty()) {
        auto parsed = json::parse(call.args_json);
        if (!parsed) {
            answer(call, tl::unexpected(Failure(shell::invalid_payload_text(parsed.error().text()))));
            return;
        }
        payload = std::move(*parsed);
    }
    // Arguments are checked before the missing-body case, so a call to an unimplemented command
    // with a bad payload gets the argument refusal, not the unavailable problem.
    auto args = extract_args(spec, payload);
    if (!args) {
        answer(call, tl::unexpected(Failure(args.error())));
        return;
    }
    if (!body) {
        answer(call, reply_problem(unavailable_problem()));
        return;
    }
    try {
        answer(call, (*body)(context_, *args));
    } catch (const std::exception& ex) {
        dispatcher_log.error("Command {} failed: {}", spec.name, ex.what());
        // A job on the blocking pool reports a background-task problem; any other call reports an
        // internal problem. Both carry the exception's what() text.
        answer(call, reply_problem(blocking_job ? core::background_task_problem(ex.what())
                                                : core::internal_problem(
                                                      "The command stopped unexpectedly.", ex.what())));
    } catch (...) {
        answer(call, reply_problem(blocking_job ? core::background_task_problem("unknown failure")
                                                : core::internal_problem(
                                                      "The command stopped unexpectedly.", "unknown failure")));
    }
}

// An unknown name returns false before anything is answered. A known name always returns true,
// even when the body is missing or the work only starts later.
bool Dispatcher::invoke(shell::CommandCall call) {
    const CommandSpec* spec = find_command(commands_, call.name);
    if (!spec) return false;
    auto it = bodies_.find(spec->name);
    // A pointer into bodies_. A spawned job may use it after invoke returns, so it stays valid
    // only while no body is added or removed.
    const Body* body = it == bodies_.end() ? nullptr : &it->second;
    switch (spec->mode) {
        case Mode::Inline: run(*spec, body, call, false); break;
        case Mode::Async:
            // The job captures this and pointers into commands_ and bodies_, so the dispatcher
            // must outlive every spawned call. The call itself is moved into the job.
            runtime_.spawn([this, spec, body, call = std::move(call)]() mutable {
                run(*spec, body, call, false);
            });
            break;
        case Mode::Blocking:
            runtime_.spawn_blocking([this, spec, body, call = std::move(call)]() mutable {
                run(*spec, body, call, true);
            });
            break;
    }
    return true;
}

}  // namespace corvyn::commands
