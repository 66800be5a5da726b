#pragma once

// A regular expression of ICU's: Unicode classes (\p{L}, \s, \b) as Unicode means them, which
// std::regex does not have. Made once from a fixed text of the program; one that does not compile
// says so in the log and matches nothing. Matches read ICU text (`unicodeText` in IcuText.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Brenlo/platform/IcuText.h"

namespace brenlo {

class Expression {
public:
    enum Flags : unsigned {
        none = 0,
        caseless = 1,
        // ICU's word boundaries (\b after the Unicode rules) instead of the simple ones.
        unicodeWords = 2,
    };
    explicit Expression(std::string_view text, unsigned flags = none);

    bool valid() const { return pattern_ != nullptr; }
    // Group `group` when the expression matches the whole text.
    std::optional<icu::UnicodeString> whole(const icu::UnicodeString& text, int group = 1) const;
    // Groups 1 to n when the expression matches the whole text; a group that took no part is empty.
    std::optional<std::vector<icu::UnicodeString>> wholeGroups(const icu::UnicodeString& text) const;
    bool matchesWhole(const icu::UnicodeString& text) const;
    // Whether the text begins with a match.
    bool begins(const icu::UnicodeString& text) const;
    // Whether a match occurs anywhere (anchors in the expression still anchor).
    bool found(const icu::UnicodeString& text) const;
    // The text with every match replaced by `with`.
    icu::UnicodeString replaced(const icu::UnicodeString& text, const icu::UnicodeString& with) const;
    // Every match, as (start, end) in UTF-16 units, in order.
    std::vector<std::pair<int32_t, int32_t>> all(const icu::UnicodeString& text) const;

private:
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace brenlo
