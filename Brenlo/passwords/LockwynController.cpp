/*
 * Drives the password manager's login panel for one tab: bound ties the controller to a page,
 * perform starts a flow for it, and run and steps carry that flow through preparing the form,
 * asking LockwynClient and filling in the answer. The user, the page or the focus can change at
 * every suspension, so steps checks cancellation and active again before it goes on. Replacing
 * generation_ sets older flows apart from newer ones. considerAutomatic enters the same path from
 * a stored approval, without showing errors or choices.
 */
#include "Brenlo/passwords/LockwynController.h"

#include <algorithm>
#include <cctype>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Focus.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/LoginDocument.h"
#include "Brenlo/passwords/LoginForm.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

std::optional<std::string> addressOf(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

GtkWindow* windowOf(WebKitWebView* view) {
    GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Each flow's own nonce ties the form the script prepared to the answer it fills in.
std::string freshNonce() {
    // The cast to unsigned char matters because toupper is undefined for negative values.
    std::string nonce = newUUID();
    std::transform(nonce.begin(), nonce.end(), nonce.begin(), [](unsigned char c) { return std::toupper(c); });
    return nonce;
}

Clock::Monotonic secondsSpan(double seconds) {
    return std::chrono::duration_cast<Clock::Monotonic>(std::chrono::duration<double>(seconds));
}

bool isSaving(LockwynWire::Action action) {
    return action == LockwynWire::Action::save || action == LockwynWire::Action::update;
}

}  // namespace

LockwynController::LockwynController(LoginApprovals& approvals, Focus& focus)
    : approvals_(approvals), focus_(focus), generation_(newUUID()), document_(newUUID()) {}

LockwynController::~LockwynController() = default;

const LockwynPairing& LockwynController::pairingInUse() const {
    return pairing ? *pairing : LockwynPairing::build();
}

// A page not loaded over TLS has no TLS info and fails here, as does one whose certificate has
// even a single error.
bool LockwynController::secure(WebKitWebView* view) {
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
    if (!view || !webkit_web_view_get_tls_info(view, &certificate, &errors)) return false;
    return certificate && errors == G_TLS_CERTIFICATE_NO_FLAGS;
}

// A flow also ends up here from inside steps when it succeeds. Its own task is then cancelled, and
// run returns without touching the controller; busy has already been cleared here.
void LockwynController::close() {
    generation_ = newUUID();
    task_.cancel();
    presented = false;
    tab_.reset();
    route = std::nullopt;
    boundURL_.reset();
    busy = false;
    message = std::nullopt;
    resetEditor();
}

void LockwynController::invalidate(const Tab& tab) {
    auto bound = tab_.lock();
    if (bound && bound.get() == &tab) close();
}

// All checks come before the first write, so a refusal leaves an earlier binding as it was. The
// tab, address and document id stored here are what active later compares against.
bool LockwynController::bound(const Tab& tab) {
    auto owner = tab.browser.lock();
    if (tab.agent || !owner || owner->current().get().get() != &tab) return false;
    WebKitWebView* view = tab.web.get().get();
    auto address = addressOf(view);
    if (!address || webkit_web_view_is_loading(view) || !secure(view)) return false;
    auto found = LoginRoute::make(*address, tab.agent);
    const LoginDocument* document = LoginDocument::find(tab);
    if (!found || !document) return false;

    tab_ = tab.weak_from_this();
    boundURL_ = address;
    document_ = document->id();
    auto rule = approvals_.rule(found->siteKey());
    // A rule holds the page key first and the account second. A rule for another page of the same
    // site does not tick remember.
    remember = rule && !rule->empty() && rule->front() == found->pageKey();
    route = std::move(found);
    return true;
}

// Tells whether the user is still looking at the very page that was bound: same document and
// address, current tab, visible main window, loading finished and TLS still in order. Steps asks
// this again after its waits, since a yes from before a suspension proves nothing afterwards.
bool LockwynController::active() const {
    auto tab = tab_.lock();
    if (!tab || tab->agent) return false;
    auto owner = tab->browser.lock();
    if (!owner || owner->current().get() != tab) return false;
    const LoginDocument* document = LoginDocument::find(*tab);
    if (!document || document->id() != document_) return false;
    WebKitWebView* view = tab->web.get().get();
    GtkWindow* window = windowOf(view);
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window)) || !focus_.main(window)) return false;
    return addressOf(view) == boundURL_ && secure(view) && !webkit_web_view_is_loading(view);
}

bool LockwynController::hasRule() const { return route.get() && approvals_.rule(route.get()->siteKey()).has_value(); }

bool LockwynController::hasRules() const { return !approvals_.rules().get().empty(); }

// Without all, only the bound site's rule goes, and with no route nothing is removed. Remember is
// cleared either way.
void LockwynController::forget(bool all) {
    if (all)
        approvals_.setRules({});
    else if (route.get())
        approvals_.removeRule(route.get()->siteKey());
    remember = false;
}

// Drops the typed credentials along with the choices, so a flow that still needs them must copy
// them first.
void LockwynController::resetEditor() {
    fillAfterSave = false;
    username = std::string();
    password = std::string();
    editor = false;
    choices = std::vector<LockwynWire::Choice>();
}

// One flow runs at a time: while busy is set, or when the page is no longer the bound one, nothing
// starts and the page-changed message is shown.
void LockwynController::perform(Action next, std::optional<std::string> account, bool automatic, bool fillAfterSaving) {
    auto tab = tab_.lock();
    GObjectPtr<WebKitWebView> view = tab ? tab->web.get() : GObjectPtr<WebKitWebView>();
    if (busy.get() || !active() || !boundURL_ || !route.get() || !tab || !view) {
        message = std::string(pageChangedText);
        return;
    }
    action = next;
    choices = std::vector<LockwynWire::Choice>();
    message = std::nullopt;
    busy = true;
    fillAfterSave = fillAfterSaving;
    // The generation is renewed before the flow copies it, so this flow counts as the current one
    // and any earlier one does not. The flow also takes its own address and route, which a later
    // binding cannot alter under it.
    generation_ = newUUID();
    Flow flow{generation_, next, std::move(account), automatic, fillAfterSaving, tab_, std::move(view), boundURL_,
              *route.get()};
    task_ = run(std::move(flow));
}

// The flow is taken by value so that it lives in the coroutine's frame; steps only holds a
// reference to it across its suspensions.
Task<void> LockwynController::run(Flow flow) {
    // The flow runs in `task_`: once it is cancelled (the controller closed, or is gone) it
    // touches nothing of the controller again. Otherwise, however it ends, it leaves the state of
    // a newer action alone.
    try {
        co_await steps(flow);
    } catch (const TaskCancelled&) {
        co_return;
    }
    // Cancellation is asked about first because current reads the controller, which may be gone by
    // then.
    if (co_await isCancelled()) co_return;
    if (current(flow)) busy = false;
}

// An automatic flow fails silently, as the user did not ask for it. Otherwise a BrenloError is
// shown in its own words, and any other exception as the general connection text.
void LockwynController::failed(const Flow& flow, std::exception_ptr error) {
    if (flow.automatic || !current(flow)) return;
    try {
        std::rethrow_exception(error);
    } catch (const BrenloError& sentence) {
        message = sentence.message;
    } catch (...) {
        message = std::string(connectionFailedText);
    }
}

Task<void> LockwynController::steps(const Flow& flow) {
    Clock& clock = Clock::shared();
    const std::string nonce = freshNonce();
    const std::string siteKey = flow.route.siteKey();
    const std::string pageKey = flow.route.pageKey();
    // The flow refers to its tab weakly, so the tab is locked anew for each use and may turn out
    // to be gone.
    auto tab = [&flow] { return flow.tab.lock(); };
    // A failure is taken up after its catch block, where the flow can look for cancellation.
    std::exception_ptr error;

    // Prepare the page's form: what the answer is put into must be there before Lockwyn asks the
    // user anything. A save alone puts nothing into the page.
    if (!isSaving(flow.action) || flow.fillAfterSaving) {
        if (flow.automatic) co_await sleepOn(automaticDelay, clock);
        co_await checkCancellation();
        if (!active() || !focus_.applicationActive()) co_return;
        try {
            auto bound = tab();
            if (!bound) co_return;
            // A save followed by a fill needs the form prepared for filling. This call carries no
            // answer; a later one with the same nonce brings it.
            Action operation = isSaving(flow.action) ? Action::fill : flow.action;
            co_await LoginForm::call(*bound, flow.url.value_or(""), operation, nonce, std::nullopt);
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            // C++ does not allow co_await inside a catch block, so the exception is kept and
            // handled below.
            error = std::current_exception();
        }
        co_await checkCancellation();
        if (error) co_return failed(flow, error);
    }
    co_await checkCancellation();
    if (!active()) co_return;

    if (flow.automatic) {
        // The rule may have been forgotten or changed during the delay, so page and account must
        // both still match. The attempt is recorded before the request is sent, which makes a
        // failed one count towards the spacing too.
        std::vector<std::string> expected{pageKey, flow.account.value_or("")};
        if (approvals_.rule(siteKey) != expected) co_return;
        approvals_.attempts[siteKey] = clock.monotonic();
    }

    LockwynWire::Request request;
    request.action = flow.action;
    request.site = flow.route.site;
    request.account = flow.account;
    // The fill after a save uses what was sent: the editor is cleared before it runs.
    std::string sentUsername, sentPassword;
    if (isSaving(flow.action)) {
        sentUsername = username.get();
        sentPassword = password.get();
        request.username = sentUsername;
        request.password = sentPassword;
    }
    LockwynWire::Answer answer;
    try {
        answer = co_await LockwynClient::send(std::move(request), pairingInUse());
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    co_await checkCancellation();
    if (error) co_return failed(flow, error);
    // The exchange has no time-out, so the page may have changed long before the answer arrives;
    // an answer for an old page is dropped.
    if (!active() || !current(flow)) co_return;

    // Several matching logins need the user to pick one. An automatic flow has nobody to ask and
    // simply ends.
    if (answer.choices && !answer.choices->empty()) {
        if (!flow.automatic) choices = std::move(*answer.choices);
        co_return;
    }
    // The answer must name an account, and when a particular one was asked for it must be that
    // one; otherwise nothing reaches the page.
    if (!answer.account || (flow.account && *answer.account != *flow.account)) {
        failed(flow, std::make_exception_ptr(BrenloError(loginChangedText)));
        co_return;
    }

    if (isSaving(flow.action)) {
        resetEditor();
        message = std::string(savedText);
        if (!flow.fillAfterSaving) co_return;
        // The login is already stored at this point, so trouble with the fill is reported as saved
        // but to be checked, not as a failure of the save.
        if (!focus_.applicationActive()) {
            if (current(flow)) message = std::string(savedCheckText);
            co_return;
        }
        LockwynWire::Answer sent;
        sent.username = sentUsername;
        sent.password = sentPassword;
        try {
            auto bound = tab();
            if (!bound) throw BrenloError(LoginForm::pageChangedText);
            co_await LoginForm::call(*bound, flow.url.value_or(""), Action::fill, nonce, std::move(sent));
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            error = std::current_exception();
        }
        co_await checkCancellation();
        if (error) {
            if (current(flow)) message = std::string(savedCheckText);
            co_return;
        }
        if (current(flow)) close();
        co_return;
    }

    // Fill, sign in or fill a code.
    try {
        if (flow.action == Action::code) {
            auto now = std::chrono::time_point_cast<LockwynWire::Date::duration>(clock.wall());
            // A code whose remaining time equals codeMargin is already refused, as is one without
            // an expiry, so that it does not run out while being filled in.
            if (!answer.expires || (*answer.expires - now).count() <= codeMargin) throw BrenloError(codeExpiringText);
        }
        if (!focus_.applicationActive()) throw BrenloError(returnText);
        // A sign-in by hand counts as an attempt as well, which keeps an automatic one from
        // following right after it if the login page comes back.
        if (flow.action == Action::signIn) approvals_.attempts[siteKey] = clock.monotonic();
        // Read before the call suspends, so a later change of the tick box does not affect this
        // sign-in.
        const bool remembered = remember.get();
        auto bound = tab();
        if (!bound) throw BrenloError(LoginForm::pageChangedText);
        co_await LoginForm::call(*bound, flow.url.value_or(""), flow.action, nonce, answer);
        co_await checkCancellation();
        // The approval is stored only once the form call has returned without an error, and an
        // automatic sign-in never rewrites the rule it came from.
        if (flow.action == Action::signIn && !flow.automatic && remembered)
            approvals_.setRule(siteKey, {pageKey, *answer.account});
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    co_await checkCancellation();
    if (error) co_return failed(flow, error);
    if (current(flow)) close();
}

// Everything that can rule out an automatic sign-in is checked before bound, because bound
// replaces the controller's state. The rule must be for this exact page and hold both page key and
// account.
void LockwynController::considerAutomatic(const Tab& tab) {
    if (tab.agent || approvals_.rules().get().empty() || presented.get() || busy.get()) return;
    auto owner = tab.browser.lock();
    if (!owner || owner->current().get().get() != &tab || !focus_.applicationActive()) return;
    auto address = addressOf(tab.web.get().get());
    if (!address) return;
    auto site = LockwynWire::origin(*address);
    if (!site || !LockwynWire::validSite(*site)) return;
    auto page = LoginRoute::make(*address, tab.agent);
    if (!page) return;
    auto rule = approvals_.rule(page->siteKey());
    if (!rule || rule->size() != 2 || rule->front() != page->pageKey()) return;
    auto last = approvals_.attempts.find(page->siteKey());
    Clock::Monotonic now = Clock::shared().monotonic();
    // A site without a recorded attempt may go ahead at once; otherwise automaticSpacing seconds
    // must have passed, which prevents a loop when a site returns to its login page.
    if (last != approvals_.attempts.end() && now - last->second < secondsSpan(automaticSpacing)) return;
    if (!bound(tab)) return;
    perform(Action::signIn, (*rule)[1], true, false);
}

}  // namespace brenlo
