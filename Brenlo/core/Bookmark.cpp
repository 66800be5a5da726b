#include "Brenlo/core/Bookmark.h"

#include <glib.h>

#include "Brenlo/address/Address.h"

namespace brenlo {

namespace {

std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

bool isBase64(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size()) return false;
            ++padding;
        } else if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> fromBase64(const std::string& text) {
    if (!isBase64(text)) return std::nullopt;
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

}  // namespace

nlohmann::json Bookmark::json() const {
    nlohmann::json object = {{"title", title}, {"url", url}};
    if (iconPNG) object["iconPNG"] = base64(*iconPNG);
    return object;
}

std::optional<Bookmark> Bookmark::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto title = value.find("title");
    auto url = value.find("url");
    if (title == value.end() || !title->is_string() || url == value.end() || !url->is_string()) return std::nullopt;
    Bookmark bookmark{title->get<std::string>(), url->get<std::string>(), std::nullopt};
    if (auto icon = value.find("iconPNG"); icon != value.end() && !icon->is_null()) {
        if (!icon->is_string()) return std::nullopt;
        bookmark.iconPNG = fromBase64(icon->get<std::string>());
        if (!bookmark.iconPNG) return std::nullopt;
    }
    return bookmark;
}

nlohmann::json Bookmark::listJSON(const std::vector<Bookmark>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& bookmark : list) array.push_back(bookmark.json());
    return array;
}

std::optional<std::vector<Bookmark>> Bookmark::listFromJSON(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Bookmark> list;
    for (const auto& entry : value) {
        auto bookmark = fromJSON(entry);
        if (!bookmark) return std::nullopt;
        list.push_back(std::move(*bookmark));
    }
    return list;
}

std::vector<Bookmark> Bookmark::defaults() {
    return {
        {"Playground", std::string(Address::playground), std::nullopt},
        {"GitHub", "https://github.com", std::nullopt},
        {"Wikipedia", "https://www.wikipedia.org", std::nullopt},
        {"Hacker News", "https://news.ycombinator.com", std::nullopt},
    };
}

}  // namespace brenlo
