#include "Brenlo/passwords/LockwynWire.h"

#include <nlohmann/json.hpp>

namespace brenlo::LockwynWire {

std::string_view rawValue(Action action) {
    switch (action) {
        case Action::check: return "check";
        case Action::fill: return "fill";
        case Action::signIn: return "signIn";
        case Action::code: return "code";
        case Action::save: return "save";
        case Action::update: return "update";
        case Action::liveKeys: return "liveKeys";
        case Action::liveSession: return "liveSession";
    }
    return "check";
}

std::string Request::encoded() const {
    nlohmann::json object = nlohmann::json::object();
    object["action"] = std::string(rawValue(action));
    object["site"] = site;
    auto put = [&](const char* key, const auto& value) {
        if (value) object[key] = *value;
    };
    put("account", account);
    put("username", username);
    put("password", password);
    put("deviceKeys", deviceKeys);
    put("offer", offer);
    put("timing", timing);
    put("control", control);
    put("fast", fast);
    put("priority", priority);
    // "/" can only occur inside strings, so escaping every one keeps the JSON valid.
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<Answer> Answer::decode(std::string_view json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    Answer answer;
    if (auto it = value.find("ready"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        answer.ready = it->get<bool>();
    }
    return answer;
}

}  // namespace brenlo::LockwynWire
