// What a password manager process writes back as its answer. An answer that decodes must encode
// to one that decodes again, text holding a NUL byte never decodes, and its error text, made fit for the interface, is one line
// without control or bidirectional characters, no longer than the bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/platform/Characters.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string_view::npos && LockwynWire::Answer::decode(text)) std::abort();
    auto answer = LockwynWire::Answer::decode(text);
    (void)LockwynWire::Request::decode(text);
    if (!answer) return 0;
    if (auto encoded = answer->encoded()) {
        if (!LockwynWire::Answer::decode(*encoded)) std::abort();
    }
    if (answer->error) {
        std::string shown = characters::oneLine(*answer->error, LockwynClient::largestErrorText);
        if (characters::count(shown) > LockwynClient::largestErrorText) std::abort();
        auto u = icu::UnicodeString::fromUTF8(shown);
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            UChar32 c = u.char32At(i);
            if (u_charType(c) == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
                u_charType(c) == U_LINE_SEPARATOR || u_charType(c) == U_PARAGRAPH_SEPARATOR)
                std::abort();
        }
    }
    return 0;
}
