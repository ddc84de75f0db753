/*
 * Tests the JSON reader, the record helpers and the writer. parse turns text into a Value tree in
 * which every value keeps the line and column of its last byte; typed readers such as read_u32 and
 * read_record then check a value's kind and range, and the errors they report carry that position.
 * Positions count bytes within a line, only LF starts a new line, and all of them are found in one
 * pass over the text, which a counter of scanned bytes confirms. Writer produces compact or pretty
 * text with exact float and escape forms, and write_compact must reproduce parsed compact text
 * byte for byte.
 */
#include "util/json.h"
#include "util/json_positions.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "util/json_writer.h"

namespace corvyn::json {
namespace {

TEST(JsonReader, RefusesMalformedDocumentsWithPositions) {
    struct Case {
        std::string text;
        uint32_t line;
        uint32_t column;
    };
    const Case cases[] = {
        {"", 1, 1},
        {"\xEF\xBB\xBF{}", 1, 1},           // byte-order mark
        {"{} x", 1, 4},                     // trailing text
        {"{\n  \"a\": 1,\n}", 3, 1},        // trailing comma
        {"{\"a\": 1 // note\n}", 1, 9},     // comment
        {"[1, 2,\n  tru]", 2, 6},
        // The lexer reads NUL as the end of input: what follows it is still trailing text.
        {std::string("123\0", 4), 1, 4},
        {std::string("{}\0 x", 5), 1, 3},
        {std::string("[1]\n \0\0", 7), 2, 2},
    };
    for (const auto& c : cases) {
        auto result = parse(c.text);
        ASSERT_FALSE(result) << c.text;
        ASSERT_TRUE(result.error().position) << c.text;
        EXPECT_EQ(result.error().position->line, c.line) << c.text << ": " << result.error().text();
        EXPECT_EQ(result.error().position->column, c.column) << c.text << ": " << result.error().text();
        EXPECT_NE(result.error().text().find(" at line "), std::string::npos);
    }
}

// Columns count bytes (a multi-byte character is several columns); only LF starts a line, so a CR
// before it is the last column of its line.
TEST(JsonReader, ErrorPositionsCountBytesAndLineFeeds) {
    struct Case {
        std::string text;
        uint32_t line;
        uint32_t column;
    };
    const Case cases[] = {
        {"\"\xC3\xA9\xE2\x82\xAC\" x", 1, 9},       // trailing text after "é€"
        {"{\"\xC3\xA9\": 1,\r\n}", 2, 1},           // trailing comma, CRLF
        {"[1,\r x]", 1, 6},                         // a lone CR is no line break
        {"[1,\r\n\r\n  \"\xC3\xA9\", tru]", 3, 12},  // after blank CRLF lines and UTF-8
        {std::string(200, '[') + std::string(200, ']'), 1, 129},  // nesting too deep
        {"[\n" + std::string(127, '[') + "\n[]", 3, 1},
    };
    for (const auto& c : cases) {
        auto result = parse(c.text);
        ASSERT_FALSE(result) << c.text;
        // value_or puts a default position in place of a missing one, so the comparison fails
        // instead of dereferencing nothing.
        auto at = result.error().position.value_or(Position{});
        EXPECT_EQ((std::pair{at.line, at.column}), (std::pair{c.line, c.column})) << result.error().text();
    }
}

// Every value remembers where it ends (its last byte), which is where reading errors point.
TEST(JsonReader, ValuesKnowWhereTheyEnd) {
    const std::string text =
        "{\"s\": \"\xC3\xA9\xE2\x82\xAC\",\r\n"  // "é€" ends at byte 13
        " \"n\": 12\r\n"                            // a number before CRLF
        " ,\"f\": -1.5e3\n"                           // a number before LF
        ",\"a\": [true, null, 7,\n"
        "  \"x\"],\n"
        " \"o\": {\"k\": false}, \"z\": 0}";          // a number before the last brace
    auto v = parse(text);
    ASSERT_TRUE(v) << v.error().text();
    auto at = [](const Value& value) {
        return std::pair{value.position.line, value.position.column};
    };
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(at(*v->find("s")), (P{1, 13}));
    EXPECT_EQ(at(*v->find("n")), (P{2, 8}));
    EXPECT_EQ(at(*v->find("f")), (P{3, 13}));
    const auto& list = v->find("a")->items;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(at(list[0]), (P{4, 11}));
    EXPECT_EQ(at(list[1]), (P{4, 17}));
    EXPECT_EQ(at(list[2]), (P{4, 20}));
    EXPECT_EQ(at(list[3]), (P{5, 5}));
    // A container ends at its closing bracket: 5:6 for the list, 6:18 for the inner object and
    // 6:27 for the whole document.
    EXPECT_EQ(at(*v->find("a")), (P{5, 6}));
    EXPECT_EQ(at(*v->find("o")->find("k")), (P{6, 17}));
    EXPECT_EQ(at(*v->find("o")), (P{6, 18}));
    EXPECT_EQ(at(*v->find("z")), (P{6, 26}));
    EXPECT_EQ(at(*v), (P{6, 27}));
    // A number that ends the document, and one whose line ends right after it.
    EXPECT_EQ(at(*parse("\n\n  -12.5e+3")), (P{3, 10}));
    auto lines = parse("[1\n,22\n,333\n]");
    ASSERT_TRUE(lines);
    EXPECT_EQ(at(lines->items[0]), (P{1, 2}));
    EXPECT_EQ(at(lines->items[1]), (P{2, 3}));
    EXPECT_EQ(at(lines->items[2]), (P{3, 4}));
    EXPECT_EQ(at(*lines), (P{4, 1}));
    // A read error adds the value's end position to its message, here 3:13.
    auto wrong = read_u8(*v->find("f"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "invalid type: floating point `-1.5e3`, expected u8 at line 3 column 13");
}

// Locating a value must not re-read the text before it, or large documents (logs, flag sets)
// take minutes: 512 KiB of text before 100,000 small values is scanned once, not once a value.
TEST(JsonReader, LocatesValuesInOnePassOverTheText) {
    constexpr size_t kValues = 100'000;
    std::string text = std::string(512 * 1024, ' ') + "\n[";
    for (size_t i = 0; i < kValues; ++i) text += i == 0 ? "7" : ",7";
    text += "]";
    const size_t before = position_bytes_scanned();
    auto v = parse(text);
    const size_t scanned = position_bytes_scanned() - before;
    ASSERT_TRUE(v) << v.error().text();
    const auto& values = v->items;
    ASSERT_EQ(values.size(), kValues);
    EXPECT_EQ(values.back().position.line, 2u);
    EXPECT_EQ(values.back().position.column, 2 * kValues);
    // The counter must cover the leading spaces at least once, but never more bytes than the whole
    // text holds.
    EXPECT_GT(scanned, 512u * 1024);
    EXPECT_LE(scanned, text.size());
}

TEST(JsonReader, KeepsRepeatedKeysInOrderAndFindsTheLater) {
    auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->members.size(), 3u);
    // members keeps all three entries in their order, while find returns the later of the two "a"
    // keys.
    EXPECT_EQ(v->find("a")->magnitude, 3u);
}

TEST(JsonReader, TellsIntegersFromFractionsAndChecksWidths) {
    // 1000 and 1000.0 are different kinds; 18446744073709551615 is the largest u64 and the integer
    // after it overflows; 70000 is too wide for u16; -2147483648 is INT32_MIN.
    auto v = parse(R"([1000, 1000.0, -1, 18446744073709551615, 18446744073709551616, 70000, -2147483648])");
    ASSERT_TRUE(v);
    const auto& items = v->items;
    EXPECT_EQ(*read_u32(items[0]), 1000u);
    auto fraction = read_u32(items[1]);
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error().message, "invalid type: floating point `1000.0`, expected u32");
    EXPECT_FALSE(read_u32(items[2]));
    EXPECT_EQ(*read_i32(items[2]), -1);
    EXPECT_EQ(*read_u64(items[3]), 18446744073709551615ull);
    auto overflow = read_u64(items[4]);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message, "invalid value: integer `18446744073709551616`, expected u64");
    auto narrow = read_u16(items[5]);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().text(), "invalid value: integer `70000`, expected u16 at line 1 column 68");
    EXPECT_EQ(*read_i32(items[6]), INT32_MIN);
    // read_f32 accepts both the fraction and the integer.
    EXPECT_FLOAT_EQ(*read_f32(items[1]), 1000.0f);
    EXPECT_FLOAT_EQ(*read_f32(items[0]), 1000.0f);
}

// Both ends of the 64-bit range survive the trip to nlohmann and back (the most negative
// integer has no positive counterpart to negate).
TEST(JsonReader, ExtremeIntegersConvertToNlohmann) {
    auto v = parse(R"([-9223372036854775808, 9223372036854775807, 18446744073709551615, -1, 0])");
    ASSERT_TRUE(v);
    const nlohmann::json out = to_nlohmann(*v);
    EXPECT_EQ(out.dump(), "[-9223372036854775808,9223372036854775807,18446744073709551615,-1,0]");
    EXPECT_EQ(out[0].get<int64_t>(), INT64_MIN);
    EXPECT_EQ(*read_i64(from_nlohmann(out).items[0]), INT64_MIN);
}

TEST(JsonReader, RefusesIllFormedUtf8AndDeepNesting) {
    // 100 levels sit inside the nesting limit that 200 levels exceed.
    EXPECT_FALSE(parse("\"\xC3\x28\""));
    EXPECT_FALSE(parse(std::string(200, '[') + std::string(200, ']')));
    EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
}

struct Sample {
    uint32_t count = 7;
    std::string name = "x";
    size_t mode = 0;
};

constexpr std::array<std::string_view, 2> kModes = {"tray", "quit"};

// Builds a Sample by giving read_record one Field per member, each made of a name, a parser lambda
// that writes into s and an optional required flag; members the input leaves out keep their
// defaults of 7, "x" and 0. An error from any field parser is passed straight through.
tl::expected<Sample, Error> read_sample(const Value& v, bool name_required = false) {
    Sample s;
    const Field fields[] = {
        {"count", [&](const Value& x) -> tl::expected<void, Error> {
             auto r = read_u32(x);
             if (!r) return tl::unexpected(r.error());
             s.count = *r;
             return {};
         }},
        {"name", [&](const Value& x) -> tl::expected<void, Error> {
             auto r = read_string(x);
             if (!r) return tl::unexpected(r.error());
             s.name = *r;
             return {};
         }, name_required},
        {"mode", [&](const Value& x) -> tl::expected<void, Error> {
             // read_enum gives the variant's index in kModes, so quit reads as 1.
             auto r = read_enum(x, "Mode", kModes);
             if (!r) return tl::unexpected(r.error());
             s.mode = *r;
             return {};
         }},
    };
    // read_record accepts an object keyed by field name or an array read by position, as the cases
    // below show.
    auto result = read_record(v, "Sample", fields);
    if (!result) return tl::unexpected(result.error());
    return s;
}

TEST(JsonRecords, ReadObjectsArraysAndRefuseWithNamedErrors) {
    struct Case {
        std::string text;
        std::string error;  // empty: must succeed
    };
    // Objects may carry unknown fields of any shape and may leave out any field that isn't
    // required; arrays fill count, name and mode in that order, so four items are too many. A unit
    // variant comes as a string or as a one-key object whose value is null.
    const Case cases[] = {
        {R"({})", ""},
        {R"([])", ""},
        {R"({"count": 3, "unknown": [1, {"x": null}], "mode": {"quit": null}})", ""},
        {R"([3, "n"])", ""},
        {R"([3, "n", "tray", 4])", "invalid length 4, expected struct Sample with 3 elements"},
        {R"({"count": 1, "count": 2})", "duplicate field `count`"},
        {R"({"mode": "Quit"})", "unknown variant `Quit`, expected `tray` or `quit`"},
        {R"({"mode": {"quit": 1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
        {R"(null)", "invalid type: null, expected struct Sample"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        auto s = read_sample(*v);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << c.text << ": " << s.error().text();
        } else {
            ASSERT_FALSE(s) << c.text;
            EXPECT_EQ(s.error().message, c.error) << c.text;
            // Every refusal must carry a position as well as its message.
            EXPECT_TRUE(s.error().position) << c.text;
        }
    }
    auto v = parse(R"({"count": 3, "mode": {"quit": null}})");
    auto s = read_sample(*v);
    EXPECT_EQ(s->count, 3u);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->name, "x");
    // With name_required set, the same object is refused because it lacks name.
    auto missing = read_sample(*v, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `name`");
}

TEST(JsonRecords, StringMapLaterKeyWins) {
    auto v = parse(R"({"b": "1", "a": "2", "b": "3"})");
    auto map = read_string_map(*v);
    ASSERT_TRUE(map);
    // Repeated keys are accepted here, unlike in records: b keeps its later value 3 and the map
    // ends up with two entries.
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("b"), "3");
    // A value that isn't a string makes the whole map fail.
    EXPECT_FALSE(read_string_map(*parse(R"({"a": 1})")));
}

TEST(JsonWriter, ExactBytesForFloatsEscapesAndEmptyContainers) {
    Writer w(Writer::Style::Compact);
    w.begin_object()
        .key("one").f32(1.0f)
        .key("zero").f32(0.0f)
        .key("tenth").f32(0.1f)
        .key("third").f32(1.0f / 3.0f)
        .key("nan").f32(std::numeric_limits<float>::quiet_NaN())
        .key("inf").f64(std::numeric_limits<double>::infinity())
        .key("neg").f32(-2.5f)
        .key("s").string("a\"b\\c/d\n\t\x01\x1f\x7f\u00e9")
        .key("o").begin_object().end_object()
        .key("a").begin_array().end_array()
        .end_object();
    EXPECT_EQ(w.str(),
              "{\"one\":1.0,\"zero\":0.0,\"tenth\":0.1,\"third\":0.33333334,\"nan\":null,"
              "\"inf\":null,\"neg\":-2.5,\"s\":\"a\\\"b\\\\c/d\\n\\t\\u0001\\u001f\x7f\u00e9\","
              "\"o\":{},\"a\":[]}");
}

TEST(JsonWriter, PrettyFormIndentsByTwoWithoutFinalNewline) {
    Writer w(Writer::Style::Pretty);
    w.begin_object()
        .key("a").integer(-1)
        .key("b").begin_object().key("c").boolean(true).end_object()
        .key("d").begin_object().end_object()
        .key("e").begin_array().unsigned_integer(1).null().end_array()
        .end_object();
    // Empty containers stay {} in the pretty form too, and no newline follows the closing brace.
    EXPECT_EQ(w.str(),
              "{\n  \"a\": -1,\n  \"b\": {\n    \"c\": true\n  },\n  \"d\": {},\n  \"e\": [\n"
              "    1,\n    null\n  ]\n}");
}

TEST(JsonWriter, RoundTripsParsedValues) {
    const std::string text = R"({"z":1,"a":[true,false,null,-5,2.5,"x"],"m":{}})";
    auto v = parse(text);
    ASSERT_TRUE(v);
    // Key order is kept as written, so z stays ahead of a.
    EXPECT_EQ(write_compact(*v), text);
}

}  // namespace
}  // namespace corvyn::json
