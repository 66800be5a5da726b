/*
 * Checks the table of tools an agent can call and the rules their arguments must meet. The listed
 * schemas are compared with a golden file, while the rules are tested through a helper that turns
 * a refusal into its message and a pass into "", so both outcomes fit in one table. Parameterised
 * suites feed such tables to a single test body. Normalising integers is tested apart from
 * validation, because it also has to cope with arguments that validation would refuse.
 */
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentwire/BrenloError.h"
#include "agentwire/Tool.h"

namespace brenlo {
namespace {

using nlohmann::json;

// The message of the failed check, or "" when the call passes.
std::string failure(const std::string& tool, const json& arguments) {
    // Only BrenloError becomes text; an exception of another type leaves the helper and fails the
    // calling test.
    try {
        Tool::validate(tool, arguments);
        return "";
    } catch (const BrenloError& e) {
        return e.message;
    }
}

// Appends whole pieces, so a multi-byte character is never split. Zero or fewer times gives "".
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ToolTest, ListedSchemasMatchTheGoldenFile) {
    // The path starts from a build-time macro, so the file is found whatever directory the test
    // runs in.
    std::ifstream file(std::string(BRENLO_SOURCE_DIR) + "/tests/agentwire/tools-list.json");
    // Stops here when the file can't be opened; parsing the empty text would throw and hide the
    // cause.
    ASSERT_TRUE(file) << "golden file missing";
    std::stringstream text;
    text << file.rdbuf();
    json golden = json::parse(text.str());

    // An array keeps the table's order, so moving a tool changes the listing and fails the
    // comparison even if no schema changed.
    json tools = json::array();
    for (const auto& tool : Tool::all()) tools.push_back(tool.schema());
    json listed = {{"tools", tools}};
    // The printed patch leads from the golden file to the current listing: an "add" is something
    // the code has and the file lacks.
    EXPECT_EQ(listed, golden) << json::diff(golden, listed).dump(2);
}

TEST(ToolTest, TableHoldsTwentyEightBrowserToolsInOrder) {
    const auto& all = Tool::all();
    // Must be an assertion that stops the test, since front() and back() below need a table that
    // isn't empty.
    ASSERT_EQ(all.size(), 28u);
    EXPECT_EQ(all.front().name, "browser_inbox");
    EXPECT_EQ(all.back().name, "browser_close");
    for (const auto& tool : all) {
        EXPECT_TRUE(tool.name.starts_with("browser_")) << tool.name;
        // Compares addresses, so find must point into the table that all() returns and not at a
        // copy. A duplicate name fails here too, because one lookup can't return both entries.
        EXPECT_EQ(Tool::find(tool.name), &tool);
        // A required name without a field definition could never be met: leaving it out and
        // sending an unknown key are both refused.
        for (const auto& name : tool.required) EXPECT_TRUE(tool.fields.contains(name)) << tool.name << " " << name;
    }
    EXPECT_EQ(Tool::find("Browser_open"), nullptr);
}

// A value nested far deeper than any parse lets through, built by moving each level into the
// next (copying it would recurse once per level).
json deep(int levels = 200'000) {
    // Two levels would give [["x"]], and zero levels the bare string.
    json value = "x";
    for (int i = 0; i < levels; ++i) {
        json outer = json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Validation looks at a nested value only to refuse it: however deep, it is never walked.
TEST(ToolTest, DeeplyNestedValuesFailTheirCheckWithoutBeingWalked) {
    // Wraps one action in a capture call whose url is valid, so only that action can be refused
    // and the message starts with "Action 1:". The action is moved all the way, as copying it
    // would recurse through its full depth.
    auto capture = [](json action) {
        json actions = json::array();
        actions.push_back(std::move(action));
        json arguments = {{"url", "https://a.test/"}};
        arguments["actions"] = std::move(actions);
        return arguments;
    };
    // Puts the deep value under one key. The other keys each case passes in are shallow and
    // acceptable, which leaves the deep one as the only cause of refusal.
    auto with = [](json arguments, const char* key) {
        arguments[key] = deep();
        return arguments;
    };
    struct DeepCase {
        const char* label;
        std::string tool;
        json arguments;
        std::string expected;
    };
    // Filled with push_back, which moves each temporary in. A braced list of cases would copy its
    // elements, and with them the deep values.
    std::vector<DeepCase> cases;
    cases.push_back({"string field", "browser_open", with(json::object(), "url"), "Invalid string for url"});
    cases.push_back({"integer field", "browser_scroll", with({{"tab", "T"}}, "dy"), "Invalid integer for dy"});
    cases.push_back({"Boolean field", "browser_screenshot", with({{"tab", "T"}}, "fullPage"),
                     "Expected true or false for fullPage"});
    // browser_tabs requires nothing, so the list after the colon is empty and the message ends in
    // a blank.
    cases.push_back(
        {"unknown field", "browser_tabs", with(json::object(), "extra"), "Invalid arguments. Required fields: "});
    // The deep value is itself an array of one element, so neither its type nor its count is
    // wrong. It is refused because that element is an array and not an object.
    cases.push_back(
        {"actions", "browser_capture", with({{"url", "https://a.test/"}}, "actions"), "Expected up to 12 actions."});
    cases.push_back({"action name", "browser_capture", capture(with({{"action", "click"}}, "name")),
                     "Action 1: Use an exact control name."});
    cases.push_back({"action kind", "browser_capture", capture(with({{"name", "Go"}}, "action")),
                     "Action 1: Unsupported capture action."});
    cases.push_back({"action role", "browser_capture", capture(with({{"action", "click"}, {"name", "Go"}}, "role")),
                     "Action 1: Invalid control role."});
    cases.push_back({"action text", "browser_capture", capture(with({{"action", "fill"}, {"name", "Go"}}, "text")),
                     "Action 1: Invalid string for text"});
    cases.push_back({"action offset", "browser_capture", capture(with({{"action", "scroll"}}, "dy")),
                     "Action 1: Invalid integer for dy"});
    // The same text that browser_click gives for an unknown key: ref and tab are listed, though a
    // capture action may not carry them itself.
    cases.push_back({"action extra", "browser_capture", capture(with({{"action", "submit"}, {"name", "Go"}}, "x")),
                     "Action 1: Invalid arguments. Required fields: ref, tab"});
    // The loop and the helper both take references, so the deep values aren't copied here either.
    for (const auto& c : cases) EXPECT_EQ(failure(c.tool, c.arguments), c.expected) << c.label;
}

// The label also becomes part of the test's name, so within one suite two labels must still differ
// after punctuation and blanks have turned into underscores.
struct Case {
    const char* label;
    std::string tool;
    json arguments;
    std::string expected;  // "" when the call passes
};

// Holds no state; it ties Case to the suites below, which each add rows under their own prefix.
class ValidationTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValidationTest, GivesTheRuleMessage) {
    const Case& c = GetParam();
    EXPECT_EQ(failure(c.tool, c.arguments), c.expected) << c.label;
}

// GoogleTest allows only letters, digits and underscores in these names, so "user and password"
// becomes "user_and_password".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.label;
    for (auto& ch : n) {
        // The cast matters for bytes above 127: where char is signed they are negative, and
        // isalnum is undefined for such values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

const std::string tab64(64, 't');
// Must stay above emoji64, which is built from it; constants in one file are initialised in the
// order they are defined.
const std::string grin = "\xF0\x9F\x98\x80";
const std::string emoji64 = repeat(grin, 64);  // 64 scalars, 256 bytes
const std::string urlMessage = "Use a full HTTP(S) URL without embedded credentials or brenlo://playground";

// A valid click, changed by extra: update() replaces keys that exist and adds the others. Passing
// a name therefore overwrites "Send", while passing a role adds a third key.
json click(json extra = json::object()) {
    json a = {{"action", "click"}, {"name", "Send"}};
    a.update(extra);
    return a;
}

// Each entry is valid by itself, so a list of 13 can be refused only for its length.
json clicks(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(click());
    return list;
}

// Takes actions as they are, even when they aren't an array. Rows with one action spell out
// json::array, because braces around a single JSON value may be read as that value itself and not
// as an array holding it.
json captureWith(json actions) { return {{"url", "https://example.com/"}, {"actions", std::move(actions)}}; }

// Missing keys, unknown keys and arguments that aren't an object share one message. It lists what
// the tool requires, not what was wrong: the unknown key row supplies both ref and tab and still
// sees them listed.
INSTANTIATE_TEST_SUITE_P(
    Keys, ValidationTest,
    ::testing::Values(
        Case{"unknown tool", "browser_nothing", json::object(), "Unknown tool."},
        Case{"names are case sensitive", "Browser_tabs", json::object(), "Unknown tool."},
        Case{"missing required url", "browser_open", {{"window", "new"}}, "Invalid arguments. Required fields: url"},
        Case{"no arguments allowed", "browser_team", {{"tab", "x"}}, "Invalid arguments. Required fields: "},
        Case{"unknown key",
             "browser_click",
             {{"tab", "a"}, {"ref", "b"}, {"x", 1}},
             "Invalid arguments. Required fields: ref, tab"},
        Case{"missing one of two", "browser_click", {{"tab", "a"}}, "Invalid arguments. Required fields: ref, tab"},
        Case{"not an object", "browser_tabs", json::array(), "Invalid arguments. Required fields: "},
        Case{"empty arguments", "browser_tabs", json::object(), ""},
        Case{"optional tab on a note", "browser_note", {{"text", "hi"}, {"tab", "a"}}, ""}),
    caseName);

// Integers are judged by value, so 15.0 passes as 15, while 5.5, true and "5" are refused. String
// limits count Unicode scalars: 64 emoji fill 256 bytes and still fit a limit of 64. Empty text is
// a per-field choice, allowed when filling a control but not in a reply. The huge unsigned row is
// the largest 64-bit value, which would turn into -1 if read as signed.
INSTANTIATE_TEST_SUITE_P(
    Values, ValidationTest,
    ::testing::Values(
        Case{"integer in range", "browser_inbox", {{"waitSeconds", 15}}, ""},
        Case{"integral float", "browser_inbox", {{"waitSeconds", 15.0}}, ""},
        Case{"integer above maximum", "browser_inbox", {{"waitSeconds", 16}}, "Invalid integer for waitSeconds"},
        Case{"boolean is not an integer", "browser_inbox", {{"waitSeconds", true}}, "Invalid integer for waitSeconds"},
        Case{"fraction", "browser_inbox", {{"waitSeconds", 5.5}}, "Invalid integer for waitSeconds"},
        Case{"string number", "browser_inbox", {{"waitSeconds", "5"}}, "Invalid integer for waitSeconds"},
        Case{"below negative minimum", "browser_scroll", {{"tab", "a"}, {"dy", -10001}}, "Invalid integer for dy"},
        Case{"negative minimum", "browser_scroll", {{"tab", "a"}, {"dy", -10000}}, ""},
        Case{"huge unsigned",
             "browser_snapshot",
             {{"tab", "a"}, {"offset", 18446744073709551615ull}},
             "Invalid integer for offset"},
        Case{"number is not a boolean",
             "browser_screenshot",
             {{"tab", "a"}, {"fullPage", 1}},
             "Expected true or false for fullPage"},
        Case{"boolean", "browser_screenshot", {{"tab", "a"}, {"fullPage", false}}, ""},
        Case{"empty fill text", "browser_fill", {{"tab", "a"}, {"ref", "r"}, {"text", ""}}, ""},
        Case{"empty reply text", "browser_reply", {{"id", "1"}, {"text", ""}}, "Invalid string for text"},
        Case{"tab of 64", "browser_close", {{"tab", tab64}}, ""},
        Case{"tab of 65", "browser_close", {{"tab", tab64 + "t"}}, "Invalid string for tab"},
        Case{"64 emoji count as 64", "browser_close", {{"tab", emoji64}}, ""},
        Case{"65 emoji", "browser_close", {{"tab", emoji64 + grin}}, "Invalid string for tab"},
        Case{"number for a string", "browser_close", {{"tab", 5}}, "Invalid string for tab"},
        Case{"fill text at its limit",
             "browser_fill",
             {{"tab", "a"}, {"ref", "r"}, {"text", std::string(32768, 'x')}},
             ""},
        Case{"fill text over its limit",
             "browser_fill",
             {{"tab", "a"}, {"ref", "r"}, {"text", std::string(32769, 'x')}},
             "Invalid string for text"}),
    caseName);

// The playground address must match exactly, capitals included. Length is checked before form, so
// an empty url gets the general string message and not the address one. Port 0 is refused although
// the address is otherwise well formed.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidationTest,
    ::testing::Values(
        Case{"https", "browser_open", {{"url", "https://example.com/a?b=c"}}, ""},
        Case{"http with port", "browser_open", {{"url", "http://127.0.0.1:8080/"}}, ""},
        Case{"playground", "browser_open", {{"url", "brenlo://playground"}}, ""},
        Case{"playground in capitals", "browser_open", {{"url", "BRENLO://playground"}}, urlMessage},
        Case{"user name", "browser_open", {{"url", "https://user@example.com/"}}, urlMessage},
        Case{"user and password", "browser_navigate", {{"tab", "a"}, {"url", "https://u:p@example.com/"}}, urlMessage},
        Case{"ftp", "browser_open", {{"url", "ftp://example.com/"}}, urlMessage},
        Case{"no host", "browser_open", {{"url", "https:///path"}}, urlMessage},
        Case{"port 0", "browser_open", {{"url", "http://example.com:0/"}}, urlMessage},
        Case{"not an address", "browser_capture", {{"url", "example.com"}}, urlMessage},
        Case{"length before address", "browser_open", {{"url", ""}}, "Invalid string for url"}),
    caseName);

// Actions are numbered from 1 in messages. A tab or ref of its own makes an action unsupported,
// and a click without a name is told about the name before its required fields are listed. Text in
// a fill action has a tighter limit than browser_fill: 8193 characters are too many here, while
// the tool itself takes 32768.
INSTANTIATE_TEST_SUITE_P(
    CaptureActions, ValidationTest,
    ::testing::Values(
        Case{"every action kind", "browser_capture",
             captureWith({click(),
                          {{"action", "fill"}, {"name", "Email"}, {"text", "a@b.c"}, {"role", "textbox"}},
                          {{"action", "select"}, {"name", "Size"}, {"value", ""}},
                          {{"action", "submit"}, {"name", "Send"}},
                          {{"action", "scroll"}, {"dy", 400}},
                          {{"action", "wait_for"}, {"text", "Done"}}}),
             ""},
        Case{"twelve actions", "browser_capture", captureWith(clicks(12)), ""},
        Case{"thirteen actions", "browser_capture", captureWith(clicks(13)), "Expected up to 12 actions."},
        Case{"actions not an array", "browser_capture", captureWith(click()), "Expected up to 12 actions."},
        Case{"an action not an object", "browser_capture", captureWith({click(), "click"}),
             "Expected up to 12 actions."},
        Case{"scroll without dy", "browser_capture", captureWith(json::array({{{"action", "scroll"}}})),
             "Action 1: Invalid arguments. Required fields: dy, tab"},
        Case{"click without name", "browser_capture", captureWith(json::array({{{"action", "click"}}})),
             "Action 1: Use an exact control name."},
        Case{"second action without name", "browser_capture", captureWith({click(), {{"action", "submit"}}}),
             "Action 2: Use an exact control name."},
        Case{"name too long", "browser_capture", captureWith(json::array({click({{"name", std::string(181, 'n')}})})),
             "Action 1: Use an exact control name."},
        Case{"empty role", "browser_capture", captureWith(json::array({click({{"role", ""}})})),
             "Action 1: Invalid control role."},
        Case{"fill text over 8192", "browser_capture",
             captureWith(json::array({{{"action", "fill"}, {"name", "Body"}, {"text", std::string(8193, 'x')}}})),
             "Action 1: Action text too long."},
        Case{"wait_for text over 1024", "browser_capture",
             captureWith(json::array({{{"action", "wait_for"}, {"text", std::string(2000, 'x')}}})),
             "Action 1: Invalid string for text"},
        Case{"fill without text", "browser_capture", captureWith(json::array({{{"action", "fill"}, {"name", "Body"}}})),
             "Action 1: Invalid arguments. Required fields: ref, tab, text"},
        Case{"name on a scroll", "browser_capture",
             captureWith(json::array({{{"action", "scroll"}, {"dy", 1}, {"name", "x"}}})),
             "Action 1: Invalid arguments. Required fields: dy, tab"},
        Case{"own tab", "browser_capture", captureWith(json::array({click({{"tab", "x"}})})),
             "Action 1: Unsupported capture action."},
        Case{"own ref", "browser_capture", captureWith(json::array({click({{"ref", "x"}})})),
             "Action 1: Unsupported capture action."},
        Case{"unknown action", "browser_capture", captureWith(json::array({{{"action", "hover"}, {"name", "x"}}})),
             "Action 1: Unsupported capture action."},
        Case{"action missing", "browser_capture", captureWith(json::array({{{"name", "x"}}})),
             "Action 1: Unsupported capture action."},
        Case{"action not a string", "browser_capture", captureWith(json::array({{{"action", 3}}})),
             "Action 1: Unsupported capture action."}),
    caseName);

// Every integer field of every tool, and the capture actions' "dy", arrive as integers however
// the agent wrote them; nothing else changes.
TEST(ToolTest, IntegersWrittenWithAFractionPartArriveAsIntegers) {
    // Walks the whole table, so an integer field added to a tool later is covered without a change
    // here. Such a field has to declare a minimum, since the loop reads it without checking that
    // it exists.
    for (const auto& tool : Tool::all()) {
        for (const auto& [key, property] : tool.fields.items()) {
            if (property.value("type", "") != "integer") continue;
            // The minimum is a value the field accepts; for dy in browser_scroll this gives {"dy":
            // -10000.0}. Other required fields are left out, so normalising must work on
            // incomplete arguments.
            json arguments = {{key, static_cast<double>(property["minimum"].get<std::int64_t>())}};
            json normal = Tool::normalized(tool.name, arguments);
            EXPECT_TRUE(normal[key].is_number_integer()) << tool.name << " " << key << ": " << normal.dump();
            EXPECT_EQ(normal[key].get<std::int64_t>(), property["minimum"].get<std::int64_t>()) << tool.name;
        }
    }
    // The name "2.0" looks like a number but is a string, and has to come through unchanged.
    json capture = {{"url", "https://example.com/"},
                    {"delayMs", 1000.0},
                    {"fullPage", true},
                    {"actions", {{{"action", "scroll"}, {"dy", -400.0}}, {{"action", "click"}, {"name", "2.0"}}}}};
    // Validation must accept the call while its integers are still written as floats.
    ASSERT_EQ(failure("browser_capture", capture), "");
    json normal = Tool::normalized("browser_capture", capture);
    // The type needs its own check, because the JSON library treats 1000.0 and 1000 as equal.
    EXPECT_TRUE(normal["delayMs"].is_number_integer());
    EXPECT_EQ(normal["delayMs"], 1000);
    EXPECT_TRUE(normal["actions"][0]["dy"].is_number_integer());
    EXPECT_EQ(normal["actions"][0]["dy"], -400);
    EXPECT_EQ(normal["actions"][1], capture["actions"][1]);
    EXPECT_EQ(normal["url"], capture["url"]);
    EXPECT_EQ(normal["fullPage"], true);
    // Values validation refuses are left as they are, for validation to name.
    EXPECT_EQ(Tool::normalized("browser_inbox", {{"waitSeconds", 5.5}})["waitSeconds"], 5.5);
    EXPECT_EQ(Tool::normalized("browser_inbox", {{"other", 5.0}})["other"], 5.0);
}

}  // namespace
}  // namespace brenlo
