#pragma once

// The description an app directory carries in its "app.json": one JSON object whose keys keep
// the names the browser has always used for them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenlo {

class AppInfo {
public:
    static constexpr const char* identifierKey = "CFBundleIdentifier";
    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* versionKey = "CFBundleVersion";
    static constexpr const char* executableKey = "CFBundleExecutable";
    // True in the paired password manager's app.json and in a development-pair build's.
    static constexpr const char* lockwynBridgeKey = "BrenloLockwynBridge";

    // The description `bytes` hold; none unless they are one JSON object.
    static std::optional<AppInfo> parse(std::string_view bytes);

    // The value of `key` when it is a text.
    std::optional<std::string> text(std::string_view key) const;
    // True only when `key` holds the Boolean true (a text "true" or a 1 does not count).
    bool isTrue(std::string_view key) const;

    std::optional<std::string> identifier() const { return text(identifierKey); }
    // The browser `browserIdentifier` built as half of a development pair with the password
    // manager: such a copy keeps its own profile and never updates itself in place.
    bool isDevelopmentPair(std::string_view browserIdentifier) const {
        return identifier() == browserIdentifier && isTrue(lockwynBridgeKey);
    }
    const nlohmann::json& json() const { return object_; }

private:
    explicit AppInfo(nlohmann::json object) : object_(std::move(object)) {}
    nlohmann::json object_;
};

}  // namespace brenlo
