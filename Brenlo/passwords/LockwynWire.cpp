#include "agentwire/BoundedJSON.h"
#include "Brenlo/passwords/LockwynWire.h"

#include <cmath>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Brenlo/address/Address.h"
#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/platform/PlatformError.h"

namespace brenlo::LockwynWire {

namespace {

using nlohmann::json;

constexpr std::string_view actionNames[] = {"check", "fill",   "signIn",   "code",
                                            "save",  "update", "liveKeys", "liveSession"};

// Compact, UTF-8 left as it is, and every "/" escaped. A "/" can only stand inside a string in
// the dumped text, so escaping each one keeps the JSON valid.
std::optional<std::string> write(const json& object) {
    std::string text;
    try {
        text = object.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

template <typename T>
void put(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Reads `key` into `out`: absent or null leaves it empty; false when it holds another type.
template <typename T>
bool get(const json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_string()) return false;
    }
    out = it->get<T>();
    return true;
}

bool getDate(const json& object, const char* key, std::optional<Date>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    double seconds = it->get<double>();
    if (!std::isfinite(seconds)) return false;
    out = referenceDate + std::chrono::duration<double>(seconds);
    return true;
}

std::optional<Choice> choice(const json& item) {
    if (!item.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const json* {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    auto device = item.find("device");
    const json *id = text("id"), *username = text("username"), *title = text("title");
    if (!id || !username || !title || device == item.end() || !device->is_boolean()) return std::nullopt;
    return Choice{id->get<std::string>(), username->get<std::string>(), title->get<std::string>(), device->get<bool>()};
}

}  // namespace

std::string_view rawValue(Action action) { return actionNames[static_cast<int>(action)]; }

std::optional<Action> action(std::string_view rawValue) {
    for (size_t i = 0; i < std::size(actionNames); ++i)
        if (actionNames[i] == rawValue) return static_cast<Action>(i);
    return std::nullopt;
}

std::optional<std::string> Request::encoded() const {
    json object = json::object();
    object["action"] = std::string(rawValue(action));
    object["site"] = site;
    put(object, "account", account);
    put(object, "username", username);
    put(object, "password", password);
    put(object, "deviceKeys", deviceKeys);
    put(object, "offer", offer);
    put(object, "timing", timing);
    put(object, "control", control);
    put(object, "fast", fast);
    put(object, "priority", priority);
    return write(object);
}

std::optional<Request> Request::decode(std::string_view text) {
    auto object = BoundedJSON::parseOrDiscard(text);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Request request;
    std::optional<std::string> name, site;
    if (!get(object, "action", name) || !name || !get(object, "site", site) || !site) return std::nullopt;
    auto kind = LockwynWire::action(*name);
    if (!kind) return std::nullopt;
    request.action = *kind;
    request.site = *site;
    if (!get(object, "account", request.account) || !get(object, "username", request.username) ||
        !get(object, "password", request.password) || !get(object, "deviceKeys", request.deviceKeys) ||
        !get(object, "offer", request.offer) || !get(object, "timing", request.timing) ||
        !get(object, "control", request.control) || !get(object, "fast", request.fast) ||
        !get(object, "priority", request.priority))
        return std::nullopt;
    return request;
}

std::optional<Answer> Answer::decode(std::string_view text) {
    auto object = BoundedJSON::parseOrDiscard(text);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Answer answer;
    if (auto list = object.find("choices"); list != object.end() && !list->is_null()) {
        if (!list->is_array()) return std::nullopt;
        answer.choices.emplace();
        for (const auto& item : *list) {
            auto one = choice(item);
            if (!one) return std::nullopt;
            answer.choices->push_back(std::move(*one));
        }
    }
    if (!get(object, "account", answer.account) || !get(object, "username", answer.username) ||
        !get(object, "password", answer.password) || !get(object, "code", answer.code) ||
        !getDate(object, "expires", answer.expires) || !get(object, "error", answer.error) ||
        !get(object, "ready", answer.ready) || !get(object, "liveAnswer", answer.liveAnswer))
        return std::nullopt;
    return answer;
}

std::optional<std::string> Answer::encoded() const {
    json object = json::object();
    if (choices) {
        json list = json::array();
        for (const auto& c : *choices)
            list.push_back({{"id", c.id}, {"username", c.username}, {"title", c.title}, {"device", c.device}});
        object["choices"] = std::move(list);
    }
    put(object, "account", account);
    put(object, "username", username);
    put(object, "password", password);
    put(object, "code", code);
    if (expires) object["expires"] = (*expires - referenceDate).count();
    put(object, "error", error);
    put(object, "ready", ready);
    put(object, "liveAnswer", liveAnswer);
    return write(object);
}

std::optional<std::string> origin(std::string_view address) { return Address::httpsOrigin(address); }

bool validSite(std::string_view text) {
    if (text.size() > longestSite) return false;
    auto site = origin(text);
    return site && *site == text;
}

std::optional<SignedApp> verify(const std::filesystem::path& app, std::string_view identifier, bool distribution,
                                const SigningKeys& keys) {
    try {
        return CodeSignature::verify(app, identifier, distribution, keys);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

bool trusted(pid_t pid, std::string_view identifier, bool distribution, const SignedApp::File& executable) {
    if (pid <= 1 || identifier != executable.identifier) return false;
    if (distribution && !executable.distribution) return false;
    struct stat running;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(link.c_str(), &running) != 0) return false;
    return running.st_dev == executable.device && running.st_ino == executable.inode;
}

}  // namespace brenlo::LockwynWire
