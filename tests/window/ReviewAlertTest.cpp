// What the review alert shows of a text: invisible and direction-changing characters by name,
// tabs and line breaks as they are.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/window/ReviewAlert.h"

namespace brenlo {

TEST(ReviewAlertText, HiddenCharactersAreNamedAndLayoutStays) {
    struct Case {
        std::string text;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{{"plain text", "plain text"},
                                           {"a\tb\nc", "a\tb\nc"},
                                           {"pay \u202Eevil", "pay <U+202E>evil"},
                                           {"zero\u200Dwidth", "zero<U+200D>width"},
                                           {"bell\x07", "bell<U+0007>"},
                                           {"cr\r\n", "cr<U+000D>\n"},
                                           {"tag\U000E0041", "tag<U+E0041>"},
                                           {"mark\u200E", "mark<U+200E>"},
                                           {"caf\u00e9", "caf\u00e9"}}) {
        EXPECT_EQ(ReviewAlert::escaped(c.text), c.shown) << c.text;
    }
}

}  // namespace brenlo
