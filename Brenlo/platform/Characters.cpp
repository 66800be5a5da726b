/*
 * Measures, cuts and cleans text by converting UTF-8 to ICU's UTF-16, working on offsets there and
 * converting the result back. `count`, `prefix` and `suffix` share one walk over grapheme
 * boundaries, and `oneLine` builds on the first two for its limit. `codePoints` reads the UTF-8
 * directly. Only `containsIgnoringCase` depends on the user's locale.
 */
#include "Brenlo/platform/Characters.h"

#include <memory>
#include <vector>

#include <glib.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brenlo/platform/IcuText.h"

namespace brenlo::characters {

namespace {

// Calls `each` with the UTF-16 offset of every character boundary after the start; stops when
// it answers false.
template <typename Fn>
void boundaries(const icu::UnicodeString& text, Fn&& each) {
    // Offsets count UTF-16 units, so "e" plus a combining accent reports the single boundary 2.
    // Empty text reports none.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data fall back to code points, which never splits a sequence.
        for (int32_t i = 0; i < text.length();) {
            i = text.moveIndex32(i, 1);
            if (!each(i)) return;
        }
        return;
    }
    it->setText(text);
    // Offset 0 is passed over here, so the first boundary reported is the end of the first
    // character.
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        if (!each(end)) return;
    }
}

bool turkic() {
    std::string_view language = icu::Locale::getDefault().getLanguage();
    // In these languages dotted and dotless i are separate letters, which matters for case
    // folding.
    return language == "tr" || language == "az";
}

}  // namespace

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    boundaries(unicodeText(text), [&](int32_t) {
        ++n;
        return true;
    });
    return n;
}

std::string prefix(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    auto u = unicodeText(text);
    // Stays at the full length when the text has fewer than `n` characters. For "abc" and 2, the
    // second boundary sets it to 2.
    int32_t cut = u.length();
    std::size_t seen = 0;
    boundaries(u, [&](int32_t end) {
        if (++seen < n) return true;
        cut = end;
        return false;
    });
    return utf8Text(u.tempSubString(0, cut));
}

std::string suffix(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    auto u = unicodeText(text);
    std::vector<int32_t> starts{0};
    boundaries(u, [&](int32_t end) {
        starts.push_back(end);
        return true;
    });
    // `starts` holds every boundary, the text's end last.
    if (starts.size() - 1 <= n) return std::string(text);
    // For "abcd" and 1, `starts` is 0 to 4, so index 5 - 1 - 1 = 3 gives "d". The check above
    // keeps the index from going below zero.
    return utf8Text(u.tempSubString(starts[starts.size() - 1 - n]));
}

std::size_t codePoints(std::string_view text) {
    // The byte length is passed because a view need not end in a null byte.
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string trimmed(std::string_view text) {
    auto u = unicodeText(text);
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    // Looks at the code point before `end` and stops at `start`, so text of white space alone
    // comes out empty.
    while (end > start) {
        int32_t before = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(before))) break;
        end = before;
    }
    return utf8Text(u.tempSubString(start, end - start));
}

std::string lowercased(std::string_view text) { return utf8Text(unicodeText(text).toLower(icu::Locale::getRoot())); }

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // The default folds "I" to "i"; the other option folds "I" to "ı" and "İ" to "i".
    uint32_t options = turkic() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    auto haystack = unicodeText(text).foldCase(options);
    auto needle = unicodeText(part).foldCase(options);
    // Folding can change lengths ("ß" becomes "ss"), so this position does not map back to `text`.
    return haystack.indexOf(needle) >= 0;
}

std::string oneLine(std::string_view text, std::size_t limit) {
    auto u = unicodeText(text);
    icu::UnicodeString line;
    bool spacePending = false;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UChar32 c = u.char32At(i);
        int8_t category = u_charType(c);
        bool separator = category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
        // Tested before control characters, because tabs and line feeds are both and must become a
        // space.
        if (separator || u_isUWhiteSpace(c)) {
            spacePending = true;
        } else if (category == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) {
            // A pending space survives a dropped character, so spaces on both sides of it still
            // merge into one.
            continue;
        } else {
            // Written only ahead of a visible character, so spaces at either end never appear.
            if (spacePending && line.length() > 0) line.append(UChar32(' '));
            spacePending = false;
            line.append(c);
        }
    }
    std::string out = utf8Text(line);
    // Must come before `limit - 1`, which would wrap around at zero. With limit 5, "abcdefg"
    // becomes "abcd…".
    if (limit == 0) return {};
    if (count(out) <= limit) return out;
    return prefix(out, limit - 1) + "\u2026";
}

bool isHidden(char32_t c) {
    auto scalar = static_cast<UChar32>(c);
    int8_t category = u_charType(scalar);
    // Wider than what `oneLine` drops: that function keeps format characters such as the
    // zero-width joiner, which hold joined emoji together.
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || u_hasBinaryProperty(scalar, UCHAR_BIDI_CONTROL);
}

std::string collapsedWhitespace(std::string_view text) {
    icu::UnicodeString in = unicodeText(text), out;
    bool gap = false;
    for (int32_t i = 0; i < in.length();) {
        UChar32 c = in.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // Stays false while `out` is empty, which drops leading blanks; a gap at the end is
            // never written.
            gap = !out.isEmpty();
            continue;
        }
        if (gap) out.append(u' ');
        gap = false;
        out.append(c);
    }
    return utf8Text(out);
}

}  // namespace brenlo::characters
