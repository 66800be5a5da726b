#include "Brenlo/live/LiveYouTube.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <glib.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brenlo/address/Uri.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Expression.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

// What asks for a search, and what a query may be. The caller's words are matched without regard
// to letter case: a transcript writes "I meant" and "No, it's spelled" as a sentence begins.
#define YOU_TUBE "you\\s*tube(?:\\.com)?"
#define VERB "(?:(?:please )?(?:go to|open|find|look up|search(?: for)?))"
constexpr const char* explicitRequests[] = {
    "^(?:please )?search " YOU_TUBE " for (.+)$",
    "^" VERB " (.+) on " YOU_TUBE "$",
    "^" VERB " " YOU_TUBE "[,.]? (?:and |then |and then )?" VERB " (.+)$",
};
constexpr const char* onSiteRequest = "^" VERB " (.+)$";
#undef VERB
#undef YOU_TUBE
constexpr const char* correction =
    "^(?:(?:no|sorry|actually)[,.]? )?(?:i (?:said|meant)|(?:it(?:'s|’s| is)|that(?:'s|’s| is)) (?:spelled|spelt)|"
    "spell it|correction|search instead for)[:,]? (.+)$";
#define SPELLED "\\b(?:[A-Za-z][\\s,.\\-–]+){2,}[A-Za-z]\\b"
constexpr const char* spelledLetters = "^(?:(?:no|sorry|actually)[,.]? )?(?:it(?:'s|’s| is) )?(" SPELLED "(?: .+)?)$";
constexpr const char* spelledRun = SPELLED;
#undef SPELLED
// The character limit is counted in characters a person sees, not in code points.
constexpr const char* queryCharacters = "^[\\p{L}\\p{N} '&+,.\\-–]+$";
// Second thoughts, chained actions, secrets and codes, five or more digits, web addresses, and the
// site's own navigation words.
constexpr const char* refusal =
    "\\b(?:then|instead|except|unless|wait|cancel|actually|password|passcode|token|secret|pin|otp|api key|"
    "verification code|and (?:open|go|click|play|subscribe|search|like|send|post|find))\\b|(?:\\d[\\s-]*){5}|"
    "\\.[a-z]{2,}\\b|^(?:home|settings|history|subscriptions|library|back)$";
// A previous query longer than this, in UTF-8 bytes, takes no spelled word into it.
constexpr std::size_t longestPrevious = 100;
constexpr const char* opening = "^\\s*(?:please )?(?:go to|open) ";
constexpr const char* searching = "^\\s*(?:please )?(?:search|find|look up)";
// The maker's name said as one word, in any letter case.
constexpr const char* makerWord = "kestova";
constexpr const char* anyLetter = "\\p{L}";
constexpr const char* channelPath = "^/(?:@[A-Za-z0-9._-]{3,80}|channel/UC[A-Za-z0-9_-]{22})/?$";

const Expression& expression(const char* text, bool caseless) {
    // A handful of fixed texts, each compiled once.
    static std::vector<std::pair<std::pair<const char*, bool>, std::unique_ptr<Expression>>> compiled;
    for (const auto& [key, made] : compiled)
        if (key.first == text && key.second == caseless) return *made;
    compiled.emplace_back(std::make_pair(text, caseless), std::make_unique<Expression>(text, caseless ? Expression::caseless : Expression::none));
    return *compiled.back().second;
}

// Split at white space, empty pieces dropped, joined with single blanks; then periods,
// exclamation marks and blanks trimmed at both ends.
icu::UnicodeString normalised(std::string_view text) {
    icu::UnicodeString out = unicodeText(characters::collapsedWhitespace(text));
    auto trimmable = [](char16_t c) { return c == u'.' || c == u'!' || c == u' '; };
    int32_t from = 0, to = out.length();
    while (from < to && trimmable(out.charAt(from))) ++from;
    while (to > from && trimmable(out.charAt(to - 1))) --to;
    return icu::UnicodeString(out, from, to - from);
}

// The run of spelled letters with everything between the letters left out.
icu::UnicodeString lettersOf(const icu::UnicodeString& run) {
    icu::UnicodeString letters;
    for (int32_t i = 0; i < run.length(); ++i) {
        char16_t c = run.charAt(i);
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) letters.append(c);
    }
    return letters;
}

// The spelled word takes the place of the previous query's first word, and of the second too when
// the spelled word ends with it: "LOFI" after "lofy girl" is "LOFI girl", "LOFIGIRL" after "lofi
// girl beats" is "LOFIGIRL beats".
std::string merged(const std::string& spelled, const std::string& previous) {
    std::string rest = previous.substr(previous.find(' '));
    std::size_t word = rest.find_first_not_of(' ');
    if (word != std::string::npos) {
        std::size_t end = std::min(rest.find(' ', word), rest.size());
        std::string first = characters::lowercased(rest.substr(word, end - word));
        if (characters::lowercased(spelled).ends_with(first)) rest.erase(word - 1, end - word + 1);
    }
    return spelled + rest;
}

bool sitePage(const Uri& uri) {
    if (uri.scheme() != "https" || uri.userinfo()) return false;
    if (uri.port() != -1 && uri.port() != 443) return false;
    std::string host = characters::lowercased(uri.host().value_or(""));
    std::string domain = LiveYouTube::domain;
    return host == domain || host == LiveYouTube::mainHost() || host == "m." + domain;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// U+061C, U+200E, U+200F, U+202A–U+202E and U+2066–U+2069: they could turn around what a query
// shows.
bool bidirectional(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

Task<std::optional<std::string>> channelOf(std::optional<Task<PageScripts::Answer>> calling) {
    if (!calling) co_return std::nullopt;
    PageScripts::Answer answer = co_await *calling;
    if (answer.timedOut || answer.error || !answer.json) co_return std::nullopt;
    // The page's answer is outside input like any other.
    nlohmann::json path = BoundedJSON::parseOrDiscard(*answer.json);
    if (!path.is_string()) co_return std::nullopt;
    co_return LiveYouTube::channelPage(path.get<std::string>());
}

}  // namespace

const std::string& LiveYouTube::world() {
    static const std::string name = PageScripts::world(worldSuffix);
    return name;
}

const std::string& LiveYouTube::channelScript() {
    static const std::string text = Resources::text(channelScriptResource);
    return text;
}

std::string LiveYouTube::mainHost() { return std::string("www.") + domain; }

bool LiveYouTube::site(const std::optional<std::string>& address) {
    if (!address) return false;
    auto uri = Uri::parse(*address);
    return uri && sitePage(*uri);
}

std::optional<std::string> LiveYouTube::results(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    // A "+" in a query stands for a blank; an encoded plus ("%2B") stays a plus.
    auto uri = Uri::parse(replaceAll(*address, "+", "%20"), G_URI_FLAGS_ENCODED);
    if (!uri || !sitePage(*uri) || uri->path() != resultsPath) return std::nullopt;
    auto query = uri->query();
    if (!query) return std::nullopt;
    GUriParamsIter iter;
    g_uri_params_iter_init(&iter, query->c_str(), -1, "&", G_URI_PARAMS_NONE);
    char* name = nullptr;
    char* value = nullptr;
    std::optional<std::string> found;
    // A malformed item (a broken escape) ends the reading, as it would end any reader's.
    while (!found && g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
        GCharHolder heldName(name), heldValue(value);
        if (name && std::string(name) == queryItem && value) {
            size_t length = strlen(value);
            // A query that decodes to something other than text is no query.
            if (!g_utf8_validate(value, static_cast<gssize>(length), nullptr)) return std::nullopt;
            found = std::string(value, length);
        }
    }
    return found;
}

std::optional<std::string> LiveYouTube::url(const std::string& query) {
    if (query.empty() || query.size() > longestQuery) return std::nullopt;
    if (!g_utf8_validate(query.data(), static_cast<gssize>(query.size()), nullptr)) return std::nullopt;
    for (const char* p = query.data(); p < query.data() + query.size(); p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c <= 31 || bidirectional(c)) return std::nullopt;
    }
    // The query-item encoder of the browser tools leaves a typed "+" as "%2B", so it survives.
    return "https://" + mainHost() + resultsPath + "?" + LiveControl::queryItem(queryItem, query);
}

std::optional<std::string> LiveYouTube::query(const std::string& text, const std::optional<std::string>& address,
                                              const std::optional<std::string>& previous) {
    if (text.size() > longestWords) return std::nullopt;
    const icu::UnicodeString words = normalised(text);
    const bool onSite = site(address);

    std::optional<icu::UnicodeString> candidate;
    for (const char* request : explicitRequests)
        if ((candidate = expression(request, true).whole(words))) break;
    if (!candidate && onSite) candidate = expression(onSiteRequest, true).whole(words);
    std::optional<std::string> before = previous ? previous : results(address);
    const bool correcting = onSite && before.has_value();
    if (!candidate && correcting) {
        candidate = expression(correction, true).whole(words);
        if (!candidate) candidate = expression(spelledLetters, true).whole(words);
    }
    if (!candidate) return std::nullopt;

    if (!expression(queryCharacters, false).matchesWhole(*candidate)) return std::nullopt;
    const std::size_t length = characters::count(utf8Text(*candidate));
    if (length < 1 || length > mostCharacters) return std::nullopt;
    if (expression(refusal, true).found(*candidate)) return std::nullopt;

    icu::UnicodeString collapsed = *candidate;
    auto runs = expression(spelledRun, false).all(collapsed);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        collapsed.replace(run->first, run->second - run->first,
                          lettersOf(collapsed.tempSubStringBetween(run->first, run->second)));
    std::string result = utf8Text(collapsed);
    if (characters::lowercased(result) == "kestovagames") return std::string(makerChannel);

    if (correcting && result.find(' ') == std::string::npos && collapsed != *candidate &&
        before->find(' ') != std::string::npos && before->size() <= longestPrevious)
        result = merged(result, *before);

    result = utf8Text(expression(makerWord, true).replaced(unicodeText(result), unicodeText(maker)));
    if (characters::lowercased(result) == "kestova games") return std::string(makerChannel);

    if (!expression(anyLetter, false).found(unicodeText(result))) return std::nullopt;
    if (characters::lowercased(result) == "youtube") return std::nullopt;
    return result;
}

bool LiveYouTube::asksToOpen(const std::string& words) { return expression(opening, true).found(unicodeText(words)); }

bool LiveYouTube::asksToSearch(const std::string& words) { return expression(searching, true).found(unicodeText(words)); }

Task<std::optional<std::string>> LiveYouTube::channel(const std::string& name, const Tab& tab) {
    std::optional<Task<PageScripts::Answer>> calling;
    auto view = tab.web.get();
    const char* shown = view ? webkit_web_view_get_uri(view.get()) : nullptr;
    PageScripts* scripts = tab.scripts();
    if (scripts && shown && results(std::string(shown)) == name)
        calling = scripts->callJSON(std::move(view), channelScript(), "name", name, world(),
                                    std::max(channelDeadline, std::chrono::milliseconds(1)));
    return channelOf(std::move(calling));
}

std::optional<std::string> LiveYouTube::channelPage(const std::string& path) {
    if (!expression(channelPath, false).matchesWhole(unicodeText(path))) return std::nullopt;
    return "https://" + mainHost() + path;
}

}  // namespace brenlo
