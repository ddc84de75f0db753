/*
 * Tests the bridge between the web page and the shell. parse_page_message turns the compact JSON a
 * page posts into an id, a command name and the argument text, and reports malformed input with an
 * error that keeps the id whenever one could be read, so the page can still be answered.
 * reply_script and event_script wrap JSON into calls on window.__corvyn, passing it as an escaped
 * string literal and refusing any text the JSON reader refuses. js_string_literal does that
 * escaping, and page_start_script can freeze Object.prototype.
 */
#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace corvyn::shell {
namespace {

TEST(PageBridge, ReadsAPostedCall) {
    // What the page posts: a string of compact JSON.
    auto m = parse_page_message(R"({"id":7,"cmd":"bootstrap","args":{"b":[1,2],"a":"x"}})");
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->cmd, "bootstrap");
    EXPECT_EQ(m->args_json, R"({"b":[1,2],"a":"x"})");  // keys kept in the page's order

    // A missing or null args field becomes an empty object, and the order of the message's own
    // keys doesn't matter.
    auto no_args = parse_page_message(R"({"cmd":"app_ready","id":1})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args_json, "{}");
    auto null_args = parse_page_message(R"({"id":2,"cmd":"x","args":null})");
    ASSERT_TRUE(null_args);
    EXPECT_EQ(null_args->args_json, "{}");

    // A call with no id is accepted with an empty id, so there is nothing to address a reply to.
    auto no_id = parse_page_message(R"({"cmd":"plugin:window|start_dragging","args":{"label":"main"}})");
    ASSERT_TRUE(no_id);
    EXPECT_FALSE(no_id->id);
    // 9007199254740991 is 2^53 - 1, the largest integer a double holds exactly; it is accepted,
    // while 2^53 is refused below.
    EXPECT_EQ(parse_page_message(R"({"id":9007199254740991,"cmd":"x"})")->id, 9007199254740991u);
}

TEST(PageBridge, RefusesMalformedMessages) {
    struct Case {
        std::string text;
        // The id the error still carries for answering the page; empty when the text isn't an
        // object or the id itself is bad.
        std::optional<uint64_t> answerable_id;
    };
    // Ids must be positive integers up to 2^53 - 1, so zero, negatives, fractions, strings and
    // 2^53 lose the id. Once a valid id is read, a missing, empty or non-string cmd, or args that
    // is neither object nor null, is refused with that id kept.
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"id":0,"cmd":"x"})", std::nullopt},
        {R"({"id":-1,"cmd":"x"})", std::nullopt},
        {R"({"id":1.5,"cmd":"x"})", std::nullopt},
        {R"({"id":"1","cmd":"x"})", std::nullopt},
        {R"({"id":9007199254740992,"cmd":"x"})", std::nullopt},
        {R"({"id":3})", 3},
        {R"({"id":4,"cmd":""})", 4},
        {R"({"id":5,"cmd":7})", 5},
        {R"({"id":6,"cmd":"x","args":[1]})", 6},
        {R"({"id":7,"cmd":"x","args":"{}"})", 7},
    };
    for (const auto& c : cases) {
        auto m = parse_page_message(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().id, c.answerable_id) << c.text;
        // Every refusal shares this prefix.
        EXPECT_TRUE(m.error().text.starts_with("invalid message: ")) << m.error().text;
    }
}

// The JSON travels as the content of a string literal rather than as script source, so the page
// receives the exact text.
TEST(PageBridge, RepliesAndEventsCarryTheirJsonAsText) {
    EXPECT_EQ(reply_script(12, true, R"({"a":"b"})"), R"(window.__corvyn.reply(12, true, "{\"a\":\"b\"}");)");
    EXPECT_EQ(reply_script(3, false, R"("Command x not found")"),
              R"(window.__corvyn.reply(3, false, "\"Command x not found\"");)");
    EXPECT_EQ(reply_script(4, true, "null"), R"(window.__corvyn.reply(4, true, "null");)");
    // The && guard makes an event sent before window.__corvyn exists do nothing; replies have no
    // such guard.
    EXPECT_EQ(event_script("settings://changed", R"({"general":{}})"),
              R"(window.__corvyn && window.__corvyn.event("settings://changed", "{\"general\":{}}");)");
    // A processor mask beyond 2^53 travels digit for digit; a script number literal would round it.
    EXPECT_EQ(reply_script(5, true, R"({"affinity":9223372036854775811})"),
              R"(window.__corvyn.reply(5, true, "{\"affinity\":9223372036854775811}");)");
    // Separators stay escaped inside the text.
    EXPECT_EQ(*event_script("x://y", "\"\xE2\x80\xA8</b>\""),
              R"(window.__corvyn && window.__corvyn.event("x://y", "\"\u2028<\/b>\"");)");
}

// Text that isn't valid JSON turns a reply into a fixed failed reply for the same id, so the id
// still gets an answer, while an event gets no script at all.
TEST(PageBridge, OnlyWellFormedJsonIsWrittenIntoScript) {
    // Whatever a faulty caller hands over, it never reaches the page.
    for (std::string bad : {"null); alert(1); (", "", "{\"a\":1} extra", "undefined", "[1,"}) {
        EXPECT_EQ(reply_script(5, true, bad),
                  R"(window.__corvyn.reply(5, false, "\"the reply couldn't be delivered\"");)")
            << bad;
        EXPECT_FALSE(event_script("x://y", bad)) << bad;
    }
    // The event name goes through the same escaping, so a quote in it can't end the literal.
    EXPECT_EQ(*event_script("a\"b", "1"), R"(window.__corvyn && window.__corvyn.event("a\"b", "1");)");
}

// The check before writing a value into script takes exactly what the JSON reader takes.
TEST(PageBridge, WritesIntoScriptExactlyWhatTheJsonReaderTakes) {
    struct Case {
        std::string text;
        bool json;
    };
    // Covers number grammar, literals, string escapes including surrogate pairs, invalid UTF-8,
    // structure and comments. Duplicate keys are accepted. Nesting is capped: 128 levels pass and
    // 129 fail, counting arrays and objects together.
    const Case cases[] = {
        {"0", true}, {"-0", true}, {"-12.5e+3", true}, {"1E-2", true}, {"18446744073709551616", true},
        {"01", false}, {"-", false}, {"1.", false}, {".5", false}, {"+1", false}, {"1e", false},
        {"1e+", false}, {"0x10", false}, {"NaN", false}, {"Infinity", false},
        {"true", true}, {"false", true}, {"null", true}, {"tru", false}, {"nulll", false}, {"True", false},
        {R"("")", true}, {R"("a\"b\\c\/d\b\f\n\r\t")", true}, {R"("\u00e9\uD83D\uDE00")", true},
        {"\"caf\xC3\xA9 \xE2\x80\xA8\"", true}, {"\"a", false}, {R"("\x")", false}, {R"("\u12")", false},
        {R"("\u12G4")", false}, {R"("\uD83D")", false}, {R"("\uD83Dx")", false}, {R"("\uDE00")", false},
        {R"("\uD83D\u0041")", false}, {"\"tab\there\"", false}, {std::string("\"nul\0\"", 6), false},
        {"\"\xC3\x28\"", false}, {"\"\xED\xA0\x80\"", false}, {"\xEF\xBB\xBF{}", false},
        {"{}", true}, {"[]", true}, {" \r\n\t[ 1 , { \"a\" : [ ] , \"b\" : { } } ]\n", true},
        {R"({"a":1,"a":2})", true}, {R"({"a":1,})", false}, {"[1,]", false}, {"[,1]", false},
        {R"({"a" 1})", false}, {R"({1:2})", false}, {R"({"a":})", false}, {"[1 2]", false},
        {"[1}", false}, {"{]", false}, {"[[]", false}, {"[]]", false}, {"{} {}", false}, {"1 x", false},
        {"/*c*/1", false}, {"1 // c", false}, {"\f1", false}, {"'a'", false},
        {std::string(128, '[') + std::string(128, ']'), true},
        {std::string(129, '[') + std::string(129, ']'), false},
        {std::string(64, '[') + std::string(64, '{') + std::string(128, '}'), false},
    };
    for (const auto& c : cases) {
        // Reader, event_script and reply_script must agree on every case; for rejected text the
        // reply differs from the plain wrapped form because the failure reply replaces it.
        EXPECT_EQ(json::parse(c.text).has_value(), c.json) << c.text;
        EXPECT_EQ(event_script("x://y", c.text).has_value(), c.json) << c.text;
        EXPECT_EQ(reply_script(1, true, c.text) == "window.__corvyn.reply(1, true, " + js_string_literal(c.text) + ");",
                  c.json)
            << c.text;
    }
}

TEST(PageBridge, StringLiteralsCannotBreakOutOfTheScript) {
    EXPECT_EQ(js_string_literal("a\"b\\c\nd"), R"("a\"b\\c\nd")");
    EXPECT_EQ(js_string_literal("x\xE2\x80\xA8y\xE2\x80\xA9z"), R"("x\u2028y\u2029z")");
    EXPECT_EQ(js_string_literal("</script>"), R"("<\/script>")");
    EXPECT_EQ(js_string_literal("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(PageBridge, StartScriptFreezesThePrototype) {
    // Freezing Object.prototype stops any script from adding or changing properties that all plain
    // objects inherit.
    EXPECT_EQ(page_start_script(true), "Object.freeze(Object.prototype);\n");
    EXPECT_EQ(page_start_script(false), "");
}

}  // namespace
}  // namespace corvyn::shell
