/*
 * Reads one shared JSON record through three kinds of typed field access and compares how they
 * treat a field that is missing, null or of another kind. The lenient read returns an optional and
 * makes no difference between these. The strict read writes into an optional and fails only on
 * another kind, and the required read fills a plain value and fails on all three.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Brenlo/platform/JsonFields.h"

using namespace brenlo;
using nlohmann::json;

namespace {

// The number in huge is 2^64 - 1: it fits an unsigned 64-bit integer but no signed one. The parser
// keeps 2.0 as a floating-point number, so wholeFloat is not an integer although its value is
// whole.
const json record = json::parse(R"({
    "text": "a", "flag": true, "whole": 7, "negative": -3, "fraction": 1.5, "wholeFloat": 2.0,
    "huge": 18446744073709551615, "null": null, "list": [1], "object": {"text": "inner"}
})");

}  // namespace

TEST(JsonFields, ALenientReadTakesOnlyItsOwnKind) {
    EXPECT_EQ(JsonFields::lenient<std::string>(record, "text"), "a");
    EXPECT_EQ(JsonFields::lenient<bool>(record, "flag"), true);
    EXPECT_EQ(JsonFields::lenient<std::int64_t>(record, "whole"), 7);
    EXPECT_EQ(JsonFields::lenient<double>(record, "whole"), 7.0);
    EXPECT_EQ(JsonFields::lenient<double>(record, "fraction"), 1.5);
    EXPECT_EQ(JsonFields::lenient<int>(record, "negative"), -3);

    // Every field of another kind reads as none, as a missing one does.
    for (const char* key : {"missing", "null", "flag", "whole", "list", "object"})
        EXPECT_EQ(JsonFields::lenient<std::string>(record, key), std::nullopt) << key;
    for (const char* key : {"missing", "null", "text", "whole", "list"})
        EXPECT_EQ(JsonFields::lenient<bool>(record, key), std::nullopt) << key;
    // Whole numbers are JSON integers only, and only those the type holds.
    for (const char* key : {"fraction", "wholeFloat", "flag", "text", "huge"})
        EXPECT_EQ(JsonFields::lenient<std::int64_t>(record, key), std::nullopt) << key;
    EXPECT_EQ(JsonFields::lenient<std::uint64_t>(record, "huge"), std::numeric_limits<std::uint64_t>::max());
    // The value -3 must give none, not wrap round to a large unsigned number.
    EXPECT_EQ(JsonFields::lenient<unsigned>(record, "negative"), std::nullopt);
    EXPECT_EQ(JsonFields::lenient<double>(record, "flag"), std::nullopt);
    // A value that is no object has no fields.
    EXPECT_EQ(JsonFields::lenient<std::string>(json::array({"text"}), "text"), std::nullopt);
    EXPECT_EQ(JsonFields::lenient<std::string>(json("text"), "text"), std::nullopt);
}

TEST(JsonFields, AStrictReadFailsOnlyOnAFieldOfAnotherKind) {
    std::optional<std::string> text = "before";
    EXPECT_TRUE(JsonFields::strict(record, "text", text));
    EXPECT_EQ(text, "a");
    for (const char* key : {"missing", "null"}) {
        text = "before";
        EXPECT_TRUE(JsonFields::strict(record, key, text)) << key;
        EXPECT_EQ(text, std::nullopt) << key;
    }
    for (const char* key : {"flag", "whole", "list", "object"}) {
        text = "before";
        EXPECT_FALSE(JsonFields::strict(record, key, text)) << key;
        // A failed read leaves the target as it was, whereas a missing or null field counts as
        // success and empties it.
        EXPECT_EQ(text, "before") << key;
    }
    std::optional<std::int64_t> whole;
    EXPECT_FALSE(JsonFields::strict(record, "huge", whole));
    EXPECT_FALSE(JsonFields::strict(record, "fraction", whole));
}

TEST(JsonFields, ARequiredReadFailsOnAMissingOrNullFieldToo) {
    std::string text = "before";
    EXPECT_TRUE(JsonFields::required(record, "text", text));
    EXPECT_EQ(text, "a");
    for (const char* key : {"missing", "null", "flag"}) {
        text = "before";
        EXPECT_FALSE(JsonFields::required(record, key, text)) << key;
        EXPECT_EQ(text, "before") << key;
    }
    int small = 0;
    EXPECT_TRUE(JsonFields::required(record, "whole", small));
    EXPECT_EQ(small, 7);
    // The field is an integer, but its value lies beyond what int holds, and that is a failure
    // too.
    EXPECT_FALSE(JsonFields::required(record, "huge", small));
}
