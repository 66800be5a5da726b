/*
 * Runs the login form script in a tab's page and turns its reply into a plain return or a
 * BrenloError. call first confirms that the tab still shows url, then passes the action, phase and
 * credentials as script arguments, waits up to deadline and reads the reply. install adds the
 * world that call names, so it has to come first.
 */
#include "Brenlo/passwords/LoginForm.h"

#include <map>

#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"

namespace brenlo::LoginForm {

namespace {

// Empty when the view is gone or has no address, which cannot equal a url that has an HTTPS
// origin.
std::string currentAddress(const Tab& tab) {
    auto view = tab.web.get();
    const char* uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
    return uri ? uri : "";
}

// The script as the session serves it: the executable's resource, unless a test put its own.
std::string script(const Tab& tab) {
    auto owner = tab.browser.lock();
    return owner ? owner->session.services.resource(scriptResource) : std::string();
}

}  // namespace

void install(PageScripts& scripts) { scripts.addWorld(PageScripts::world(worldSuffix)); }

Task<void> call(const Tab& tab, std::string url, LockwynWire::Action action, std::string nonce,
                std::optional<LockwynWire::Answer> response) {
    auto site = LockwynWire::origin(url);
    std::string body = script(tab);
    auto view = tab.web.get();
    PageScripts* scripts = tab.scripts();
    if (!site || !view || !scripts || currentAddress(tab) != url || tab.loading() || body.empty())
        throw BrenloError(pageChangedText);

    const bool apply = response.has_value();
    std::string username, value;
    if (response) {
        username = response->username.value_or("");
        // A code wins over a password when the answer holds both; with neither, the script gets an
        // empty value.
        value = response->code ? *response->code : response->password.value_or("");
    }
    std::map<std::string, std::string> arguments{
        {"site", *site},
        {"page", url},
        {"nonce", std::move(nonce)},
        {"operation", std::string(LockwynWire::rawValue(action))},
        {"phase", apply ? "apply" : "prepare"},
        {"username", std::move(username)},
        {"value", std::move(value)},
    };
    auto calling = scripts->callJSON(std::move(view), std::move(body), std::move(arguments),
                                     PageScripts::world(worldSuffix), deadline);
    PageScripts::Answer answer = co_await calling;
    if (answer.timedOut || answer.error) throw BrenloError(scriptFailedText);

    nlohmann::json result = answer.json ? BoundedJSON::parseOrDiscard(*answer.json) : nlohmann::json();
    // Each phase has its own success key: "ready" for prepare, "filled" for apply. Only true ends
    // the call without an error; otherwise the script's own failure sentence is thrown, or else
    // the general one.
    if (JsonFields::lenient<bool>(result, apply ? "filled" : "ready") == true) co_return;
    if (auto failure = JsonFields::lenient<std::string>(result, "failure")) throw BrenloError(*failure);
    throw BrenloError(formChangedText);
}

}  // namespace brenlo::LoginForm
