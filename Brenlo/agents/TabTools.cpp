/*
 * Carries out the agent tools that act on tabs, as coroutines and as plain functions that return
 * one. A navigation step acts on the tab at once and then returns navigated, which waits for the
 * load, asks for a missing title and builds the reply. DocumentTitle is the awaiter behind that
 * question: the page's answer, a timer and a cancellation share one State, and the first to arrive
 * resumes the coroutine. Code after a suspension checks again what may have changed during the
 * wait.
 */
#include "Brenlo/agents/TabTools.h"
#include "Brenlo/agents/AgentAccess.h"

#include <memory>
#include <utility>

#include <webkit/webkit.h>

#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/JsonFields.h"
#include "BuildConfig.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

using nlohmann::json;

namespace {

// The title of the page's document, read in the browser's own script world, where no script of
// the page can answer for it; none when the page does not answer within TabTools::titleWaitMs.
struct DocumentTitle {
    explicit DocumentTitle(GObjectPtr<WebKitWebView> page) : view(std::move(page)) {}
    GObjectPtr<WebKitWebView> view;

    // Shared by the awaiter and its callbacks, because a page can answer long after the timeout
    // has resumed the coroutine and the awaiter is gone.
    struct State : detail::Suspension {
        std::optional<std::string> title;
        guint timer = 0;
    };
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> handle) {
        state = std::make_shared<State>();
        state->capture(handle);
        // The callback gets a heap-allocated shared_ptr of its own, which answered deletes. The
        // timer below gets another, which GLib hands to release when the source goes away.
        webkit_web_view_evaluate_javascript(view.get(), "document.title", -1, build::appID, nullptr, nullptr,
                                            &DocumentTitle::answered, new std::shared_ptr<State>(state));
        state->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, TabTools::titleWaitMs, &DocumentTitle::expired,
                                          new std::shared_ptr<State>(state), &DocumentTitle::release);
        if (state->control) {
            // Only the flag is set here; the resume is posted to the main thread, and await_resume
            // then turns the flag into TaskCancelled.
            state->control->onCancel([s = state] {
                s->cancelled = true;
                detail::postToMain([s] { finish(s); });
            });
        }
    }
    std::optional<std::string> await_resume() const {
        if (state->cancelled) throw TaskCancelled();
        return state->title;
    }

    static void finish(const std::shared_ptr<State>& s) {
        // The id is zeroed before the source is removed, so a second finish, such as a late answer
        // after a cancellation, does not remove it again.
        if (guint timer = std::exchange(s->timer, 0)) g_source_remove(timer);
        s->resume();
    }
    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
        // A script error gives null here. The title then stays empty and the coroutine resumes at
        // once instead of waiting for the timer.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value && jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            // After the timeout has resumed the coroutine, a late answer leaves the title alone.
            if (!(*s)->resumed) (*s)->title = std::string(text);
            g_free(text);
        }
        if (value) g_object_unref(value);
        finish(*s);
    }
    static gboolean expired(gpointer data) {
        auto& s = *static_cast<std::shared_ptr<State>*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
        // finish would later remove an id that no longer exists.
        s->timer = 0;
        s->resume();
        return G_SOURCE_REMOVE;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

}  // namespace

Task<json> TabTools::tabs(Dispatcher& call) {
    const BrowserSession& session = call.session();
    json list = json::array();
    for (const auto& tab : session.agentTabs()) list.push_back(Dispatcher::describe(session, *tab));
    co_return json{{"tabs", std::move(list)}};
}

// The arguments and the generation are taken by value because the coroutine suspends below, when
// references to a caller's temporaries could dangle. The session and previousOut must outlive the
// wait.
Task<std::shared_ptr<Tab>> TabTools::open(BrowserSession& session, json arguments, std::string generation,
                                          std::shared_ptr<Tab>* previousOut) {
    // The table let through only a web address or the playground.
    std::string url = arguments.at("url").get<std::string>();
    std::optional<std::string> window = JsonFields::lenient<std::string>(arguments, "window");

    auto choosing = session.agents->agentDestination(window);
    std::shared_ptr<Browser> destination = co_await choosing;
    const auto& windows = session.windows.get();
    // While the destination was being chosen, access may have been switched off, the generation
    // may have moved on or the window may have left the session. Any of these ends the call before
    // a tab is made.
    bool listed = std::find(windows.begin(), windows.end(), destination) != windows.end();
    if (!session.enabled.get() || session.generation.get() != generation || !listed)
        throw BrenloError(Channel::accessOffMessage);

    // Read before newTab, which selects the new tab and so replaces the current one.
    Browser::TabRef previous = destination->current().get();
    if (previousOut) *previousOut = previous;
    auto tab = destination->newTab(url, TabKind::agent, Select::yes);
    // A window opened for the agent keeps only the agent's tab, not its blank start tab.
    if (window == std::string(AgentAccess::newWindow) && previous && !previous->web.get() && !previous->agent)
        destination->close(previous, ClosedBy::program);
    co_return tab;
}

Task<json> TabTools::navigated(Dispatcher& call) {
    auto loaded = call.waitForLoad();
    co_await loaded;
    auto naming = lateTitle(call.tab());
    std::optional<std::string> title = co_await naming;
    // Two waits lie behind this point, so the call is checked again before its tab is read for the
    // reply.
    call.check();
    co_return navigationReply(call.session(), call.tab(), title);
}

// The steps start the navigation and hand the rest to `navigated`.
Task<json> TabTools::navigate(Dispatcher& call) {
    // There is no co_await or co_return in this function, so it is not a coroutine: the load
    // starts during the call itself, and an exception from here leaves directly instead of through
    // the Task. The other three steps work the same way.
    call.tab().load(call.arguments().at("url").get<std::string>());
    return navigated(call);
}

Task<json> TabTools::back(Dispatcher& call) {
    if (!call.tab().back.get()) throw BrenloError(noPreviousPageMessage);
    call.tab().goBack();
    return navigated(call);
}

Task<json> TabTools::forward(Dispatcher& call) {
    if (!call.tab().forward.get()) throw BrenloError(noNextPageMessage);
    call.tab().goForward();
    return navigated(call);
}

Task<json> TabTools::reload(Dispatcher& call) {
    call.tab().reload();
    return navigated(call);
}

Task<json> TabTools::focus(Dispatcher& call) {
    Tab& tab = call.tab();
    // A tab whose window is gone is only described, with nothing selected or raised.
    if (auto window = tab.browser.lock()) {
        window->setCurrent(tab.shared_from_this());
        window->bringForward();
    }
    co_return Dispatcher::describe(call.session(), tab);
}

Task<json> TabTools::close(Dispatcher& call) {
    Tab& tab = call.tab();
    // The id is copied into the reply first, since the tab may not survive the close.
    json reply = {{"closed", tab.id}};
    if (auto window = tab.browser.lock()) window->close(tab.shared_from_this(), ClosedBy::program);
    co_return reply;
}

Task<std::optional<std::string>> TabTools::lateTitle(const Tab& tab) {
    // Holds its own reference to the view, so the question below does not depend on the tab
    // keeping its view during the wait.
    GObjectPtr<WebKitWebView> view = tab.web.get();
    // A page that is still loading or has failed is not asked, so its reply keeps the title from
    // the tab's description.
    if (!view || tab.loading() || tab.failure.get()) co_return std::nullopt;
    const char* known = webkit_web_view_get_title(view.get());
    if (known && *known) co_return std::nullopt;
    DocumentTitle asking(view);
    std::optional<std::string> title = co_await asking;
    if (!title || title->empty()) co_return std::nullopt;
    co_return characters::prefix(*title, Tab::titleLimit);
}

json TabTools::navigationReply(const BrowserSession& session, const Tab& tab, const std::optional<std::string>& title) {
    json reply = Dispatcher::describe(session, tab);
    // Overwrites the title that describe put in. After a wait that ran out, lateTitle gave none,
    // so the reply is the plain description plus "timedOut", and "failure" if there is one.
    if (title) reply["title"] = *title;
    if (const auto& failure = tab.failure.get()) reply["failure"] = *failure;
    if (tab.loading()) reply["timedOut"] = true;
    return reply;
}

}  // namespace brenlo
