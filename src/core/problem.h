#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/json.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::core {

// An action offered with a problem. openUrl and openSettings carry a value.
struct ProblemAction {
    enum class Kind { OpenLogs, OpenConfigFolder, Retry, OpenUrl, OpenSettings };
    Kind kind = Kind::OpenLogs;
    std::string value;

    static ProblemAction open_logs() { return {Kind::OpenLogs, {}}; }
    static ProblemAction open_config_folder() { return {Kind::OpenConfigFolder, {}}; }
    static ProblemAction retry() { return {Kind::Retry, {}}; }
    static ProblemAction open_url(std::string url) { return {Kind::OpenUrl, std::move(url)}; }
    static ProblemAction open_settings(std::string section) {
        return {Kind::OpenSettings, std::move(section)};
    }
    bool has_value() const { return kind == Kind::OpenUrl || kind == Kind::OpenSettings; }
    bool operator==(const ProblemAction&) const = default;
};

std::string_view problem_action_name(ProblemAction::Kind kind);

// The one record through which every failure reaches the user. `details` always holds redacted
// text.
struct Problem {
    std::string code;
    std::string title;
    std::string what;
    std::string why;
    std::string fix;
    std::optional<std::string> details;
    std::vector<ProblemAction> actions;

    bool operator==(const Problem&) const = default;
};

Problem problem_new(std::string code, std::string title);
Problem problem_set_what(Problem problem, std::string text);
Problem problem_set_why(Problem problem, std::string text);
Problem problem_set_fix(Problem problem, std::string text);
Problem problem_set_details(Problem problem, std::string_view text);
Problem problem_set_json_details(Problem problem, const json::Error& error);
Problem problem_set_io_details(Problem problem, const util::IoError& error);
// Kinds without a value occur once; openUrl/openSettings once per value; new ones go first.
Problem problem_add_action(Problem problem, ProblemAction action);

// The fix text shared by internal and file problems.
std::string internal_fix_text();

Problem invalid_input_problem(std::string what, std::string fix);
Problem io_problem(std::string what, const util::IoError& error);
Problem background_task_problem(std::string_view task_error);
Problem opener_problem(std::string what, std::string_view opener_error);
Problem internal_io_problem(std::string what, const util::IoError& error);
// The internal problem with a free-form detail text.
Problem internal_problem(std::string what, std::optional<std::string_view> details = std::nullopt);

// JSON built as a value: members in byte order of their keys (a command's rejection).
nlohmann::json serialize_problem_value(const Problem& problem);
// Writes the member "problem" into an object being written: members in field order.
void serialize_problem_field(json::Writer& writer, const Problem& problem);
// Just the record in field order (for embedding in other compact or pretty documents).
void write_problem(json::Writer& writer, const Problem& problem);
// "[{code}] {title}: {what}" + " ({details})" when it has details that aren't empty.
std::string problem_log_text(const Problem& problem);

}  // namespace corvyn::core
