/*
 * Turns login requests and answers into JSON text and back, and checks sites, the app on disk and
 * a running process. Both decoders parse through BoundedJSON, refuse what is no object, then read
 * field by field; the first field that fails drops the whole message, so no half-read one gets
 * out. Both encoders collect the present fields with put and end in write, which settles the form
 * of the text.
 */
#include "Brenlo/passwords/LockwynWire.h"
#include "agentwire/BoundedJSON.h"

#include <cmath>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Brenlo/address/Address.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/CodeSignature.h"

namespace brenlo::LockwynWire {

namespace {

using JsonFields::required;
using JsonFields::strict;
using nlohmann::json;

// Indexed by the value of Action in both directions, so the order must match the enum: signIn is 2
// and actionNames[2] is "signIn". A new case needs its name at the same position.
constexpr std::string_view actionNames[] = {"check", "fill",   "signIn",   "code",
                                            "save",  "update", "liveKeys", "liveSession"};

// Compact, UTF-8 left as it is, and every "/" escaped. A "/" can only stand inside a string in
// the dumped text, so escaping each one keeps the JSON valid.
std::optional<std::string> write(const json& object) {
    std::string text;
    try {
        // The strict handler throws type_error on invalid UTF-8 instead of replacing bytes; -1
        // means no line breaks or indentation.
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

bool getDate(const json& object, const char* key, std::optional<Date>& out) {
    std::optional<double> seconds;
    if (!strict(object, key, seconds)) return false;
    if (seconds && !std::isfinite(*seconds)) return false;
    // Counted from referenceDate: 86400 gives 2001-01-02 00:00:00 UTC. An absent date leaves out
    // untouched and still counts as success.
    if (seconds) out = referenceDate + std::chrono::duration<double>(*seconds);
    return true;
}

std::optional<Choice> choice(const json& item) {
    Choice one;
    if (!required(item, "id", one.id) || !required(item, "username", one.username) ||
        !required(item, "title", one.title) || !required(item, "device", one.device))
        return std::nullopt;
    return one;
}

}  // namespace

std::string_view rawValue(Action action) { return actionNames[static_cast<int>(action)]; }

// Exact match, case included: "signIn" gives Action::signIn, "signin" gives none.
std::optional<Action> action(std::string_view rawValue) {
    for (size_t i = 0; i < std::size(actionNames); ++i)
        if (actionNames[i] == rawValue) return static_cast<Action>(i);
    return std::nullopt;
}

// nlohmann keeps object keys sorted, so the wire order is alphabetical whatever the order here. A
// default request gives {"action":"check","site":""}.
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
    std::string name;
    if (!required(object, "action", name) || !required(object, "site", request.site)) return std::nullopt;
    // Qualified because the member action hides the function of that name here.
    auto kind = LockwynWire::action(name);
    if (!kind) return std::nullopt;
    request.action = *kind;
    if (!strict(object, "account", request.account) || !strict(object, "username", request.username) ||
        !strict(object, "password", request.password) || !strict(object, "deviceKeys", request.deviceKeys) ||
        !strict(object, "offer", request.offer) || !strict(object, "timing", request.timing) ||
        !strict(object, "control", request.control) || !strict(object, "fast", request.fast) ||
        !strict(object, "priority", request.priority))
        return std::nullopt;
    return request;
}

std::optional<Answer> Answer::decode(std::string_view text) {
    auto object = BoundedJSON::parseOrDiscard(text);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Answer answer;
    if (auto list = object.find("choices"); list != object.end() && !list->is_null()) {
        if (!list->is_array()) return std::nullopt;
        // Made even for an empty array, so "choices":[] stays distinct from a missing or null key,
        // and encoded writes it back as an empty array.
        answer.choices.emplace();
        for (const auto& item : *list) {
            auto one = choice(item);
            if (!one) return std::nullopt;
            answer.choices->push_back(std::move(*one));
        }
    }
    if (!strict(object, "account", answer.account) || !strict(object, "username", answer.username) ||
        !strict(object, "password", answer.password) || !strict(object, "code", answer.code) ||
        !getDate(object, "expires", answer.expires) || !strict(object, "error", answer.error) ||
        !strict(object, "ready", answer.ready) || !strict(object, "liveAnswer", answer.liveAnswer))
        return std::nullopt;
    return answer;
}

std::optional<std::string> Answer::encoded() const {
    json object = json::object();
    if (choices) {
        json list = json::array();
        // Four pairs that each begin with a string make nlohmann build an object here, not an
        // array of arrays.
        for (const auto& c : *choices)
            list.push_back({{"id", c.id}, {"username", c.username}, {"title", c.title}, {"device", c.device}});
        object["choices"] = std::move(list);
    }
    put(object, "account", account);
    put(object, "username", username);
    put(object, "password", password);
    put(object, "code", code);
    // The inverse of getDate: 2001-01-02 00:00:00 UTC is written as 86400.0.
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
        // Callers get the same empty result for every PlatformError; other exceptions pass
        // through.
        return std::nullopt;
    }
}

bool trusted(pid_t pid, std::string_view identifier, bool distribution, const SignedApp::File& executable) {
    if (pid <= 1 || identifier != executable.identifier) return false;
    if (distribution && !executable.distribution) return false;
    struct stat running;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // stat follows the link to the file being run. It fails when the process has ended or its link
    // may not be read, and then the answer is false.
    if (::stat(link.c_str(), &running) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return running.st_dev == executable.device && running.st_ino == executable.inode;
}

}  // namespace brenlo::LockwynWire
