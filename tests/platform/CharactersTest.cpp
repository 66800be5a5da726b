/*
 * Pins how text is counted, cut, trimmed, compared and flattened when a visible character may span
 * several code points and bytes. Tables pair an input with its expected result, and most
 * expectations turn on the difference between bytes, code points and grapheme clusters. The last
 * test combines these rules for a single line of interface text.
 */
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Characters.h"

namespace characters = brenlo::characters;

TEST(Characters, CountAndCutByGraphemeClusters) {
    struct Case {
        std::string text;
        // The two counts differ for joined text: woman, joiner, laptop and "!" are 4 code points
        // but 2 characters, so a prefix of two keeps all of it.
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
    // A length beyond the end gives the whole text.
    EXPECT_EQ(characters::prefix("abc", 9), "abc");
}

TEST(Characters, TrimmingAndCase) {
    EXPECT_EQ(characters::trimmed(" \t\n a b \u00A0\u3000\r\n"), "a b");
    EXPECT_EQ(characters::trimmed("   "), "");
    EXPECT_EQ(characters::lowercased("HTTPS://WWW.ÄÖ.DE"), "https://www.äö.de");
    // Matching needs full case folding, not lowercasing: "Straße" and "STRASSE" both fold to
    // "strasse". Below, "Große" folds to "grosse", which is one letter short of "grosser".
    EXPECT_TRUE(characters::containsIgnoringCase("Große Straße", "STRASSE"));
    EXPECT_TRUE(characters::containsIgnoringCase("Große Straße", ""));
    EXPECT_FALSE(characters::containsIgnoringCase("Große", "grosser"));
    // Unicode white space of every kind, between words and at the ends, becomes single blanks.
    EXPECT_EQ(characters::collapsedWhitespace("\u00A0 click\t\u3000the \u2028 Save\n"), "click the Save");
    EXPECT_EQ(characters::collapsedWhitespace(" \t "), "");
}

TEST(Characters, OneLineForTheInterface) {
    struct Case {
        const char* label;
        std::string text;
        // Counted in characters, with the ellipsis included: a long run of E at limit 5 becomes
        // four E and the ellipsis, while exactly five E stay uncut.
        std::size_t limit;
        std::string shown;
    } cases[] = {
        {"plain", "Vault is locked.", 20, "Vault is locked."},
        {"line breaks and tabs become one space", "Vault\r\n\n is\tlocked.\u2028Try again.", 40,
         "Vault is locked. Try again."},
        {"controls dropped", std::string("a\x01\x1b[31mb\x7f", 9) + "c", 20, "a[31mbc"},
        {"bidirectional controls dropped", "abc\u202Etxt.exe\u202C\u2066x\u2069\u200F", 20, "abctxt.exex"},
        {"ends trimmed", " \n Locked \n", 20, "Locked"},
        {"cut with an ellipsis", std::string(100'000, 'E'), 5, "EEEE\u2026"},
        {"exactly at the limit", "EEEEE", 5, "EEEEE"},
        {"never inside a character", "\U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BBe\u0301e\u0301", 3,
         "\U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BB\u2026"},
        {"joiners of a script kept", "\u0915\u094D\u200D\u0937", 20, "\u0915\u094D\u200D\u0937"},
        {"nothing left", "\n\u202E\t", 20, ""},
    };
    // Dropping a control removes that character alone: after the escape byte goes, "[31m" stays as
    // ordinary text.
    for (const auto& c : cases) EXPECT_EQ(characters::oneLine(c.text, c.limit), c.shown) << c.label;
}
