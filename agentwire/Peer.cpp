/*
 * Turns the identity a client sends into a bounded id and a short display name. fromWire() checks
 * types and byte sizes, then the constructor cleans the name with ICU, working on user-perceived
 * characters rather than bytes. Because the cleaning sits in the constructor, peers built locally
 * get it too, and their wire form carries the cleaned name.
 */
#include "agentwire/Peer.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr const char* fallbackName = "Agent";
constexpr const char* outdatedClient = "Restart the MCP client with the current Brenlo server.";
constexpr std::size_t nameCharacters = 24;
constexpr std::size_t idBytesLimit = 64;
constexpr std::size_t nameBytesLimit = 128;

// A character (grapheme cluster) counts as a letter or a number by its first scalar, so a letter
// followed by combining accents stays one kept character.
bool isLetterOrNumber(UChar32 c) {
    // The general categories add digits and other numbers such as ½, which the alphabetic property
    // does not cover.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string sanitise(const std::string& raw) {
    // Invalid UTF-8 becomes U+FFFD here, which is neither letter nor number and so drops out
    // below.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(raw);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return fallbackName;

    // Keep the wanted characters, each as the whole cluster.
    std::vector<icu::UnicodeString> kept;
    characters->setText(text);
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        icu::UnicodeString character(text, start, end - start);
        UChar32 first = character.char32At(0);
        bool single = character.countChar32() == 1;
        // Punctuation must stand alone: a hyphen with a combining accent is one cluster of two
        // scalars and is dropped.
        if (isLetterOrNumber(first) || (single && (first == ' ' || first == '-' || first == '_'))) {
            kept.push_back(character);
        }
    }

    // Only blanks can be white space among the kept characters.
    std::size_t begin = 0, finish = kept.size();
    while (begin < finish && kept[begin] == icu::UnicodeString(u" ")) ++begin;
    while (finish > begin && kept[finish - 1] == icu::UnicodeString(u" ")) --finish;
    if (begin == finish) return fallbackName;
    // The limit counts clusters, so an accented letter built from two scalars uses one place of
    // the 24.
    if (finish - begin > nameCharacters) finish = begin + nameCharacters;

    icu::UnicodeString joined;
    for (std::size_t i = begin; i < finish; ++i) joined += kept[i];
    std::string result;
    joined.toUTF8String(result);
    return result;
}

}  // namespace

Peer::Peer(std::string id, std::string name) : id(std::move(id)), name(sanitise(name)) {}

Peer Peer::fromWire(const nlohmann::json& wire) {
    if (!wire.is_object()) throw BrenloError(outdatedClient);
    auto id = wire.find("id");
    auto name = wire.find("name");
    if (id == wire.end() || name == wire.end() || !id->is_string() || !name->is_string()) {
        throw BrenloError(outdatedClient);
    }
    const auto& idText = id->get_ref<const std::string&>();
    const auto& nameText = name->get_ref<const std::string&>();
    // An empty name passes because the constructor replaces it with the fallback, while an empty
    // id has no substitute. Sizes are in bytes of the raw text, before cleaning.
    if (idText.empty() || idText.size() > idBytesLimit || nameText.size() > nameBytesLimit) {
        throw BrenloError(outdatedClient);
    }
    return Peer(idText, nameText);
}

nlohmann::json Peer::wire() const { return {{"id", id}, {"name", name}}; }

}  // namespace brenlo
