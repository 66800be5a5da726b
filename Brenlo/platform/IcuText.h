#pragma once

// ICU's text from and to the UTF-8 the rest of the program speaks.

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace brenlo {

inline icu::UnicodeString unicodeText(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string utf8Text(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace brenlo
