#pragma once

// The one door from the page into the core: matches a call's name against the command list,
// extracts the declared arguments by key and kind, runs the body inline, on the asynchronous
// runtime or on the blocking pool, and answers the call exactly once.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/problem.h"
#include "commands/command_list.h"
#include "shell/shell.h"
#include "util/json.h"

namespace corvyn::app {
struct AppState;
}  // namespace corvyn::app

namespace corvyn::core {
class Runtime;
}  // namespace corvyn::core

namespace corvyn::commands {

// What a command may receive besides its JSON arguments.
struct CommandContext {
    app::AppState* state = nullptr;
    shell::Shell* shell = nullptr;
};

// The extracted arguments of one call, by key. Only keys the command declares are present; an
// optional argument that was missing or null is absent.
class Args {
public:
    using Value = std::variant<std::string, bool, uint64_t, uint8_t, std::filesystem::path,
                               std::vector<std::filesystem::path>, json::Value>;

    bool has(std::string_view key) const { return values_.count(std::string(key)) > 0; }
    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<bool> optional_flag(std::string_view key) const;
    uint64_t count(std::string_view key) const;
    std::optional<uint8_t> optional_small(std::string_view key) const;
    const std::filesystem::path& path(std::string_view key) const;
    std::optional<std::filesystem::path> optional_path(std::string_view key) const;
    std::optional<std::vector<std::filesystem::path>> optional_path_list(std::string_view key) const;
    // JSON values and records, as given.
    const json::Value& json(std::string_view key) const;

    void set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }

private:
    std::map<std::string, Value, std::less<>> values_;
};

// Extracts the arguments a command declares from the call's payload; the refusal text on failure.
tl::expected<Args, std::string> extract_args(const CommandSpec& spec, const json::Value& payload);

// A body's failure: a Problem (answered as its JSON object) or a plain text.
using Failure = std::variant<core::Problem, std::string>;
// A body's success: the compact JSON text of its result ("null" for no result).
using Reply = tl::expected<std::string, Failure>;
using Body = std::function<Reply(CommandContext&, const Args&)>;

Reply reply_null();
Reply reply_json(std::string compact_json);
Reply reply_problem(core::Problem problem);

// The answer for a command this version doesn't offer.
core::Problem unavailable_problem();

class Dispatcher {
public:
    Dispatcher(CommandContext context, core::Runtime& runtime);

    // The shell, once it runs (set before the first call).
    void set_shell(shell::Shell* shell) { context_.shell = shell; }

    // Installs the body of one command (by its exact name). Bodies and record checks are set
    // before the first call; the table is only read while calls run.
    void set_body(std::string_view name, Body body);
    bool has_body(std::string_view name) const;
    // The check that reads a record argument (by command and key), from the record's owner.
    void set_record_check(std::string_view command, std::string_view key, RecordCheck check);
    // This dispatcher's command table: the command list with its record checks.
    const std::vector<CommandSpec>& commands() const { return commands_; }

    // Handles one call: returns false (and leaves the reply unanswered) when the name matches no
    // command, so the shell can refuse it with "Command {name} not found".
    bool invoke(shell::CommandCall call);

private:
    void run(const CommandSpec& spec, const Body* body, shell::CommandCall& call, bool blocking_job);

    CommandContext context_;
    core::Runtime& runtime_;
    // Built once from the command list; calls in flight hold pointers into it, so it never grows.
    std::vector<CommandSpec> commands_;
    std::map<std::string, Body, std::less<>> bodies_;
};

}  // namespace corvyn::commands
