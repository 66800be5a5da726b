#include "Brenlo/speech/CommandGrammar.h"

#include <algorithm>

#include "Brenlo/platform/Characters.h"

namespace brenlo {

namespace {

constexpr std::size_t longestWord = 32;
// The commands' own words. A label or text made only of them ("click the the button") is one that
// nobody says, and leaving them out of the slots keeps speech that is no command from sliding
// into one through them.
constexpr const char* fixedWords[] = {"please", "scroll", "to", "the", "top", "bottom", "up", "down", "of", "this",
                                      "page", "click", "press", "tap", "button", "on", "type", "enter", "in",
                                      "into", "field", "box", "choose", "select", "from", "drop", "menu"};

bool plainLetters(const std::string& word) {
    return !word.empty() && word.size() <= longestWord &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::vector<std::string> slotWords(const std::string& live, const std::function<bool(const std::string&)>& known) {
    std::vector<std::string> words;
    std::string lower = characters::lowercased(live);
    std::string word;
    auto take = [&] {
        bool fixed = std::find(std::begin(fixedWords), std::end(fixedWords), word) != std::end(fixedWords);
        if (plainLetters(word) && !fixed && std::find(words.begin(), words.end(), word) == words.end() && known(word))
            words.push_back(word);
        word.clear();
    };
    // Digits, apostrophes and letters beyond a to z stay in their word, which then cannot fill
    // a slot; blanks and punctuation end it.
    for (char c : lower) {
        auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || u >= 0x80) word += c;
        else take();
    }
    take();
    return words;
}

std::string commandGrammar(const std::vector<std::string>& slotWords) {
    std::string grammar =
        "#JSGF V1.0;\n"
        "grammar command;\n"
        "<scroll> = scroll [to [the]] (top | bottom | up | down) [of (this | the) page];\n";
    if (slotWords.empty()) return grammar + "public <command> = [please] <scroll> [please];\n";
    std::string word;
    for (const auto& w : slotWords) word += (word.empty() ? "" : " | ") + w;
    grammar += "<word> = " + word + ";\n";
    grammar += "<words> = <word> [<word>] [<word>] [<word>] [<word>];\n";
    grammar += "<click> = (click | press | tap) [the] <words> button [on (this | the) page];\n";
    grammar += "<fill> = (type | enter) <words> (in | into) [the] <words> (field | box);\n";
    grammar += "<select> = (choose | select) <words> (in | from) [the] <words> (drop down | menu);\n";
    grammar += "public <command> = [please] (<scroll> | <click> | <fill> | <select>) [please];\n";
    return grammar;
}

}  // namespace brenlo
