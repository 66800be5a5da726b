#pragma once

// An absolute URI as GLib parses it, held as a value: copies share the one immutable GUri and
// the last copy releases it. Needs nothing but GLib, so both executables can use it.
//
//     if (auto uri = Uri::parse(address)) host = uri->host().value_or("");

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <glib.h>

namespace brenlo {

class Uri {
public:
    // An address put together from its parts (see `join`).
    struct Parts {
        std::string scheme;
        std::optional<std::string> userinfo;
        std::optional<std::string> host;
        int port = -1;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        bool operator==(const Parts&) const = default;
    };

    // The parsed address, or none when GLib does not take `text` as an absolute URI. Text with a
    // NUL in it is none too: GLib would read only what stands before it.
    static std::optional<Uri> parse(std::string_view text, GUriFlags flags = G_URI_FLAGS_NONE) {
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        std::string terminated(text);
        GUri* parsed = g_uri_parse(terminated.c_str(), flags, nullptr);
        if (!parsed) return std::nullopt;
        return Uri(parsed);
    }

    // The address that `parts` make; `flags` say how they are encoded, as for `parse`.
    static std::string join(const Parts& parts, GUriFlags flags = G_URI_FLAGS_NONE) {
        char* joined = g_uri_join(flags, parts.scheme.c_str(), cString(parts.userinfo), cString(parts.host), parts.port,
                                  parts.path.c_str(), cString(parts.query), cString(parts.fragment));
        return adopt(joined);
    }

    Uri(const Uri& other) : uri_(g_uri_ref(other.uri_)) {}
    Uri(Uri&& other) noexcept : uri_(std::exchange(other.uri_, nullptr)) {}
    Uri& operator=(Uri other) noexcept {
        std::swap(uri_, other.uri_);
        return *this;
    }
    ~Uri() {
        if (uri_) g_uri_unref(uri_);
    }

    // In lower case, as GLib gives it; every absolute URI has one.
    std::string scheme() const { return g_uri_get_scheme(uri_); }
    // Present, if empty, for "https://@host".
    std::optional<std::string> userinfo() const { return optional(g_uri_get_userinfo(uri_)); }
    std::optional<std::string> host() const { return optional(g_uri_get_host(uri_)); }
    // -1 when the address names no port.
    int port() const { return g_uri_get_port(uri_); }
    // Possibly empty, never absent.
    std::string path() const { return g_uri_get_path(uri_); }
    std::optional<std::string> query() const { return optional(g_uri_get_query(uri_)); }
    std::optional<std::string> fragment() const { return optional(g_uri_get_fragment(uri_)); }
    Parts parts() const { return {scheme(), userinfo(), host(), port(), path(), query(), fragment()}; }

    std::string toString() const { return adopt(g_uri_to_string(uri_)); }

    // For GLib calls made by hand; owned by this value.
    GUri* get() const { return uri_; }

private:
    explicit Uri(GUri* adopted) : uri_(adopted) {}

    static const char* cString(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }
    static std::optional<std::string> optional(const char* text) {
        if (!text) return std::nullopt;
        return std::string(text);
    }
    static std::string adopt(char* text) {
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }

    GUri* uri_;
};

}  // namespace brenlo
