/*
 * Checks the two guards that text must pass before it is parsed as JSON: how deep its brackets
 * nest, and its size and freedom from NUL bytes. The cases sit exactly at each bound and one step
 * past it, with text built by `nested` from the depth limit itself. Each refusal is checked
 * through both entries, `parse`, which throws, and `parseOrDiscard`, which returns a discarded
 * value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"
#include "tests/support/TestFiles.h"

namespace brenlo {
namespace {

using nlohmann::json;
using testing::errorMessage;

// `open` and `close` may hold more than one bracket, so the real depth is `levels` times the
// brackets in `open`: nested(2, "[{\"k\":", "}]", "0") is four deep.
std::string nested(std::size_t levels, const std::string& open, const std::string& close, const std::string& inner) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

constexpr std::size_t limit = BoundedJSON::depthLimit;

TEST(BoundedJSON, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        const char* label;
        std::string text;
        bool within;
    };
    // The mixed cases need an even limit, as limit / 2 pairs must add up to the limit exactly.
    // Side by side, one outer array plus limit - 1 inside reaches the limit twice, which passes
    // only if closers lower the count again. In the escaped backslash case the string ends early,
    // so the outer bracket and the limit more behind it make one too many.
    const std::vector<Case> cases = {
        {"arrays at the limit", nested(limit, "[", "]", "1"), true},
        {"arrays one over", nested(limit + 1, "[", "]", "1"), false},
        {"objects at the limit", nested(limit, "{\"a\":", "}", "1"), true},
        {"objects one over", nested(limit + 1, "{\"a\":", "}", "1"), false},
        {"mixed at the limit", nested(limit / 2, "[{\"k\":", "}]", "0"), true},
        {"mixed one over", "[" + nested(limit / 2, "[{\"k\":", "}]", "0") + "]", false},
        {"side by side", "[" + nested(limit - 1, "[", "]", "") + "," + nested(limit - 1, "[", "]", "") + "]", true},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"escaped backslash closes it", "[\"\\\\\"" + std::string(limit, '[') + "]", false},
        {"unopened closers do not pay for openers", std::string(1000, ']') + nested(limit + 1, "[", "]", ""), false},
        {"not JSON at all", "]]]}}}", true},
    };
    for (const auto& c : cases) EXPECT_EQ(BoundedJSON::withinDepth(c.text), c.within) << c.label;
}

TEST(BoundedJSON, ParsesWhatFitsAndRefusesWhatDoesNot) {
    json deepest = 1;
    for (std::size_t i = 0; i < limit; ++i) deepest = json::array({deepest});
    EXPECT_EQ(BoundedJSON::parse(nested(limit, "[", "]", "1")), deepest);
    EXPECT_EQ(BoundedJSON::parse("\"bare\""), json("bare"));

    // Far deeper than any stack could copy, within a frame's size.
    const std::vector<std::string> hostile = {
        nested(120'000, "[", "]", ""),
        nested(40'000, "{\"a\":", "}", "1"),
        std::string(250'000, '['),
        "{\"arguments\":" + nested(100'000, "[", "]", "") + "}",
    };
    // The unclosed brackets are also bad syntax, yet they must get the depth message: the depth is
    // judged before the parser runs.
    for (const auto& text : hostile) {
        EXPECT_EQ(errorMessage([&] { BoundedJSON::parse(text); }), BoundedJSON::tooDeepMessage) << text.substr(0, 20);
        EXPECT_TRUE(BoundedJSON::parseOrDiscard(text).is_discarded()) << text.substr(0, 20);
    }
    // Text that is not JSON fails with the parser's own words.
    std::string broken = errorMessage([] { BoundedJSON::parse("{\"a\":"); });
    EXPECT_NE(broken.find("parse error"), std::string::npos) << broken;
    EXPECT_TRUE(BoundedJSON::parseOrDiscard("{\"a\":").is_discarded());
}

// The parser takes a NUL byte for the end of the text: a value followed by one and anything
// at all would otherwise be accepted as that value.
TEST(BoundedJSON, RefusesANulByteAndTextOverItsReadersBound) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t largest;
        const char* refusal;
    };
    // Literals with a NUL inside need their length spelled out, 15 and 7 bytes here, or the string
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"value, NUL, garbage", std::string("{\"a\":1}\0garbage", 15), BoundedJSON::sizeLimit, BoundedJSON::nulMessage},
        {"NUL alone", std::string(1, '\0'), BoundedJSON::sizeLimit, BoundedJSON::nulMessage},
        {"NUL inside a text", std::string("[\"a\0b\"]", 7), BoundedJSON::sizeLimit, BoundedJSON::nulMessage},
        {"escaped NUL is text", "[\"a\\u0000b\"]", BoundedJSON::sizeLimit, nullptr},
        {"at the reader's bound", "[1,2]", 5, nullptr},
        {"one byte over it", "[1,2] ", 5, BoundedJSON::tooLargeMessage},
        {"over the wire's bound whatever the reader says", std::string(BoundedJSON::sizeLimit + 1, ' '),
         BoundedJSON::sizeLimit * 2, BoundedJSON::tooLargeMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const char* refusal = BoundedJSON::refusal(c.text, c.largest);
        // A null refusal means the text is accepted. Both sides become strings so that the words
        // are compared, not the pointers.
        EXPECT_EQ(refusal ? std::string(refusal) : "", c.refusal ? std::string(c.refusal) : "");
        if (c.refusal) {
            EXPECT_EQ(errorMessage([&] { BoundedJSON::parse(c.text, c.largest); }), c.refusal);
            EXPECT_TRUE(BoundedJSON::parseOrDiscard(c.text, c.largest).is_discarded());
        } else {
            EXPECT_FALSE(BoundedJSON::parseOrDiscard(c.text, c.largest).is_discarded());
        }
    }
    EXPECT_EQ(BoundedJSON::parse("[\"a\\u0000b\"]"), json::array({std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace brenlo
