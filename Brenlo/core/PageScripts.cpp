/*
 * Carries the traffic between the browser and its pages over one WebKitUserContentManager. Inward,
 * a page's message arrives as a signal of that manager or through receive(), reaches its handler
 * as JSON text and may be answered through a Reply. Outward, callString and callJSON check the
 * world, pack the arguments into a variant dictionary and await callFunction, which ends with
 * WebKit's answer, the deadline or a cancellation.
 */
#include "Brenlo/core/PageScripts.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <jsc/jsc.h>

#include "BuildConfig.h"
#include "webprocess/PageBridgeWire.h"

namespace brenlo {

// One handler for the manager's signals. Its address is the signal's user data, so it lives behind
// a unique_ptr and stays put when the list grows. addHandler fills `handler`, addReplyHandler
// fills `replyHandler`.
struct PageScripts::Registration {
    std::string name;
    std::string world;
    Handler handler;
    ReplyHandler replyHandler;
    gulong signal = 0;
};

namespace {

// Handlers get JSON text whatever the page sent: undefined, and a value that WebKit cannot
// serialise, both become "null".
std::string jsonOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return "null";
    GCharHolder text(jsc_value_to_json(value, 0));
    return text.text ? std::string(text.c_str()) : std::string("null");
}

// WebKit takes a null name for the page's own world, which this class writes as the empty text.
const char* worldOrNull(const std::string& world) { return world.empty() ? nullptr : world.c_str(); }

// What one call of a function in a page came back with: its answer's value (none when the call
// failed or was given up), what the call itself failed with, and whether the deadline came first.
struct Outcome {
    GObjectPtr<JSCValue> value;
    std::optional<std::string> error;
    bool timedOut = false;
};

using Answering = Completion<Outcome>;

// Takes back the completer that callFunction handed over as `data`, so it is freed when this
// returns, even if the waiting call has long given up.
void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Answering::Completer> answer(static_cast<Answering::Completer*>(data));
    GErrorHolder error;
    Outcome outcome;
    outcome.value =
        adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!outcome.value && error && error->message) outcome.error = std::string(error->message);
    answer->complete(std::move(outcome));
}

// One call of a function in a page. A page that goes away (or is held in the back-forward cache)
// may never answer, so a cancelled call gives up at once instead of waiting for WebKit and
// answers nothing; its late answer, if one comes, finds nobody.
Task<Outcome> callFunction(GObjectPtr<WebKitWebView> view, std::string body, GVariant* arguments, std::string world,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds::zero()) {
    auto cancellable = adopt(g_cancellable_new());
    Outcome outcome;
    try {
        outcome = co_await untilCompleted<Outcome>([&](Answering& answer) {
            // A page that never yields (a busy loop) never answers either: the deadline gives up on
            // it without waiting for WebKit, and cancels the call for whenever it gets there.
            if (timeout.count() > 0) {
                Outcome late;
                late.timedOut = true;
                answer.expireAfter(timeout, std::move(late));
            }
            // The completer is a separate heap object because WebKit's callback may come after
            // this coroutine has finished. The length -1 means that the body ends at its null
            // byte.
            webkit_web_view_call_async_javascript_function(view.get(), body.c_str(), -1, arguments, world.c_str(),
                                                           nullptr, cancellable.get(), &answered,
                                                           new Answering::Completer(answer.completer()));
        });
    } catch (const TaskCancelled&) {
        // The cancellation is swallowed here and looks like a call without value or error. A
        // caller that must tell them apart checks for cancellation itself, as PageControls does
        // after its await.
        co_return Outcome{};
    }
    if (outcome.timedOut) g_cancellable_cancel(cancellable.get());
    co_return outcome;
}

}  // namespace

// Holding a reference lets a handler answer after the signal has returned. Each of the three
// constructors fills one channel.
PageScripts::Reply::Reply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PageScripts::Reply::Reply(WebKitUserMessage* message) : message_(GObjectPtr<WebKitUserMessage>::retain(message)) {}

PageScripts::Reply::Reply(Respond respond) : respond_(std::move(respond)) {}

PageScripts::Reply::~Reply() {
    if (reply_) webkit_script_message_reply_unref(reply_);
}

namespace {

void answerBridge(GObjectPtr<WebKitUserMessage>& message, bool ok, const std::string& text) {
    // Taking the message out first leaves the member empty, so a second answer ends at the check
    // below and sends nothing.
    auto held = std::move(message);
    if (!held) return;
    // A floating reply: WebKit takes it.
    webkit_user_message_send_reply(
        held.get(),
        webkit_user_message_new(pagebridge::messageName, g_variant_new(pagebridge::replyType, ok, text.c_str())));
}

}  // namespace

// Answers through whichever channel is set and clears it, so the first of value() and error() wins
// and later calls do nothing. A callback or bridge gets the text as it is; WebKit's own reply
// needs it parsed.
void PageScripts::Reply::value(const std::string& json) {
    if (respond_) return std::exchange(respond_, nullptr)(true, json);
    if (message_) return answerBridge(message_, true, json);
    if (!reply_) return;
    // The reply's value must belong to a context; a throwaway one of our own is enough for a copy.
    auto context = adopt(jsc_context_new());
    auto parsed = adopt(jsc_value_new_from_json(context.get(), json.c_str()));
    // Text that does not parse, such as "{", is answered with null, so the page still gets a
    // value.
    auto answer = parsed ? std::move(parsed) : adopt(jsc_value_new_null(context.get()));
    webkit_script_message_reply_return_value(reply_, answer.get());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

// Follows the same one-answer rule as value(), but a page waiting on WebKit's reply sees its
// promise rejected with `message`.
void PageScripts::Reply::error(const std::string& message) {
    if (respond_) return std::exchange(respond_, nullptr)(false, message);
    if (message_) return answerBridge(message_, false, message);
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

PageScripts::PageScripts(WebKitUserContentManager* content)
    : content_(GObjectPtr<WebKitUserContentManager>::retain(content)) {}

PageScripts::~PageScripts() {
    for (const auto& registration : registrations_) {
        // The signal goes first: its user data is this registration, which is freed with the list
        // after this body.
        g_signal_handler_disconnect(content_.get(), registration->signal);
        webkit_user_content_manager_unregister_script_message_handler(content_.get(), registration->name.c_str(),
                                                                      worldOrNull(registration->world));
    }
    // This removes every user script on the manager, including any that were not added here.
    webkit_user_content_manager_remove_all_scripts(content_.get());
}

std::string PageScripts::world(const std::string& suffix) { return std::string(build::appID) + "." + suffix; }

void PageScripts::addScript(const std::string& source, const std::string& world, When when, Frames frames) {
    auto frameSet =
        frames == Frames::mainFrame ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    auto time = when == When::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                            : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    // The constructor for a named world needs a name, so the page's own world goes through the
    // plain one. The two null lists leave the addresses unrestricted.
    WebKitUserScript* script = world.empty() ? webkit_user_script_new(source.c_str(), frameSet, time, nullptr, nullptr)
                                             : webkit_user_script_new_for_world(source.c_str(), frameSet, time,
                                                                                world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
}

void PageScripts::addHandler(const std::string& name, const std::string& world, Handler handler) {
    auto registration = std::make_unique<Registration>();
    registration->name = name;
    registration->world = world;
    registration->handler = std::move(handler);
    std::string detailed = "script-message-received::" + name;
    // Connected before the name is registered, since from then on a page can post and its message
    // would find nobody listening.
    registration->signal =
        g_signal_connect(content_.get(), detailed.c_str(), G_CALLBACK(onMessage), registration.get());
    webkit_user_content_manager_register_script_message_handler(content_.get(), name.c_str(), worldOrNull(world));
    registrations_.push_back(std::move(registration));
}

// Like addHandler, but a page's post returns a promise that the handler settles through its Reply,
// at once or later.
void PageScripts::addReplyHandler(const std::string& name, const std::string& world, ReplyHandler handler) {
    auto registration = std::make_unique<Registration>();
    registration->name = name;
    registration->world = world;
    registration->replyHandler = std::move(handler);
    std::string detailed = "script-message-with-reply-received::" + name;
    registration->signal =
        g_signal_connect(content_.get(), detailed.c_str(), G_CALLBACK(onReplyMessage), registration.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), name.c_str(),
                                                                           worldOrNull(world));
    registrations_.push_back(std::move(registration));
}

// callString and callJSON refuse a world that was not named here. Naming one twice changes
// nothing.
void PageScripts::addWorld(const std::string& world) { worlds_.insert(world); }

void PageScripts::addBridgeHandler(const std::string& name, const std::string& world, BridgeHandler handler) {
    bridged_[{name, world}] = std::move(handler);
}

// Returns whether the message was the bridge's, not whether it was handled: false leaves it to
// others, while a malformed one or one for an unknown handler is taken and dropped.
bool PageScripts::receive(WebKitUserMessage* message) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::string_view(name) != pagebridge::messageName) return false;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked before unpacking because g_variant_get requires a value that fits its
    // format. pagebridge::messageType and the format string below must therefore change together.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(pagebridge::messageType))) return true;
    const char *handler = nullptr, *world = nullptr, *json = nullptr, *uri = nullptr, *origin = nullptr;
    gboolean waits = FALSE;
    g_variant_get(parameters, "(&s&s&s&s&sb)", &handler, &world, &json, &uri, &origin, &waits);
    auto found = bridged_.find({handler, world});
    if (found == bridged_.end()) return true;
    // A message whose sender waits has a reply channel; one that was merely posted has none.
    std::shared_ptr<Reply> reply;
    if (waits) reply = std::make_shared<Reply>(message);
    Sender sender{uri, origin};
    // A copy, so the running function stays alive if it replaces its own entry in `bridged_`.
    auto handle = found->second;
    try {
        handle(json, sender, reply);
    } catch (const std::exception& e) {
        g_warning("A page bridge handler for %s failed: %s", handler, e.what());
        if (reply) reply->error("The browser could not handle this message.");
    }
    return true;
}

// The result is none for a failed call, a cancelled one and an answer that is not a string alike.
// No deadline applies, so a busy page is waited for until the task is cancelled.
Task<std::optional<std::string>> PageScripts::callString(GObjectPtr<WebKitWebView> view, std::string body,
                                                         std::map<std::string, std::string> arguments,
                                                         const std::string& world) const {
    // The call may outlive these scripts (the page can go meanwhile): it takes nothing of them.
    return run(std::move(view), std::move(body), std::move(arguments), world, !world.empty() && worlds_.count(world));
}

// `allowed` was settled by callString while the scripts still existed. It is false for an empty
// world, so nothing runs in the page's own world.
Task<std::optional<std::string>> PageScripts::run(GObjectPtr<WebKitWebView> view, std::string body,
                                                  std::map<std::string, std::string> arguments, std::string world,
                                                  bool allowed) {
    if (!allowed || !view) co_return std::nullopt;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : arguments)
        g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    // The builder gives a floating reference; sinking it keeps the arguments ours across the
    // await, until the unref below.
    GVariant* parameters = g_variant_ref_sink(g_variant_builder_end(&builder));
    auto call = callFunction(std::move(view), body, parameters, world);
    auto value = (co_await call).value;
    g_variant_unref(parameters);
    if (!value || !jsc_value_is_string(value.get())) co_return std::nullopt;
    GCharHolder text(jsc_value_to_string(value.get()));
    co_return std::string(text.c_str());
}

Task<PageScripts::Answer> PageScripts::callJSON(GObjectPtr<WebKitWebView> view, std::string body, std::string name,
                                                std::string argument, const std::string& world,
                                                std::chrono::milliseconds timeout) const {
    return callJSON(std::move(view), std::move(body), {{std::move(name), std::move(argument)}}, world, timeout);
}

Task<PageScripts::Answer> PageScripts::callJSON(GObjectPtr<WebKitWebView> view, std::string body,
                                                std::map<std::string, std::string> arguments, const std::string& world,
                                                std::chrono::milliseconds timeout) const {
    return runJSON(std::move(view), std::move(body), std::move(arguments), world,
                   !world.empty() && worlds_.count(world), timeout);
}

// Unlike run(), it tells why nothing came back: `timedOut` for the deadline, `error` for a failed
// call. A cancelled call sets neither.
Task<PageScripts::Answer> PageScripts::runJSON(GObjectPtr<WebKitWebView> view, std::string body,
                                               std::map<std::string, std::string> arguments, std::string world,
                                               bool allowed, std::chrono::milliseconds timeout) {
    Answer answer;
    if (!allowed || !view) co_return answer;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : arguments)
        g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    GVariant* parameters = g_variant_ref_sink(g_variant_builder_end(&builder));
    auto call = callFunction(std::move(view), body, parameters, world, timeout);
    Outcome outcome = co_await call;
    auto& value = outcome.value;
    g_variant_unref(parameters);
    answer.timedOut = outcome.timedOut;
    answer.error = outcome.error;
    // Undefined leaves `json` absent while null gives the text "null", so a caller can tell a
    // script that returned nothing from one that answered null.
    if (value && !jsc_value_is_undefined(value.get())) {
        GCharHolder text(jsc_value_to_json(value.get(), 0));
        if (text.text) answer.json = std::string(text.c_str());
    }
    co_return answer;
}

// An exception must not pass into the C code that called this, so whatever the handler throws is
// logged and dropped.
void PageScripts::onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* registration = static_cast<Registration*>(data);
    try {
        registration->handler(jsonOf(value));
    } catch (const std::exception& e) {
        g_warning("A page message handler for %s failed: %s", registration->name.c_str(), e.what());
    } catch (...) {
        g_warning("A page message handler for %s failed.", registration->name.c_str());
    }
}

gboolean PageScripts::onReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* registration = static_cast<Registration*>(data);
    // Shared, so the handler can keep it and answer after this returns. If it answered before
    // throwing, the errors below do nothing.
    auto answer = std::make_shared<Reply>(reply);
    try {
        registration->replyHandler(jsonOf(value), answer);
    } catch (const std::exception& e) {
        g_warning("A page message handler for %s failed: %s", registration->name.c_str(), e.what());
        answer->error("The browser could not handle this message.");
    } catch (...) {
        g_warning("A page message handler for %s failed.", registration->name.c_str());
        answer->error("The browser could not handle this message.");
    }
    // The reply object is held by `answer` for as long as a handler keeps it.
    return TRUE;
}

}  // namespace brenlo
