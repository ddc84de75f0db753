/*
 * Builds Problem records, the failure reports shown to the user, and turns them into JSON or a log
 * line. problem_new gives every record an openLogs action, and the setters take the record by
 * value and return the changed copy, so calls chain as p = problem_set_x(std::move(p), ...).
 * Details always pass through redact before they are stored. The ready-made constructors fill in
 * code, title, why and fix for bad input, file and internal failures, and the two serializers
 * write the same members, one in key order and one in field order.
 */
#include "core/problem.h"

#include <fmt/format.h>

#include "core/project.h"
#include "core/redact.h"
#include "util/json_writer.h"

namespace corvyn::core {

std::string_view problem_action_name(ProblemAction::Kind kind) {
    switch (kind) {
        case ProblemAction::Kind::OpenLogs: return "openLogs";
        case ProblemAction::Kind::OpenConfigFolder: return "openConfigFolder";
        case ProblemAction::Kind::Retry: return "retry";
        case ProblemAction::Kind::OpenUrl: return "openUrl";
        case ProblemAction::Kind::OpenSettings: return "openSettings";
    }
    // Reached only for a value outside the enumerators.
    return "openLogs";
}

Problem problem_new(std::string code, std::string title) {
    Problem p;
    p.code = std::move(code);
    p.title = std::move(title);
    p.actions.push_back(ProblemAction::open_logs());
    return p;
}

Problem problem_set_what(Problem problem, std::string text) {
    problem.what = std::move(text);
    return problem;
}

Problem problem_set_why(Problem problem, std::string text) {
    problem.why = std::move(text);
    return problem;
}

Problem problem_set_fix(Problem problem, std::string text) {
    problem.fix = std::move(text);
    return problem;
}

// The json and io detail setters both end here, so stored details are always redacted.
Problem problem_set_details(Problem problem, std::string_view text) {
    problem.details = redact(text);
    return problem;
}

Problem problem_set_json_details(Problem problem, const json::Error& error) {
    return problem_set_details(std::move(problem), error.text());
}

Problem problem_set_io_details(Problem problem, const util::IoError& error) {
    return problem_set_details(std::move(problem), error.text);
}

Problem problem_add_action(Problem problem, ProblemAction action) {
    for (const auto& existing : problem.actions) {
        if (existing.kind != action.kind) continue;
        // A kind without a value matches any existing action of that kind; openUrl and
        // openSettings match only the same value. Example: [openLogs] plus retry gives [retry,
        // openLogs]; adding retry again changes nothing; openUrl "a" is still added next to
        // openUrl "b".
        if (!action.has_value() || existing.value == action.value) return problem;
    }
    // New actions go to the front, so the action added last is listed first.
    problem.actions.insert(problem.actions.begin(), std::move(action));
    return problem;
}

std::string internal_fix_text() {
    return fmt::format(
        "Try again. If it keeps happening, copy the details and send them through {}.",
        kSupportLink);
}

Problem invalid_input_problem(std::string what, std::string fix) {
    Problem p = problem_new("invalid_input", "That value can't be used");
    p.what = std::move(what);
    p.why = "The value didn't pass validation.";
    p.fix = std::move(fix);
    return p;
}

Problem io_problem(std::string what, const util::IoError& error) {
    Problem p = problem_new("io", "Something went wrong");
    p.what = std::move(what);
    switch (error.kind) {
        case util::IoKind::NotFound: p.why = "A file or folder Corvyn expected is missing."; break;
        case util::IoKind::PermissionDenied:
            p.why = "Windows refused access. Another program may be using the file, or it is read-only.";
            break;
        default: p.why = "Windows reported an unexpected file error.";
    }
    p.fix = internal_fix_text();
    // Details read as "<error text> (<kind name>)", and then retry is placed before openLogs.
    p = problem_set_details(std::move(p),
                            fmt::format("{} ({})", error.text, util::io_kind_name(error.kind)));
    return problem_add_action(std::move(p), ProblemAction::retry());
}

Problem internal_problem(std::string what, std::optional<std::string_view> details) {
    Problem p = problem_new("internal", "Something went wrong");
    p.what = std::move(what);
    p.why = "Corvyn hit an unexpected state.";
    p.fix = internal_fix_text();
    // Without details the field stays empty and is written as JSON null.
    if (details) p = problem_set_details(std::move(p), *details);
    return p;
}

Problem background_task_problem(std::string_view task_error) {
    return internal_problem("A background task stopped unexpectedly.", task_error);
}

Problem opener_problem(std::string what, std::string_view opener_error) {
    return internal_problem(std::move(what), opener_error);
}

Problem internal_io_problem(std::string what, const util::IoError& error) {
    return internal_problem(std::move(what), error.text);
}

nlohmann::json serialize_problem_value(const Problem& problem) {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& action : problem.actions) {
        nlohmann::json a = {{"kind", problem_action_name(action.kind)}};
        // Only openUrl and openSettings actions get a "value" member.
        if (action.has_value()) a["value"] = action.value;
        actions.push_back(std::move(a));
    }
    // nlohmann::json's default object keeps its keys sorted, so members come out in byte order of
    // their keys, not in the order they are set here.
    nlohmann::json out = nlohmann::json::object();
    out["code"] = problem.code;
    out["title"] = problem.title;
    out["what"] = problem.what;
    out["why"] = problem.why;
    out["fix"] = problem.fix;
    // Absent details are written as null, not left out.
    out["details"] = problem.details ? nlohmann::json(*problem.details) : nlohmann::json(nullptr);
    out["actions"] = std::move(actions);
    return out;
}

void write_problem(json::Writer& w, const Problem& problem) {
    w.begin_object();
    w.key("code").string(problem.code);
    w.key("title").string(problem.title);
    w.key("what").string(problem.what);
    w.key("why").string(problem.why);
    w.key("fix").string(problem.fix);
    w.key("details").optional_string(problem.details);
    w.key("actions").begin_array();
    for (const auto& action : problem.actions) {
        w.begin_object().key("kind").string(problem_action_name(action.kind));
        if (action.has_value()) w.key("value").string(action.value);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void serialize_problem_field(json::Writer& writer, const Problem& problem) {
    // The writer must already be inside an open object, because this writes a key before the
    // record.
    writer.key("problem");
    write_problem(writer, problem);
}

std::string problem_log_text(const Problem& problem) {
    std::string text = fmt::format("[{}] {}: {}", problem.code, problem.title, problem.what);
    // Details that are present but empty add nothing to the line.
    if (problem.details && !problem.details->empty()) text += fmt::format(" ({})", *problem.details);
    return text;
}

}  // namespace corvyn::core
