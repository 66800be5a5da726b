#pragma once

// The video site as Live's searches see it: the rules that turn the caller's words into a query,
// which addresses are the site's own pages, the results page of a query and the one channel a
// results page names. Everything but the channel lookup is a pure function; the searches
// themselves belong to LiveControl.

#include <chrono>
#include <optional>
#include <string>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class LiveYouTube {
public:
    // The site's bare domain; its main host, mobile host and results page derive from it.
    static constexpr const char* domain = "youtube.com";
    static constexpr const char* resultsPath = "/results";
    static constexpr const char* queryItem = "search_query";
    // What the caller's words may hold, in UTF-8 bytes; what a results address may carry.
    static constexpr std::size_t longestWords = 400;
    static constexpr std::size_t longestQuery = 240;
    // Characters (grapheme clusters) of a query taken from the caller's words.
    static constexpr std::size_t mostCharacters = 100;
    // The site's own spelling of the maker, and of the maker's channel.
    static constexpr const char* maker = "Kestova";
    static constexpr const char* makerChannel = "Kestova Games";

    // The channel script and the isolated world it runs in: the application id followed by
    // ".youtube".
    static constexpr const char* channelScriptResource = "LiveYouTube.js";
    static constexpr const char* worldSuffix = "youtube";
    static const std::string& world();
    // The script's text, read once; empty when it is missing.
    static const std::string& channelScript();
    // How long the page may take to answer the channel script, as long as a pass of Live's
    // control script; a later answer counts as no channel.
    static inline std::chrono::milliseconds channelDeadline{10000};

    // "www." and the domain: where results and channel pages are opened.
    static std::string mainHost();

    // Whether `address` is one of the site's own pages: exactly "https", no user name or password,
    // no port or 443, and the bare, main or mobile host in any letter case.
    static bool site(const std::optional<std::string>& address);

    // The query of a results page of the site (the first "search_query" item, with "+" read as a
    // blank); none for any other address.
    static std::optional<std::string> results(const std::optional<std::string>& address);

    // The results page of `query`; none for an empty query, one over `longestQuery` bytes or one
    // holding a control or bidirectional-control character.
    static std::optional<std::string> url(const std::string& query);

    // The query the caller's `text` asks for on the page at `address`, given the previous query
    // on that tab; none when the words ask for no search or for one the rules refuse.
    static std::optional<std::string> query(const std::string& text, const std::optional<std::string>& address,
                                            const std::optional<std::string>& previous);

    // The caller's words ask to go to or open something.
    static bool asksToOpen(const std::string& words);
    // The caller's words ask to search, find or look something up.
    static bool asksToSearch(const std::string& words);

    // The channel page of the one channel named `name` on the results page of `name` in `tab`;
    // none on any other page, when no single channel matches, or when the page fails or does not
    // answer in time. The tab is read when the call starts; the lookup keeps nothing of it.
    static Task<std::optional<std::string>> channel(const std::string& name, const Tab& tab);
    // The channel page for a path the channel script answered, when it is a channel path.
    static std::optional<std::string> channelPage(const std::string& path);
};

}  // namespace brenlo
