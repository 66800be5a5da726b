/*
 * Shows the state of the passkey permission in a sheet and offers the steps that fit it. situation
 * gathers the permission, the current tab, the default browser and two flags; shown turns that
 * into texts and button states without touching a widget; follow copies the result into the
 * widgets. Code that changes access_ or a flag calls follow afterwards, or the sheet would show
 * the old state. Asking for permission and opening the site in the default browser run as tasks
 * kept in work_.
 */
#include "Brenlo/passwords/PasskeySettings.h"

#include <algorithm>
#include <cctype>

#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/widgets/Symbols.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

using Access = Passkeys::Access;

struct Texts {
    const char* title;
    const char* explanation;
};

Texts textsFor(Access access) {
    switch (access) {
        case Access::unprovisioned: return {PasskeySettings::unprovisionedTitle, PasskeySettings::unprovisionedText};
        case Access::undecided: return {PasskeySettings::undecidedTitle, PasskeySettings::undecidedText};
        case Access::denied: return {PasskeySettings::deniedTitle, PasskeySettings::deniedText};
        // The other sentence of this state says the device is not set up for passkeys; no
        // platform here can tell, so it is never chosen.
        case Access::authorized: return {PasskeySettings::authorizedTitle, PasskeySettings::authorizedText};
        case Access::unknown: break;
    }
    return {PasskeySettings::unknownTitle, PasskeySettings::unknownText};
}

bool isPlainHTTP(const std::string& url) {
    auto web = Address::webURL(url);
    if (!web) return false;
    auto colon = web->find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = web->substr(0, colon);
    // tolower is undefined for negative char values, hence the unsigned char parameter.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http";
}

void wrapped(Gtk::Label& label) {
    label.set_wrap(true);
    label.set_xalign(0);
    label.set_halign(Gtk::Align::START);
    // Wrapped to the sheet's width rather than widening it.
    label.set_max_width_chars(1);
    label.set_hexpand(true);
}

}  // namespace

PasskeySettings::Shown PasskeySettings::shown(const Situation& s) {
    Shown out;
    Texts texts = textsFor(s.access);
    out.title = texts.title;
    out.explanation = texts.explanation;
    out.otherMethod = s.access == Access::unprovisioned;
    auto site = Address::signInSite(s.url, s.agentTab);
    bool offersSite = site && s.access != Access::authorized;
    // At most one hint shows, and the first match wins: an agent tab gets its own hint whatever
    // its page is, and the HTTPS hint is left for addresses that offer no site.
    if (s.agentTab)
        out.hint = agentHint;
    else if (offersSite)
        out.hint = siteHintPrefix + *site + siteHintSuffix;
    else if (isPlainHTTP(s.url))
        out.hint = httpsHint;
    out.openFailed = s.openFailed;
    switch (s.access) {
        case Access::undecided:
            out.action = Action::allow;
            out.actionEnabled = !s.requesting;
            break;
        case Access::denied:
        case Access::unknown: out.action = Action::checkAgain; break;
        case Access::unprovisioned:
        case Access::authorized: break;
    }
    // Without a default browser to launch, the site hint can still show but the button stays away.
    if (offersSite && s.defaultBrowser) {
        out.open = *site;
        out.openEnabled = !s.requesting;
    }
    return out;
}

GObjectPtr<GAppInfo> PasskeySettings::defaultBrowser() {
    auto found = adopt(g_app_info_get_default_for_uri_scheme("https"));
    if (!found) return {};
    const char* id = g_app_info_get_id(found.get());
    // The default handler may be this application itself; opening the site there would lead back
    // here, so it counts as none. A handler without an id cannot be compared and is taken as
    // another browser.
    if (id && std::string(id) == std::string(build::appID) + ".desktop") return {};
    return found;
}

PasskeySettings::PasskeySettings(Browser& browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing), browser_(browser), access_(Passkeys::state()) {
    set_name("passkey-settings");
    set_margin(padding);
    set_size_request(width, -1);
    set_hexpand(false);

    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(symbols::iconName(symbol));
    icon->set_pixel_size(22);
    icon->set_valign(Gtk::Align::CENTER);
    heading_.append(*icon);
    title.set_name("passkey-title");
    title.add_css_class("title-2");
    wrapped(title);
    heading_.append(title);
    append(heading_);

    for (auto* label : {&explanation, &otherMethod, &hint, &failure}) {
        wrapped(*label);
        // Every sentence runs the sheet's whole width before it wraps.
        label->set_size_request(width - 2 * padding, -1);
        append(*label);
    }
    explanation.set_name("passkey-explanation");
    otherMethod.set_name("passkey-other-method");
    otherMethod.set_text(otherMethodText);
    hint.set_name("passkey-hint");
    hint.add_css_class("dim-label");
    failure.set_name("passkey-open-failed");
    failure.add_css_class("error");
    failure.set_text(openFailedText);
    append(divider_);

    action.set_name("passkey-action");
    action.signal_clicked().connect([this] { pressAction(); });
    open.set_name("passkey-open");
    open.set_label(openLabel);
    open.signal_clicked().connect([this] { openSite(); });
    space_.set_hexpand(true);
    done.set_name("passkey-done");
    done.set_label(doneLabel);
    done.add_css_class("suggested-action");
    done.signal_clicked().connect([this] { browser_.showPasskeys = false; });
    // Return is "Done" wherever the focus is, also on one of these.
    action.set_receives_default(false);
    open.set_receives_default(false);
    buttons_.append(action);
    buttons_.append(open);
    buttons_.append(space_);
    buttons_.append(done);
    append(buttons_);
    // "Done" is the window's default: Return dismisses wherever the focus is in the sheet.
    signal_realize().connect([this] {
        // The sheet has a root window only once it is placed in one, so this waits for realize.
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_default_widget(done);
    });

    auto followTab = [this] {
        // The previous tab's watch is dropped first, so only the current tab's address can redraw
        // the sheet. Without a tab no address is watched, and the sheet is still drawn.
        urlWatch_.disconnect();
        if (const auto& tab = browser_.current().get()) urlWatch_ = tab->url.observe([this] { follow(); });
        follow();
    };
    tabWatch_ = browser_.current().observe(followTab);
    followTab();
    // Back from the desktop's settings (or anywhere else): a permission changed there shows at
    // once. Focus moving between the window and this sheet is no return.
    returnWatch_ = browser_.session.focus.becameActive.connect([this] { returned(); });
}

// The callbacks capture this, so they must be off before the members they use go away.
PasskeySettings::~PasskeySettings() {
    returnWatch_.disconnect();
    tabWatch_.disconnect();
    urlWatch_.disconnect();
}

PasskeySettings::Situation PasskeySettings::situation() const {
    Situation s;
    s.access = access_;
    if (const auto& tab = browser_.current().get()) {
        s.url = tab->url.get();
        s.agentTab = tab->agent;
    }
    // Looked up anew each time, so a changed default browser shows at the next follow.
    s.defaultBrowser = static_cast<bool>(defaultBrowser());
    s.requesting = requesting_;
    s.openFailed = openFailed_;
    return s;
}

void PasskeySettings::follow() {
    Shown now = shown(situation());
    title.set_text(now.title);
    explanation.set_text(now.explanation);
    otherMethod.set_visible(now.otherMethod);
    hint.set_text(now.hint.value_or(""));
    hint.set_visible(now.hint.has_value());
    failure.set_visible(now.openFailed);
    action.set_visible(now.action != Action::none);
    action.set_label(now.action == Action::allow ? allowLabel : checkLabel);
    action.set_sensitive(now.actionEnabled);
    open.set_visible(now.open.has_value());
    open.set_tooltip_text(now.open.value_or(""));
    open.set_sensitive(now.openEnabled);
}

void PasskeySettings::returned() {
    // request sets access_ itself when it ends, so a return during it changes nothing.
    if (requesting_) return;
    access_ = Passkeys::state();
    follow();
}

void PasskeySettings::pressAction() {
    if (access_ == Access::undecided) {
        if (requesting_) return;
        // Set before follow, so the buttons turn insensitive before the request starts.
        requesting_ = true;
        follow();
        work_ = request();
        return;
    }
    // In the other states the button only reads the permission again.
    access_ = Passkeys::state();
    follow();
}

Task<void> PasskeySettings::request() {
    auto asking = Passkeys::request();
    Access answer = co_await asking;
    access_ = answer;
    requesting_ = false;
    follow();
}

void PasskeySettings::openSite() {
    // Worked out again at the click, since the default browser may have changed since the last
    // draw. A running request also stops here, so its task in work_ is not replaced.
    Shown now = shown(situation());
    if (!now.open || !now.openEnabled) return;
    work_ = launch(*now.open);
}

// site is taken by value because the coroutine can outlive openSite, whose Shown is gone by the
// time the launch ends.
Task<void> PasskeySettings::launch(std::string site) {
    AsyncResult r = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_app_info_launch_default_for_uri_async(site.c_str(), nullptr, c, cb, d);
    });
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(r.result, &error)) {
        // The finish call hands over the error, which is freed here; the sheet stays open and
        // follow shows the failure sentence.
        g_error_free(error);
        openFailed_ = true;
        follow();
        co_return;
    }
    // The sign-in goes on in the default browser.
    browser_.showPasskeys = false;
}

}  // namespace brenlo
