#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace corvyn::commands {

enum class ArgKind {
    Text,
    OptionalText,
    Flag,
    OptionalFlag,
    Count,
    OptionalSmall,
    Path,
    OptionalPath,
    OptionalPathList,
    JsonValue,
    Record,
};

// Checks that a JSON value reads as the command's record; the reader's error on failure.
using RecordCheck = tl::expected<void, json::Error> (*)(const json::Value&);

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    RecordCheck check = nullptr;  // for ArgKind::Record
};

enum class Mode { Inline, Async, Blocking };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::vector<ArgSpec> args;
};

// The 78 commands the page may call, in the order of the command list. Read-only: the record
// checks of the subsystems that own the records go into each dispatcher's own copy.
const std::vector<CommandSpec>& command_list();
// The command list entry of a name (exact, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);
const CommandSpec* find_command(const std::vector<CommandSpec>& commands, std::string_view name);

}  // namespace corvyn::commands
