#include "Brenlo/core/History.h"

#include <algorithm>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "Brenlo/address/Address.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/JsonFields.h"

namespace brenlo {

namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

// The address without "https://" or "http://"; the first 7 characters go for any other.
std::string_view stripped(std::string_view url) {
    std::size_t cut = startsWith(url, "https://") ? 8 : 7;
    return url.substr(std::min(cut, url.size()));
}

std::optional<History::Visit> decode(const nlohmann::json& entry) {
    History::Visit visit;
    if (!JsonFields::required(entry, "url", visit.url) || !JsonFields::required(entry, "title", visit.title) ||
        !JsonFields::required(entry, "count", visit.count))
        return std::nullopt;
    return visit;
}

// The address as it is remembered: scheme and host in lower case, "/" for an empty path, and
// only the site's root for addresses with a query, a fragment or a very long path. `reduced`
// tells whether the address was cut to its root.
std::optional<std::string> normalised(std::string_view url, bool& reduced, std::string& host) {
    // Keep the path's percent-encoding as it is; the host comes out in its ASCII form.
    auto uri = Uri::parse(url, G_URI_FLAGS_ENCODED);
    if (!uri) return std::nullopt;
    auto rawHost = uri->host();
    if (!rawHost || rawHost->empty()) return std::nullopt;
    std::string rawPath = uri->path();
    auto query = uri->query();
    auto fragment = uri->fragment();
    reduced = query || fragment || rawPath.size() > History::pathLimit;
    host = asciiLower(*rawHost);
    // A user name the address carries is not remembered.
    Uri::Parts parts;
    parts.scheme = asciiLower(uri->scheme());
    parts.host = host;
    parts.port = uri->port();
    parts.path = reduced || rawPath.empty() ? std::string("/") : rawPath;
    if (!reduced) {
        parts.query = std::move(query);
        parts.fragment = std::move(fragment);
    }
    return Uri::join(parts, G_URI_FLAGS_ENCODED);
}

}  // namespace

std::optional<std::string> History::Visit::completion(std::string_view typed) const {
    std::string_view strip = stripped(url);
    std::string_view bare = startsWith(strip, "www.") ? strip.substr(4) : strip;
    auto want = characters::lowercased(typed);
    for (std::string_view form : {strip, bare, std::string_view(url)}) {
        if (startsWith(characters::lowercased(form), want)) return std::string(form);
    }
    return std::nullopt;
}

History::History() = default;

History::History(Defaults& defaults) : defaults_(&defaults) { load(); }

void History::load() {
    enabled_.set(!defaults_->boolean(std::string(disabledKey)).value_or(false));
    auto stored = defaults_->value(std::string(visitsKey));
    if (!stored || !stored->is_array()) return;
    // One entry that does not decode discards the whole list.
    std::vector<Visit> decoded;
    for (const auto& entry : *stored) {
        auto visit = decode(entry);
        if (!visit) return;
        decoded.push_back(std::move(*visit));
    }
    std::vector<Visit> kept;
    for (std::size_t i = 0; i < decoded.size() && i < visitLimit; ++i) {
        if (decoded[i].count >= 1 && Address::webURL(decoded[i].url)) kept.push_back(std::move(decoded[i]));
    }
    visits_.set(std::move(kept));
}

void History::store() {
    if (!defaults_) return;
    auto list = nlohmann::json::array();
    for (const auto& visit : visits_.get()) {
        list.push_back({{"url", visit.url}, {"title", visit.title}, {"count", visit.count}});
    }
    defaults_->set(std::string(visitsKey), std::move(list));
}

void History::setEnabled(bool enabled) {
    enabled_.set(enabled);
    if (defaults_) defaults_->set(std::string(disabledKey), !enabled);
}

void History::record(std::string_view url, std::optional<std::string_view> title, TabKind kind) {
    if (kind == TabKind::agent || !enabled()) return;
    if (!Address::webURL(url)) return;
    bool reduced = false;
    std::string host;
    auto address = normalised(url, reduced, host);
    if (!address || address->size() > addressLimit) return;

    auto list = visits_.get();
    std::optional<Visit> earlier;
    auto found = std::find_if(list.begin(), list.end(), [&](const Visit& v) { return v.url == *address; });
    if (found != list.end()) {
        earlier = std::move(*found);
        list.erase(found);
    }

    // A reduced address stands for the whole site, so the page's own title does not name it.
    std::string name = title && !reduced ? characters::trimmed(*title) : std::string();
    if (!name.empty()) {
        name = characters::prefix(name, titleLimit);
    } else {
        name = earlier ? earlier->title : host;
    }
    // A stored count may be anything from 1 up, so cap before adding.
    std::int64_t count = earlier ? std::min(earlier->count, countLimit - 1) + 1 : 1;

    list.insert(list.begin(), Visit{*address, std::move(name), count});
    if (list.size() > visitLimit) list.pop_back();
    visits_.set(std::move(list));
    store();
}

void History::retitle(std::string_view url, std::string_view title, TabKind kind) {
    if (kind == TabKind::agent || !enabled()) return;
    if (!Address::webURL(url)) return;
    bool reduced = false;
    std::string host;
    auto address = normalised(url, reduced, host);
    // A reduced address keeps the name it has: no page's own title names the whole site.
    if (!address || reduced) return;
    std::string name = characters::prefix(characters::trimmed(title), titleLimit);
    if (name.empty()) return;
    auto list = visits_.get();
    auto found = std::find_if(list.begin(), list.end(), [&](const Visit& v) { return v.url == *address; });
    if (found == list.end() || found->title == name) return;
    found->title = std::move(name);
    visits_.set(std::move(list));
    store();
}

std::vector<History::Visit> History::matches(std::string_view text, TabKind kind) const {
    if (kind == TabKind::agent || !enabled()) return {};
    if (text.empty() || text.size() > typedLimit) return {};
    if (characters::trimmed(text) != text) return {};

    auto lowered = characters::lowercased(text);
    struct Hit {
        int rank;
        std::size_t position;
    };
    std::vector<Hit> hits;
    const auto& list = visits_.get();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& visit = list[i];
        if (visit.completion(text)) {
            hits.push_back({0, i});
        } else if (characters::lowercased(stripped(visit.url)).find(lowered) != std::string::npos) {
            hits.push_back({1, i});
        } else if (characters::containsIgnoringCase(visit.title, text)) {
            hits.push_back({2, i});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (list[a.position].count != list[b.position].count) return list[a.position].count > list[b.position].count;
        return a.position < b.position;
    });
    std::vector<Visit> out;
    for (std::size_t i = 0; i < hits.size() && i < suggestionLimit; ++i) out.push_back(list[hits[i].position]);
    return out;
}

void History::clear() {
    visits_.set({});
    if (defaults_) defaults_->remove(std::string(visitsKey));
}

}  // namespace brenlo
