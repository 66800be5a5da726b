/*
 * Takes a screenshot of an agent call's tab, on request after a sequence of page actions. Both
 * entry points go through shoot(), which fixes the tab's present web view in a Shot and runs it:
 * wait for the page, perform the steps in order, wait for a text and a delay if asked, let the
 * page settle, then take the image. The page, the window and the agent's access can all change
 * while a coroutine is suspended, so check() is repeated after waits. A failure is thrown and ends
 * the run without an image.
 */
#include "Brenlo/agents/CaptureTools.h"
#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "Brenlo/address/Uri.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/agents/Screenshot.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using nlohmann::json;
using Monotonic = Clock::Monotonic;

// Scheme, host and port of an address; none for a view with no address.
using Site = std::optional<std::array<std::optional<std::string>, 3>>;

// Two addresses that differ only in path or query give the same site. An address that does not
// parse gives a site with three empty parts, which is not the same as none, and a port the address
// does not state stays empty.
Site siteOf(WebKitWebView* web) {
    const char* address = web ? webkit_web_view_get_uri(web) : nullptr;
    if (!address || !*address) return std::nullopt;
    std::array<std::optional<std::string>, 3> site;
    if (auto uri = Uri::parse(address)) {
        site[0] = uri->scheme();
        site[1] = uri->host();
        if (uri->port() >= 0) site[2] = std::to_string(uri->port());
    }
    return site;
}

// Counted on the monotonic clock, so setting the system time neither shortens nor extends a limit.
Monotonic after(std::chrono::seconds limit) {
    return Clock::shared().monotonic() + std::chrono::duration_cast<Monotonic>(limit);
}

// One screenshot of one tab, from the first wait for the page to the image.
class Shot {
public:
    // The overall limit starts here, so the first wait for the page already counts towards it.
    Shot(Dispatcher& call, GObjectPtr<WebKitWebView> web)
        : call_(call), tab_(call.tab()), web_(std::move(web)), overall_(after(CaptureTools::overallLimit)) {}

    Task<json> run(const json& steps) {
        auto waiting = ready();
        co_await waiting;
        // Taken once the page is ready and before the first step, so all steps are measured
        // against the site the sequence began on.
        const Site site = siteOf(web_.get());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The message is carried out of the handler and thrown again with the step's number,
            // counted from 1: a failure in steps[2] is reported as action 3. Exceptions of other
            // types pass through unnumbered.
            std::optional<std::string> failure;
            try {
                auto stepping = step(steps[i], site);
                co_await stepping;
            } catch (const BrenloError& e) {
                failure = e.message;
            }
            if (failure) throw BrenloError(CaptureTools::actionPrefix + std::to_string(i + 1) + ": " + *failure);
        }
        const json& args = call_.arguments();
        if (auto text = JsonFields::lenient<std::string>(args, "waitForText")) {
            auto waiting = PageTools::pageAction(call_.session(), "wait_for", json{{"text", *text}}, tab_, call_.peer(),
                                                 stepDeadline(), [this] { check(); });
            co_await waiting;
        }
        // Taken after the steps, which may load new documents themselves. From here until the
        // image is made the document has to stay the same.
        const std::string mark = tab_.documentID;
        long long delay = JsonFields::lenient<long long>(args, "delayMs").value_or(0);
        // The delay is the agent's to choose; the overall limit does not cut it short.
        for (long long waited = 0; waited < delay;) {
            // Sleeps in slices so that check() can end a long delay early. With slices of 100, a
            // delay of 250 would pause for 100, 100 and 50; zero or a negative delay skips the
            // loop.
            auto slice = static_cast<unsigned>(std::min<long long>(CaptureTools::delaySliceMs, delay - waited));
            auto pause = sleepFor(slice);
            co_await pause;
            waited += slice;
            check();
        }
        auto settling = ready();
        co_await settling;
        if (tab_.documentID != mark) throw BrenloError(CaptureTools::changedDuringDelayMessage);

        bool fullPage = JsonFields::lenient<bool>(args, "fullPage").value_or(false);
        auto* pointer = AgentPointer::find(tab_);
        auto taking =
            Screenshot::take(web_.get(), tab_.scripts(), pointer ? pointer->cursor.get() : std::nullopt, fullPage);
        json reply = co_await taking;
        check();
        // The image may mix two documents or show a half-loaded one, so it is thrown away if the
        // page moved on meanwhile.
        if (tab_.documentID != mark || webkit_web_view_is_loading(web_.get()))
            throw BrenloError(CaptureTools::changedWhileCapturingMessage);
        co_return reply;
    }

private:
    // Throws once access is withdrawn, the tab has another web view, its window is gone or shows
    // another tab, or the page has failed.
    void check() const {
        call_.checkAccess();
        auto window = tab_.browser.lock();
        if (tab_.web.get() != web_ || !window || window->current().get().get() != &tab_)
            throw BrenloError(CaptureTools::focusMessage);
        if (const auto& failure = tab_.failure.get()) throw BrenloError(*failure);
    }

    // A step gets its own limit or what is left of the overall one, whichever ends sooner.
    Monotonic stepDeadline() const { return std::min(after(CaptureTools::stepLimit), overall_); }

    // Until the page has loaded and shows in its window, at most readyLimit.
    Task<void> ready() {
        const Monotonic limit = std::min(after(CaptureTools::readyLimit), overall_);
        Clock& clock = Clock::shared();
        // Every wait is followed by a fresh look, as it may have ended by timeout or the page may
        // have started loading again. Readiness is tested before the limit, so a page that is
        // ready just at the deadline still passes.
        for (;;) {
            co_await checkCancellation();
            check();
            const bool loading = webkit_web_view_is_loading(web_.get());
            if (!loading && Capture::shown(web_.get())) co_return;
            if (clock.monotonic() >= limit) throw BrenloError(CaptureTools::notReadyMessage);
            if (loading) {
                auto loaded = tab_.waitForLoad(limit);
                co_await loaded;
            } else {
                auto poll = sleepFor(CaptureTools::visibilityPollMs);
                co_await poll;
            }
        }
    }

    Task<void> step(const json& step, const Site& site) {
        check();
        if (Clock::shared().monotonic() >= overall_) throw BrenloError(CaptureTools::sequenceTimedOutMessage);
        const std::string action = step.value("action", "");
        const Monotonic deadline = stepDeadline();
        auto checking = [this] { check(); };
        // A step that names its target is first resolved to a reference in the page, then
        // performed with it; others go straight to the page action.
        if (step.contains("name")) {
            if (siteOf(web_.get()) != site) throw BrenloError(CaptureTools::siteChangedMessage);
            const std::string mark = tab_.documentID;
            auto resolving =
                PageTools::call(call_.session(), tab_, "resolve", step, call_.peer(), PageTools::nonce(36));
            std::optional<json> resolved = co_await resolving;
            check();
            auto answered = [&](const char* key) {
                return resolved ? JsonFields::lenient<std::string>(*resolved, key) : std::nullopt;
            };
            std::optional<std::string> ref = answered("ref");
            // A reference holds only for the document it was made in. The page's own explanation,
            // if it gave one, is preferred to the general message.
            if (tab_.documentID != mark || webkit_web_view_is_loading(web_.get()) || !ref) {
                if (auto failure = answered("failure")) throw BrenloError(*failure);
                throw BrenloError(CaptureTools::documentChangedMessage);
            }
            json args = step;
            args["ref"] = *ref;
            auto acting =
                PageTools::pageAction(call_.session(), action, std::move(args), tab_, call_.peer(), deadline, checking);
            co_await acting;
        } else {
            auto acting = PageTools::pageAction(call_.session(), action, step, tab_, call_.peer(), deadline, checking);
            co_await acting;
        }
        // Gives the page time to start a load the action caused; without the pause, ready() could
        // find the old page idle and return too soon.
        if (action != "wait_for") {
            auto pause = sleepFor(CaptureTools::stepPauseMs);
            co_await pause;
        }
        auto waiting = ready();
        co_await waiting;
    }

    Dispatcher& call_;
    Tab& tab_;
    const GObjectPtr<WebKitWebView> web_;
    const Monotonic overall_;
};

// Holds the steps and the Shot in its own frame, because run() keeps only references to them
// across its suspensions.
Task<json> shoot(Dispatcher& call, json steps) {
    Shot shot(call, call.tab().web.get());
    auto running = shot.run(steps);
    json reply = co_await running;
    co_return reply;
}

}  // namespace

// Without steps the loop in run() is skipped, but the call's waitForText, delayMs and fullPage
// still apply.
Task<json> CaptureTools::screenshot(Dispatcher& call) {
    auto shooting = shoot(call, json::array());
    json reply = co_await shooting;
    co_return reply;
}

Task<json> CaptureTools::capture(Dispatcher& call) {
    const json& args = call.arguments();
    json steps = json::array();
    // Missing actions, or a value that is not an array, count as no steps.
    if (auto given = args.find("actions"); given != args.end() && given->is_array()) steps = *given;
    auto shooting = shoot(call, steps);
    json reply = co_await shooting;
    co_return reply;
}

}  // namespace brenlo
