/*
 * Tests the command dispatcher: the shared command list, the per-dispatcher table that record
 * checks are written into, and what invoke does with each call. Invoke returns false for a name it
 * doesn't know. Otherwise it answers once through the call's callback, either with the body's
 * reply or with a refusal made before any body runs, for bad arguments or a payload that isn't
 * JSON. Commands without a body still check their arguments and then answer with an unavailable
 * problem, and a body that throws becomes an internal problem.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/runtime.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::commands {
namespace {

// Collects the answers of calls, which may arrive on pool threads.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> got;

    shell::CommandCall call(std::string name, std::string args) {
        // The callback may run on a pool thread, so each answer is stored under the mutex and then
        // wakes any wait_for.
        return {std::move(name), std::move(args), [this](bool ok, std::string json) {
                    std::lock_guard lock(mutex);
                    got.emplace_back(ok, std::move(json));
                    cv.notify_all();
                }};
    }
    std::vector<std::pair<bool, std::string>> wait_for(size_t n) {
        std::unique_lock lock(mutex);
        // Gives up after 30 seconds and returns what has come so far, so a missing answer fails
        // the size checks instead of hanging the test.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= n; });
        return got;
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    core::Runtime runtime{2, 2};
    Dispatcher dispatcher{CommandContext{}, runtime};
    Answers answers;
};

// The set of names matching the list's size shows no name appears twice; the other 63 commands are
// neither Async nor Blocking.
TEST(CommandList, HoldsSeventyEightUniqueCommandsWithTheirModes) {
    const auto& list = command_list();
    EXPECT_EQ(list.size(), 78u);
    std::set<std::string_view> names;
    size_t async = 0, blocking = 0;
    for (const auto& spec : list) {
        names.insert(spec.name);
        async += spec.mode == Mode::Async;
        blocking += spec.mode == Mode::Blocking;
    }
    EXPECT_EQ(names.size(), 78u);
    EXPECT_EQ(async, 6u);
    EXPECT_EQ(blocking, 9u);
}

tl::expected<void, json::Error> refuse_every_record(const json::Value& v) {
    // Refuses any value, so the text expected nothing in an answer shows this check ran.
    return tl::unexpected(json::invalid_value(v, "nothing"));
}

TEST(CommandTable, RecordChecksStayInTheirOwnDispatcherAndTheListIsNeverWritten) {
    core::Runtime runtime{1, 1};
    Dispatcher checked{CommandContext{}, runtime};
    // Attaches the check to the flags key of flags_validate in this dispatcher's own table only.
    checked.set_record_check("flags_validate", "flags", refuse_every_record);
    // A second dispatcher built afterwards (another test, another window) reads its own table,
    // so calls already running never see a table that is being changed.
    Dispatcher plain{CommandContext{}, runtime};
    int runs = 0;
    for (Dispatcher* d : {&checked, &plain})
        d->set_body("flags_validate", [&](CommandContext&, const Args&) {
            ++runs;
            return reply_null();
        });

    Answers answers;
    ASSERT_TRUE(checked.invoke(answers.call("flags_validate", R"({"flags":{}})")));
    ASSERT_TRUE(plain.invoke(answers.call("flags_validate", R"({"flags":{}})")));
    // Both answers are already in when invoke returns, so no wait is needed before reading them.
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_FALSE(answers.got[0].first);
    EXPECT_NE(answers.got[0].second.find("expected nothing"), std::string::npos) << answers.got[0].second;
    EXPECT_EQ(answers.got[1], std::make_pair(true, std::string("null")));
    // Only the plain dispatcher reaches the body; the checked one refuses before it runs.
    EXPECT_EQ(runs, 1);

    // The shared list holds no check on any argument, while the checked dispatcher's own copy
    // holds the one set above.
    for (const auto& spec : command_list())
        for (const auto& arg : spec.args) EXPECT_EQ(arg.check, nullptr) << spec.name << " " << arg.key;
    const CommandSpec* own = find_command(checked.commands(), "flags_validate");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->args.at(0).check, &refuse_every_record);
}

TEST_F(DispatcherTest, UnknownOrWrongCaseNamesAreNotHandled) {
    // Names are matched exactly: a capital letter or a trailing space leaves the call unhandled,
    // and no answer is sent.
    EXPECT_FALSE(dispatcher.invoke(answers.call("Bootstrap", "{}")));
    EXPECT_FALSE(dispatcher.invoke(answers.call("bootstrap ", "{}")));
    EXPECT_TRUE(answers.got.empty());
}

TEST_F(DispatcherTest, ExtractionRefusesWithExactTextsAndRunsNoBody) {
    int runs = 0;
    dispatcher.set_body("history_pin", [&](CommandContext&, const Args&) {
        ++runs;
        return reply_null();
    });
    dispatcher.set_body("logs_tail", [&](CommandContext&, const Args&) {
        ++runs;
        return reply_null();
    });
    struct Case {
        std::string name, args, answer;
    };
    // Each refusal is a JSON string naming the key and command, then the reason in a fixed form: a
    // missing key, a wrong type with the value shown, or a value outside the unsigned 64-bit
    // range.
    const Case cases[] = {
        {"history_pin", R"({"jobId":"a"})",
         R"("invalid args `pinned` for command `history_pin`: command history_pin missing required key pinned")"},
        {"history_pin", R"({"jobId":"a","pinned":"yes"})",
         R"("invalid args `pinned` for command `history_pin`: invalid type: string \"yes\", expected a boolean")"},
        {"history_pin", R"({"jobId":null,"pinned":true})",
         R"("invalid args `jobId` for command `history_pin`: invalid type: null, expected a string")"},
        {"logs_tail", R"({"limit":-1})",
         R"("invalid args `limit` for command `logs_tail`: invalid value: integer `-1`, expected u64")"},
        {"logs_tail", R"({"limit":2.5})",
         R"("invalid args `limit` for command `logs_tail`: invalid type: floating point `2.5`, expected u64")"},
    };
    for (const auto& c : cases) {
        Answers local;
        ASSERT_TRUE(dispatcher.invoke(local.call(c.name, c.args)));
        // A refusal is answered before invoke returns, so the count can be checked at once.
        ASSERT_EQ(local.got.size(), 1u);
        EXPECT_FALSE(local.got[0].first);
        EXPECT_EQ(local.got[0].second, c.answer);
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, APayloadThatIsNotJsonIsRefusedWithTheParseErrorAndRunsNoBody) {
    int runs = 0;
    auto counting = [&](CommandContext&, const Args&) {
        ++runs;
        return reply_json("[]");
    };
    dispatcher.set_body("notices_take", counting);
    dispatcher.set_body("roblox_latest", counting);
    struct Case {
        std::string name, args;
    };
    // An inline command without arguments and an async one with a flag.
    const Case cases[] = {{"notices_take", "garbage"},
                          {"notices_take", "{"},
                          {"roblox_latest", R"({"refresh":true)"}};
    for (const auto& c : cases) {
        Answers local;
        ASSERT_TRUE(dispatcher.invoke(local.call(c.name, c.args)));
        // roblox_latest may answer on a pool thread, so every case waits for its one answer.
        auto got = local.wait_for(1);
        ASSERT_EQ(got.size(), 1u) << c.args;
        EXPECT_FALSE(got[0].first) << c.args;
        std::string expected;
        // The refusal carries the parser's own error text for the same payload, escaped as a JSON
        // string.
        json::append_escaped(expected, "invalid args: " + json::parse(c.args).error().text());
        EXPECT_EQ(got[0].second, expected);
    }
    // Joining the pool makes sure no async body ran late before runs is checked.
    runtime.join();
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, OptionalNullIsAbsentAndNoPayloadMeansNoKeys) {
    std::optional<std::string> seen = "unset";
    dispatcher.set_body("roblox_launch", [&](CommandContext&, const Args& args) {
        seen = args.optional_text("input");
        return reply_null();
    });
    // An empty payload counts as an object with no keys, so the optional input is absent rather
    // than an error.
    ASSERT_TRUE(dispatcher.invoke(answers.call("roblox_launch", "")));
    EXPECT_EQ(seen, std::nullopt);
    seen = "unset";
    ASSERT_TRUE(dispatcher.invoke(answers.call("roblox_launch", R"({"input":null})")));
    EXPECT_EQ(seen, std::nullopt);
    ASSERT_TRUE(dispatcher.invoke(answers.call("roblox_launch", R"({"input":"123"})")));
    EXPECT_EQ(seen, "123");
    // Each body ran before invoke returned, so seen and the answers can be read without waiting.
    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0], std::make_pair(true, std::string("null")));
}

TEST_F(DispatcherTest, UnbuiltCommandsStillRefuseBadArgumentsThenAnswerUnavailable) {
    ASSERT_TRUE(dispatcher.invoke(answers.call("profiles_export", R"({"id":"x"})")));
    // profiles_export has no body here: the first call lacks path and is refused for it, and the
    // second passes the checks and gets the unavailable problem, with its keys in alphabetical
    // order.
    ASSERT_TRUE(dispatcher.invoke(answers.call("profiles_export", R"({"id":"x","path":"/tmp/p"})")));
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_NE(answers.got[0].second.find("missing required key path"), std::string::npos);
    EXPECT_EQ(answers.got[1].second,
              R"({"actions":[{"kind":"openLogs"}],"code":"unavailable","details":null,"fix":"","title":"Not available yet","what":"This feature is not available in this version.","why":""})");
}

TEST_F(DispatcherTest, AsyncAndBlockingAnswerExactlyOnce) {
    dispatcher.set_body("roblox_latest", [](CommandContext&, const Args& args) {
        return reply_json(args.flag("refresh") ? "true" : "false");
    });
    dispatcher.set_body("mods_clear", [](CommandContext&, const Args&) -> Reply {
        throw std::runtime_error("worker job panicked");
    });
    dispatcher.set_body("mods_set_font", [](CommandContext&, const Args&) {
        return reply_problem(core::problem_new("mods.font", "Bad font"));
    });
    ASSERT_TRUE(dispatcher.invoke(answers.call("roblox_latest", R"({"refresh":true})")));
    ASSERT_TRUE(dispatcher.invoke(answers.call("mods_clear", R"({"kind":"font"})")));
    ASSERT_TRUE(dispatcher.invoke(answers.call("mods_set_font", R"({"path":"/x.ttf"})")));
    // The answers may come in any order, so they are compared as a set of texts.
    auto got = answers.wait_for(3);
    runtime.join();
    // The count is still 3 after the pool is joined, so no command answered twice.
    ASSERT_EQ(answers.got.size(), 3u);
    std::set<std::string> texts;
    for (const auto& [ok, text] : got) texts.insert((ok ? "ok " : "err ") + text);
    EXPECT_TRUE(texts.count("ok true"));
    bool saw_task_problem = false, saw_font = false;
    for (const auto& t : texts) {
        // The thrown exception becomes an internal problem whose text includes the exception's
        // message.
        saw_task_problem |= t.find("A background task stopped unexpectedly.") != std::string::npos &&
                            t.find("\"code\":\"internal\"") != std::string::npos &&
                            t.find("worker job panicked") != std::string::npos;
        saw_font |= t.find("\"code\":\"mods.font\"") != std::string::npos;
    }
    EXPECT_TRUE(saw_task_problem);
    EXPECT_TRUE(saw_font);
}

}  // namespace
}  // namespace corvyn::commands
