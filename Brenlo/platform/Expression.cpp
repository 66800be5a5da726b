/*
 * Holds one compiled ICU pattern and answers questions about a text with it. Each query builds a
 * fresh matcher, so no match position carries over between calls. When the pattern did not compile
 * or ICU reports an error, callers get none, false, the unchanged text or the matches found so
 * far.
 */
#include "Brenlo/platform/Expression.h"

#include <glib.h>

namespace brenlo {

Expression::Expression(std::string_view text, unsigned flags) {
    uint32_t options = 0;
    if (flags & caseless) options |= UREGEX_CASE_INSENSITIVE;
    if (flags & unicodeWords) options |= UREGEX_UWORD;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    pattern_.reset(icu::RegexPattern::compile(unicodeText(text), options, where, status));
    if (U_FAILURE(status)) {
        g_warning("A regular expression does not compile: %.*s", static_cast<int>(text.size()), text.data());
        // A null pattern is what `valid` and `matcher` test for failure.
        pattern_.reset();
    }
}

// The matcher refers to `text` without copying it, so the text must outlive the matcher. Null
// stands for both a missing pattern and an ICU failure.
std::unique_ptr<icu::RegexMatcher> Expression::matcher(const icu::UnicodeString& text) const {
    if (!pattern_) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return m;
}

// Group 0 is the whole match. A group number the pattern does not have sets `status` and gives
// none, while a group that took no part gives an empty string.
std::optional<icu::UnicodeString> Expression::whole(const icu::UnicodeString& text, int group) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    if (!m || !m->matches(status) || U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString found = m->group(group, status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

std::optional<std::vector<icu::UnicodeString>> Expression::wholeGroups(const icu::UnicodeString& text) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    if (!m || !m->matches(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<icu::UnicodeString> groups;
    // `groupCount` leaves out group 0, hence the inclusive bound: `(a)(b)?` on "a" gives "a" and
    // "".
    for (int32_t group = 1; group <= m->groupCount(); ++group) {
        groups.push_back(m->group(group, status));
        if (U_FAILURE(status)) return std::nullopt;
    }
    return groups;
}

bool Expression::matchesWhole(const icu::UnicodeString& text) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    return m && m->matches(status) && U_SUCCESS(status);
}

bool Expression::begins(const icu::UnicodeString& text) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    // `lookingAt` is tied to the start but not to the end: `ab` accepts "abc" here, while
    // `matchesWhole` refuses it.
    return m && m->lookingAt(status) && U_SUCCESS(status);
}

bool Expression::found(const icu::UnicodeString& text) const {
    auto m = matcher(text);
    return m && m->find();
}

icu::UnicodeString Expression::replaced(const icu::UnicodeString& text, const icu::UnicodeString& with) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    if (!m) return text;
    // ICU reads `with` as a template: `$1` inserts group 1, and a literal dollar sign or backslash
    // needs a backslash before it.
    icu::UnicodeString out = m->replaceAll(with, status);
    return U_SUCCESS(status) ? out : text;
}

std::vector<std::pair<int32_t, int32_t>> Expression::all(const icu::UnicodeString& text) const {
    std::vector<std::pair<int32_t, int32_t>> out;
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    // Each `find` goes on after the previous match: `\d+` on "a12b3" gives (1, 3) and (4, 5).
    while (m && m->find()) {
        int32_t start = m->start(status), end = m->end(status);
        if (U_FAILURE(status)) break;
        out.emplace_back(start, end);
    }
    return out;
}

}  // namespace brenlo
