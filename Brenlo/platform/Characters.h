#pragma once

// Text measured the way a person reads it. A "character" is a grapheme cluster (what one
// caret step passes over); GTK's text positions count Unicode code points instead. All text
// is UTF-8; nothing here ever cuts a sequence in two.

#include <cstddef>
#include <string>
#include <string_view>

namespace brenlo::characters {

// The number of characters (grapheme clusters).
std::size_t count(std::string_view text);
// The first `n` characters (all of the text when it has fewer).
std::string prefix(std::string_view text, std::size_t n);
// The last `n` characters (all of the text when it has fewer).
std::string suffix(std::string_view text, std::size_t n);
// The number of Unicode code points, the unit of GTK's text positions.
std::size_t codePoints(std::string_view text);

// The text with leading and trailing white space and line breaks removed.
std::string trimmed(std::string_view text);
// The text in lower case, independent of the user's language.
std::string lowercased(std::string_view text);
// Whether `c` draws nothing of its own or changes how others read: a control or format
// character (general categories Cc and Cf, line breaks and zero-width joiners among them) or a
// bidirectional control.
bool isHidden(char32_t c);

// `text` made fit to show on one line of the interface: every run of line breaks, tabs and
// other spacing controls becomes one space, every other control character and every
// bidirectional control (which could turn what follows around) is dropped, the ends are trimmed,
// and a text of more than `limit` characters keeps its first `limit` - 1 and an ellipsis.
std::string oneLine(std::string_view text, std::size_t limit);

// The text split at Unicode white space, empty pieces dropped, joined with single blanks.
std::string collapsedWhitespace(std::string_view text);

// Whether `text` contains `part`, ignoring case as the user's language does.
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace brenlo::characters
