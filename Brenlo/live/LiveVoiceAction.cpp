/*
 * Turns a short utterance into a command with named arguments, or into nothing. Parsing collapses
 * white space, turns away refused words, then tries a table of whole-text patterns in order.
 * Confirmation parses the local transcript first, then accepts it only if the live one is a prefix
 * of it that reaches the end of the target. The check for a command's beginning is looser: it
 * looks at the raw opening words and extracts nothing.
 */
#include "Brenlo/live/LiveVoiceAction.h"

#include <memory>
#include <vector>


#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Expression.h"

namespace brenlo {

namespace {

// Negations, conjunctions, conditions and words that point at secrets: a command is one plain
// instruction and never about a secret.
constexpr const char* refusal =
    "\\b(?:no|not|never|except|unless|instead|actually|wait|stop|cancel|then|and|or|if|but|before|after|password|"
    "passcode|secret|token|pin|code|key)\\b";
// One to five words of letters, single blanks between, in one capture group: "Sign in" fits, "Page
// 2" does not.
#define LABEL "([\\p{L}]{1,32}(?: [\\p{L}]{1,32}){0,4})"
struct Pattern {
    const char* command;
    // Holds no outer anchors, "please" or closing mark; `parse` adds those. Groups other than the
    // arguments stay non-capturing, since one more would shift the numbers below.
    const char* body;
    // The capture group of each argument, in order.
    std::vector<std::pair<const char*, int>> groups;
};
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = {
        {"scroll", "scroll (?:to (?:the )?)?(top|bottom|up|down)(?: of (?:this|the) page)?", {{"direction", 1}}},
        {"click", "(?:click|press|tap) (?:the )?" LABEL " button(?: on (?:this|the) page)?", {{"ref", 1}}},
        {"fill", "(?:type|enter) " LABEL " (?:in|into) (?:the )?" LABEL " (?:field|box)", {{"ref", 2}, {"text", 1}}},
        {"select", "(?:choose|select) " LABEL " (?:in|from) (?:the )?" LABEL " (?:drop ?down|menu)",
         {{"ref", 2}, {"option", 1}}},
    };
    return all;
}
#undef LABEL

}  // namespace

std::optional<LiveVoiceAction> LiveVoiceAction::parse(std::string_view text) {
    if (text.size() > longest) return std::nullopt;
    icu::UnicodeString words = unicodeText(characters::collapsedWhitespace(text));
    // Refused words count inside a label too, so "click the cancel button" gives no command, while
    // "notes" passes the word boundary.
    static const Expression refused(refusal, Expression::caseless);
    // Without the refusal nothing could be told apart: no command at all.
    if (!refused.valid() || refused.found(words)) return std::nullopt;
    // Keeps the order of `patterns()`, so one index serves both lists.
    static const auto compiled = [] {
        std::vector<std::unique_ptr<Expression>> made;
        for (const Pattern& p : patterns())
            made.push_back(std::make_unique<Expression>(std::string("^(?:please )?") + p.body + "(?: please)?[.!]?$",
                                                        Expression::caseless));
        return made;
    }();
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        auto groups = compiled[i]->wholeGroups(words);
        if (!groups) continue;
        LiveVoiceAction action{patterns()[i].command, {}};
        for (const auto& [name, group] : patterns()[i].groups) {
            std::string value = utf8Text(groups->at(static_cast<std::size_t>(group - 1)));
            // Matching ignores case, so "Scroll DOWN" must still yield "down".
            action.arguments[name] = action.command == "scroll" ? characters::lowercased(value) : value;
        }
        return action;
    }
    return std::nullopt;
}

bool LiveVoiceAction::startsCommand(std::string_view text) {
    static const Expression cue("^\\s*(?:please\\s+)?(?:click|press|tap|type|enter|select|choose|scroll)\\b",
                                Expression::caseless);
    return cue.begins(unicodeText(text));
}

std::optional<LiveVoiceAction> LiveVoiceAction::confirmed(std::string_view local, std::string_view live) {
    auto action = parse(local);
    if (!action) return std::nullopt;
    std::string localWords = characters::lowercased(characters::collapsedWhitespace(local));
    std::string liveText = characters::collapsedWhitespace(live);
    // The provider ends a sentence with a full stop that the recogniser on this computer never
    // writes: left in, it would keep every finished command from being confirmed.
    if (std::size_t end = liveText.find_last_not_of(".!?"); end != std::string::npos) liveText.erase(end + 1);
    std::string liveWords = characters::lowercased(liveText);
    // The live text may lag but not differ or run past the local one. Empty text passes here and
    // fails the length check below.
    if (!localWords.starts_with(liveWords)) return std::nullopt;
    auto target = action->arguments.find("ref");
    if (target == action->arguments.end()) target = action->arguments.find("direction");
    if (target == action->arguments.end()) return std::nullopt;

    std::size_t from = localWords.find_first_not_of(".!");
    std::size_t to = localWords.find_last_not_of(".!");
    std::string stripped = from == std::string::npos ? std::string() : localWords.substr(from, to - from + 1);
    // The blank lets a target at the very end match as a whole word.
    stripped += ' ';
    std::string needle = " " + characters::lowercased(target->second) + " ";
    // The last occurrence counts: in "type search into the search field" the target is the second
    // "search".
    std::size_t found = stripped.rfind(needle);
    if (found == std::string::npos) return std::nullopt;
    // Offset just past the target: for "scroll down" it is 6 + 6 - 1 = 11, so a live "scroll do"
    // with 9 characters is too short.
    std::size_t through = found + needle.size() - 1;
    if (characters::count(liveWords) < characters::count(std::string_view(stripped).substr(0, through)))
        return std::nullopt;
    // Compared with case kept, because this text would be typed as it stands.
    if (auto typed = action->arguments.find("text"); typed != action->arguments.end())
        if (liveText.find(" " + typed->second + " ") == std::string::npos) return std::nullopt;
    return action;
}

}  // namespace brenlo
