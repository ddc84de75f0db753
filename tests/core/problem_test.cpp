/*
 * Tests Problem records in several parts. A problem serialises as a standalone value with sorted
 * keys, and as a "problem" field whose keys come in record order. Actions are de-duplicated with
 * the newest first. io_problem derives its text from the IoKind and redacts the details. The
 * helpers return a new Problem rather than changing their argument, so each result is reassigned.
 */
#include "core/problem.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"
#include "util/json_writer.h"

namespace corvyn::core {
namespace {

TEST(Problem, NewProblemJsonInBothForms) {
    Problem p = problem_new("x.y", "Title");
    // problem_new already carries the openLogs action, null details and empty text fields.
    EXPECT_EQ(json::write_compact(serialize_problem_value(p)),
              R"({"actions":[{"kind":"openLogs"}],"code":"x.y","details":null,"fix":"","title":"Title","what":"","why":""})");
    json::Writer w;
    w.begin_object().key("state").string("failed");
    // The added action goes in front of the existing openLogs.
    serialize_problem_field(w, problem_add_action(p, ProblemAction::open_settings("recovery")));
    w.end_object();
    EXPECT_EQ(w.str(),
              R"({"state":"failed","problem":{"code":"x.y","title":"Title","what":"","why":"","fix":"","details":null,"actions":[{"kind":"openSettings","value":"recovery"},{"kind":"openLogs"}]}})");
}

// Adding an action already in the list changes nothing and does not move it: openLogs stays last.
// A new action goes to the front. Two URL actions count as the same only when their URLs match.
TEST(Problem, ActionsAreDeduplicatedAndNewestFirst) {
    Problem p = problem_new("c", "t");
    p = problem_add_action(p, ProblemAction::retry());
    p = problem_add_action(p, ProblemAction::retry());
    p = problem_add_action(p, ProblemAction::open_logs());
    EXPECT_EQ(p.actions, (std::vector{ProblemAction::retry(), ProblemAction::open_logs()}));
    p = problem_add_action(p, ProblemAction::open_url("https://a"));
    p = problem_add_action(p, ProblemAction::open_url("https://a"));
    p = problem_add_action(p, ProblemAction::open_url("https://b"));
    EXPECT_EQ(p.actions, (std::vector{ProblemAction::open_url("https://b"),
                                      ProblemAction::open_url("https://a"), ProblemAction::retry(),
                                      ProblemAction::open_logs()}));
}

TEST(Problem, IoProblemByKindWithRedactedDetails) {
    // io_problem sets the code to "io" and chooses "why" by kind. It redacts the message and
    // appends the kind in parentheses. NotFound also gets a retry action in front of openLogs.
    Problem missing = io_problem("Couldn't save your settings.",
                                 util::IoError{util::IoKind::NotFound,
                                               "No such file: /home/alice/x (os error 2)"});
    EXPECT_EQ(missing.code, "io");
    EXPECT_EQ(missing.why, "A file or folder Corvyn expected is missing.");
    EXPECT_EQ(missing.details, "No such file: ~/x (os error 2) (NotFound)");
    EXPECT_EQ(missing.actions, (std::vector{ProblemAction::retry(), ProblemAction::open_logs()}));
    Problem denied = io_problem("w", platform::io_error_from_errno(EACCES));
    EXPECT_EQ(denied.why,
              "Windows refused access. Another program may be using the file, or it is read-only.");
    EXPECT_TRUE(denied.details->ends_with("(os error 13) (PermissionDenied)"));
    // A kind without its own text, here from ENOSPC, gets the generic reason and the internal fix
    // text.
    Problem other = io_problem("w", platform::io_error_from_errno(ENOSPC));
    EXPECT_EQ(other.why, "Windows reported an unexpected file error.");
    EXPECT_EQ(other.fix, internal_fix_text());
}

TEST(Problem, DetailsAreRedactedAndReplaced) {
    // A second call replaces the details rather than appending, and each value is redacted on the
    // way in.
    Problem p = problem_set_details(problem_new("c", "t"), "C:\\Users\\Bob\\x password=1");
    p = problem_set_details(p, "second C:\\Users\\Eve\\y");
    EXPECT_EQ(p.details, "second %USERPROFILE%\\y");
    // An input problem has no details and only the openLogs action.
    Problem input = invalid_input_problem("what", "fix");
    EXPECT_EQ(input.why, "The value didn't pass validation.");
    EXPECT_FALSE(input.details);
    EXPECT_EQ(input.actions, std::vector{ProblemAction::open_logs()});
    Problem task = background_task_problem("task 3 panicked");
    EXPECT_EQ(task.code, "internal");
    EXPECT_EQ(task.what, "A background task stopped unexpectedly.");
    EXPECT_EQ(task.details, "task 3 panicked");
    // The log text puts the code in brackets, followed by the readable text, with the details in
    // parentheses at the end.
    EXPECT_EQ(problem_log_text(task),
              "[internal] Something went wrong: A background task stopped unexpectedly. (task 3 panicked)");
}

}  // namespace
}  // namespace corvyn::core
