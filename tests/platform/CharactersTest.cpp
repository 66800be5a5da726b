#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Characters.h"

namespace characters = brenlo::characters;

TEST(Characters, CountAndCutByGraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t characters, codePoints;
        std::string firstTwo;
    } cases[] = {
        {"", 0, 0, ""},
        {"abc", 3, 3, "ab"},
        {"e\u0301e\u0301x", 3, 5, "e\u0301e\u0301"},  // combining accents
        {"\U0001F469\u200D\U0001F4BB!", 2, 4, "\U0001F469\u200D\U0001F4BB!"},  // one emoji sequence
        {"日本語", 3, 3, "日本"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characters::count(c.text), c.characters) << c.text;
        EXPECT_EQ(characters::codePoints(c.text), c.codePoints) << c.text;
        EXPECT_EQ(characters::prefix(c.text, 2), c.firstTwo) << c.text;
    }
    EXPECT_EQ(characters::prefix("abc", 0), "");
    EXPECT_EQ(characters::prefix("abc", 9), "abc");
}

TEST(Characters, TrimmingAndCase) {
    EXPECT_EQ(characters::trimmed(" \t\n a b \u00A0\u3000\r\n"), "a b");
    EXPECT_EQ(characters::trimmed("   "), "");
    EXPECT_EQ(characters::lowercased("HTTPS://WWW.ÄÖ.DE"), "https://www.äö.de");
    EXPECT_TRUE(characters::containsIgnoringCase("Große Straße", "STRASSE"));
    EXPECT_TRUE(characters::containsIgnoringCase("Große Straße", ""));
    EXPECT_FALSE(characters::containsIgnoringCase("Große", "grosser"));
}
