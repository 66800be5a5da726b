/*
 * Shows one window's Live call as a side panel and passes the user's input on to it. The
 * constructor builds the widgets once, top to bottom, and then subscribes to the call, its
 * control, the preferences and the current tab. Most of those signals end in refresh(), which
 * gathers the state into a Model::Situation, has Model::controls() decide what is shown and
 * enabled, and writes the answer to the widgets. Clicks and typed text go the other way, into
 * call_, the preferences or browser_, and the resulting changes come back through the same
 * signals. The flags applying_, starting_ and editingSearch_ keep these two directions apart.
 */
#include "Brenlo/live/LivePanel.h"

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/separator.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SettingsPane.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePanelModel.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveYouTube.h"
#include "Brenlo/platform/Clipboard.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/widgets/Panel.h"
#include "Brenlo/widgets/SegmentedChoice.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using panel::spacer;
using panel::wrap;

using Model = LivePanelModel;
using Phase = LiveCall::Phase;

// How often the call timer looks at the clock: often enough that it turns with the second.
constexpr unsigned timerStep = 200;
// How long the caption list keeps following the end after a change, while GTK lays it out.
constexpr unsigned followWindow = 500;

// Dresses a label that already exists, such as the member labels whose text refresh() changes
// later. Classes are only added, so a class given before stays.
void leading(Gtk::Label& label, const std::string& text, std::initializer_list<const char*> classes = {}) {
    label.set_text(text);
    label.set_xalign(0);
    label.set_halign(Gtk::Align::START);
    for (const char* name : classes) label.add_css_class(name);
}

// The returned label is managed: the container it is appended to owns it, so a caller must append
// it and never delete it.
Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes = {}, bool wrapped = false) {
    auto* made = Gtk::make_managed<Gtk::Label>();
    leading(*made, text, classes);
    if (wrapped) wrap(*made);
    return made;
}

// Sets the name assistive technologies read. The call takes a variable list of properties, and the
// -1 ends it.
void name(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

// A button showing a symbol before its text; assistive technologies read the text, once (the
// toolkit's own button content has its button read the text twice over).
void symbolAndText(Gtk::Button& button, std::string_view symbol, const std::string& text) {
    // Safe to call again on the same button, as refresh() does for mute_: the box is recognised by
    // its name and only its image and text change. A button with no child yet, or with another
    // kind of child, gets a new box.
    auto* content = dynamic_cast<Gtk::Box*>(button.get_child());
    if (!content || content->get_name() != "symbol-and-text") {
        content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        content->set_name("symbol-and-text");
        content->set_halign(Gtk::Align::CENTER);
        content->append(*Gtk::make_managed<Gtk::Image>());
        content->append(*Gtk::make_managed<Gtk::Label>());
        button.set_child(*content);
    }
    // The unchecked casts rely on the order built above: the image is the first child and the
    // label the last. Anything added to the box has to go between them.
    static_cast<Gtk::Image*>(content->get_first_child())->set_from_icon_name(symbols::iconName(symbol));
    static_cast<Gtk::Label*>(content->get_last_child())->set_text(text);
    name(button, text);
}

void linkStyle(Gtk::Button& button) {
    button.add_css_class("flat");
    button.add_css_class("link-button");
    button.set_halign(Gtk::Align::START);
}

// A switch row of the setup: its label in the headline font, named once by that label.
Gtk::Box* switchRow(Gtk::Switch& toggle, const char* text, const char* widgetName) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    auto* title = label(text, {"heading"});
    title->set_hexpand(true);
    title->set_mnemonic_widget(toggle);
    toggle.set_name(widgetName);
    toggle.set_valign(Gtk::Align::CENTER);
    toggle.add_css_class("small");
    // Two list ends are needed here: nullptr closes the list of labelling widgets, and -1 closes
    // the list of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(toggle.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY, title->gobj(),
                                   nullptr, -1);
    row->append(*title);
    row->append(toggle);
    return row;
}

// Returns whether the widget is shown, so that a caller can skip filling in a hidden one, as
// refresh() does for correction_ and mute_.
bool apply(Gtk::Widget& widget, const LivePanelModel::Control& control) {
    widget.set_visible(control.shown);
    widget.set_sensitive(control.enabled);
    return control.shown;
}

}  // namespace

// browser_ keeps the window's model alive while call_ refers into it. The window's live call is
// dereferenced without a check, so live::attachWindow must have run for this window before a panel
// is made.
LivePanel::LivePanel(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      browser_(std::move(browser)),
      call_(*browser_->live),
      close_("xmark", Model::closeIdleHelp, 12, 29, [this] { browser_->toggleLive(); }),
      status_(browser_),
      review_(call_.control),
      copy_("doc.on.doc", Model::copyHelp, 13, 24, [this] { copyText(Model::copyText(call_.captions.get())); }),
      send_("arrow.up.circle.fill", Model::sendHelp, 22, 30, [this] { sendText(); }) {
    add_css_class("live-panel");
    set_halign(Gtk::Align::FILL);
    set_hexpand(false);
    buildHeader();
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    append(status_);
    append(statusDivider_);
    buildContent();
    append(review_);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    buildControls();
    // Subscribing waits until every widget is built, because any of these signals may run
    // refresh(), which writes to widgets in all sections. The calls that follow bring in the state
    // as it is now, without waiting for a change.
    observe();
    react();
    followCurrentTab();
    refreshCaptions();
    refresh();
}

// The timers and subscriptions all hold a bare `this`. They are dropped here in the body, while
// the widgets they would touch still exist, rather than being left to the order in which members
// are destroyed.
LivePanel::~LivePanel() {
    tick_.disconnect();
    follow_.disconnect();
    reactions_.clear();
    model_.clear();
    tab_.clear();
}

void LivePanel::buildHeader() {
    header_.add_css_class("live-header");
    header_.set_spacing(6);
    auto* mark = Gtk::make_managed<Gtk::Image>();
    mark->set_from_icon_name(symbols::iconName("waveform"));
    mark->set_pixel_size(17);
    mark->add_css_class("live-mark");
    header_.append(*mark);
    header_.append(*label(Model::title, {"live-title"}));
    header_.append(*spacer());
    timer_.set_name("live-timer");
    timer_.add_css_class("live-timer");
    timer_.add_css_class("numeric");
    timer_.add_css_class("dim-label");
    // The time asks for its full width instead of being shortened with dots when the header is
    // narrow.
    timer_.set_ellipsize(Pango::EllipsizeMode::NONE);
    header_.append(timer_);
    close_.set_name("live-close");
    header_.append(close_);
    append(header_);
}

// Builds the scrolling middle of the panel: setup, notice, hint and captions, one below the other.
// All of them stay in the box for good, and refresh() picks the visible ones.
void LivePanel::buildContent() {
    // There is no sideways scrolling, so long texts in here have to wrap; otherwise they would ask
    // for more width than the panel has.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_propagate_natural_width(false);
    scroller_.set_vexpand(true);
    scroller_.set_name("live-content");
    content_.set_spacing(15);
    content_.add_css_class("live-content");
    content_.set_valign(Gtk::Align::START);

    buildSetup();
    content_.append(setup_);

    notice_.set_name("live-notice");
    leading(notice_, "", {"dim-label"});
    wrap(notice_);
    // Lets the user select the notice and copy it.
    notice_.set_selectable(true);
    content_.append(notice_);

    auto* hintRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    hintRow->set_spacing(6);
    hintRow->append(hintSymbol_);
    leading(hintLabel_, Model::listeningHint);
    hintRow->append(hintLabel_);
    hint_.set_name("live-hint");
    hint_.set_spacing(4);
    hint_.add_css_class("dim-label");
    hint_.append(*hintRow);
    hint_.append(*label(Model::askHint, {}, true));
    content_.append(hint_);

    auto* captionsHeader = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    captionsTitle_.set_name("live-captions-title");
    leading(captionsTitle_, Model::liveCaptionsTitle, {"heading"});
    captionsHeader->append(captionsTitle_);
    captionsHeader->append(*spacer());
    copy_.set_name("live-copy");
    captionsHeader->append(copy_);
    captions_.set_name("live-captions");
    captions_.set_spacing(10);
    captionRows_.set_spacing(10);
    captions_.append(*captionsHeader);
    captions_.append(captionRows_);
    content_.append(captions_);

    // As the last child, this one-pixel box puts the 15 pixels of spacing below the last caption,
    // so scrolling to the end leaves a gap under the text.
    endMarker_.set_size_request(-1, 1);
    endMarker_.set_name("end");
    content_.append(endMarker_);

    scroller_.set_child(content_);
    append(scroller_);
    // Following the conversation: once GTK has laid out a changed list, show its end.
    model_.add(scroller_.get_vadjustment()->gobj(),
               g_signal_connect_swapped(scroller_.get_vadjustment()->gobj(), "changed", G_CALLBACK(+[](gpointer self) {
                                            // The swapped connection passes the panel as the first
                                            // argument. The scroll happens only while follow_ is
                                            // running; at other times a change of layout, such as
                                            // a resized window, leaves the user's own scroll
                                            // position alone.
                                            auto* panel = static_cast<LivePanel*>(self);
                                            if (panel->follow_.connected()) panel->scrollToEnd();
                                        }),
                                        this));
}

// Builds the options shown around a call. Each switch or segment writes straight to its
// preference, and refresh() copies the preference back into the widget, so both directions meet in
// the handlers below.
void LivePanel::buildSetup() {
    setup_.set_name("live-setup");
    setup_.set_spacing(16);
    auto* intro = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    intro->set_spacing(4);
    intro->append(*label(Model::introTitle, {"heading"}));
    intro->append(*label(Model::introText, {"dim-label"}, true));
    setup_.append(*intro);

    settingsLink_.set_name("live-settings");
    symbolAndText(settingsLink_, "gearshape", Model::settingsLink);
    linkStyle(settingsLink_);
    settingsLink_.signal_clicked().connect([this] { settings(); });
    setup_.append(settingsLink_);
    setup_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    LivePreferences& prefs = call_.preferences;
    auto* control = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    control->set_spacing(4);
    control->append(*switchRow(browserControl_, Model::browserControlLabel, "live-browser-control"));
    leading(browserControlCaption_, Model::browserControlCaption, {"caption", "dim-label"});
    wrap(browserControlCaption_);
    control->append(browserControlCaption_);
    leading(reviewCaption_, Model::reviewCaption, {"caption", "live-caution"});
    wrap(reviewCaption_);
    control->append(reviewCaption_);
    setup_.append(*control);
    // refresh() sets this switch too, which fires the same signal. applying_ is true during that
    // time, so a value being displayed is not written back as if the user had chosen it.
    browserControl_.property_active().signal_changed().connect([this, &prefs] {
        if (!applying_) prefs.browserControl = browserControl_.get_active();
    });

    auto* speed = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    speed->set_spacing(4);
    speed->append(*switchRow(fast_, Model::fastLabel, "live-fast"));
    leading(speedCaption_, "", {"caption", "dim-label"});
    wrap(speedCaption_);
    speed->append(speedCaption_);
    leading(timingTitle_, Model::timingTitle, {"caption", "dim-label"});
    speed->append(timingTitle_);
    timing_.set_name("live-timing");
    timing_.add_css_class("linked");
    segmentedChoice::group(timing_, Model::timingTitle);
    for (size_t i = 0; i < std::size(Model::timingNames); ++i) {
        auto* segment = Gtk::make_managed<Gtk::ToggleButton>(Model::timingNames[i]);
        segmentedChoice::choice(*segment);
        // Equal shares of the row, yet no wider together than the panel.
        segment->set_hexpand(true);
        segment->set_name(std::string("live-timing-") + Model::timingValues[i]);
        // The first button has no group to join; each later one joins the first, which makes the
        // choice exclusive.
        if (!timingButtons_.empty()) segment->set_group(*timingButtons_.front());
        const char* value = Model::timingValues[i];
        // Picking another segment toggles two buttons, the old one off and the new one on. The
        // get_active() test lets only the new one write, so one click stores one value.
        segment->signal_toggled().connect([this, segment, value, &prefs] {
            if (!applying_ && segment->get_active()) prefs.timing = std::string(value);
        });
        timingButtons_.push_back(segment);
        timing_.append(*segment);
    }
    speed->append(timing_);
    setup_.append(*speed);
    fast_.property_active().signal_changed().connect([this, &prefs] {
        if (!applying_) prefs.fast = fast_.get_active();
    });

    auto* billing = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    billing->set_spacing(4);
    auto* billed = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    billed->set_spacing(6);
    auto* clock = Gtk::make_managed<Gtk::Image>();
    clock->set_from_icon_name(symbols::iconName("clock"));
    billed->append(*clock);
    billed->append(*label(Model::billingTitle, {"callout", "live-billing"}));
    billing->append(*billed);
    billing->append(*label(Model::billingText, {"caption", "dim-label"}, true));
    pricing_.set_name("live-pricing");
    pricing_.set_label(Model::pricingLink);
    linkStyle(pricing_);
    pricing_.add_css_class("caption");
    pricing_.signal_clicked().connect(
        [this] { browser_->newTab(Model::pricingPage(), TabKind::personal, Select::yes); });
    billing->append(pricing_);
    setup_.append(*billing);
}

// Builds four alternatives for the bottom of the panel: the start button, the connecting row, the
// ending row and the controls of a running call. They are all appended here, and refresh() shows
// those that fit the phase.
void LivePanel::buildControls() {
    controls_.add_css_class("live-controls");
    controls_.set_name("live-controls");

    start_.set_name("live-start");
    symbolAndText(start_, "phone.fill", Model::startLabel);
    start_.add_css_class("suggested-action");
    start_.add_css_class("live-start");
    start_.add_css_class("large");
    start_.set_hexpand(true);
    start_.signal_clicked().connect([this] { start(); });
    controls_.append(start_);

    connecting_.set_spacing(8);
    connecting_.set_name("live-connecting");
    connecting_.append(connectingSpinner_);
    connecting_.append(*label(Model::connectingLabel));
    connecting_.append(*spacer());
    cancel_.set_name("live-cancel");
    cancel_.set_label(Model::cancelLabel);
    // Giving up while connecting takes the same path as hanging up: both buttons call end().
    cancel_.signal_clicked().connect([this] { call_.end(); });
    connecting_.append(cancel_);
    controls_.append(connecting_);

    closing_.set_spacing(8);
    closing_.set_name("live-closing");
    closing_.append(closingSpinner_);
    closing_.append(*label(Model::endingLabel));
    controls_.append(closing_);

    talking_.set_spacing(11);
    talking_.set_name("live-talking");
    correction_.set_name("live-correction");
    linkStyle(correction_);
    correction_.signal_clicked().connect([this] { toggleCorrection(); });
    talking_.append(correction_);

    messageRow_.set_spacing(4);
    message_.set_name("live-message");
    message_.set_hexpand(true);
    // Runs for the user's typing and also for setText(), since both change the entry. text_ is
    // what refresh() and sendText() work from, so it has to be updated before the refresh.
    message_.signal_changed().connect([this] {
        text_ = message_.get_text();
        refresh();
    });
    // The return key sends; a text that cannot go stays as it is.
    message_.signal_activate().connect([this] { sendText(); });
    messageRow_.append(message_);
    send_.set_name("live-send");
    send_.set_focus_on_click(true);
    messageRow_.append(send_);
    talking_.append(messageRow_);
    tooLong_.set_name("live-too-long");
    leading(tooLong_, Model::tooLongWarning, {"caption", "live-caution"});
    talking_.append(tooLong_);

    sharedRow_.set_spacing(6);
    sharedRow_.set_name("live-shared");
    auto* sharedSymbol = Gtk::make_managed<Gtk::Image>();
    sharedSymbol->set_from_icon_name(symbols::iconName("rectangle.inset.filled"));
    sharedSymbol->add_css_class("live-caution");
    sharedRow_.append(*sharedSymbol);
    leading(sharedHost_, "", {"live-caution"});
    sharedHost_.set_single_line_mode(true);
    sharedHost_.set_ellipsize(Pango::EllipsizeMode::END);
    sharedHost_.set_hexpand(true);
    sharedRow_.append(sharedHost_);
    talking_.append(sharedRow_);
    stopSharing_.set_name("live-stop-sharing");
    stopSharing_.set_label(Model::stopSharingLabel);
    stopSharing_.set_halign(Gtk::Align::START);
    stopSharing_.signal_clicked().connect([this] { call_.stopSharing(); });
    talking_.append(stopSharing_);
    share_.set_name("live-share");
    symbolAndText(share_, "rectangle.on.rectangle", Model::shareLabel);
    share_.set_halign(Gtk::Align::START);
    // The tab is looked up at the click, so what is shared is the tab current at that moment, not
    // the one from when the panel was built.
    share_.signal_clicked().connect([this] { call_.share(browser_->current().get().get()); });
    talking_.append(share_);
    shareCaption_.set_name("live-share-caption");
    leading(shareCaption_, "", {"caption", "dim-label"});
    wrap(shareCaption_);
    talking_.append(shareCaption_);
    voiceOnly_.set_name("live-voice-only");
    leading(voiceOnly_, Model::voiceOnlyCaption, {"caption", "dim-label"});
    talking_.append(voiceOnly_);

    mute_.set_name("live-mute");
    mute_.add_css_class("large");
    mute_.signal_clicked().connect([this] { call_.toggleMute(); });
    callRow_.append(mute_);
    callRow_.append(*spacer());
    endCall_.set_name("live-end");
    symbolAndText(endCall_, "phone.down.fill", Model::endLabel);
    endCall_.add_css_class("destructive-action");
    endCall_.add_css_class("live-end");
    endCall_.add_css_class("large");
    endCall_.signal_clicked().connect([this] { call_.end(); });
    callRow_.append(endCall_);
    talking_.append(callRow_);
    controls_.append(talking_);
    append(controls_);
}

// Ties the display to its sources. Everything lands in model_, which lives as long as the panel;
// signals of a single tab go into tab_ instead, because they change with the current tab.
void LivePanel::observe() {
    auto again = [this] { refresh(); };
    LivePreferences& prefs = call_.preferences;
    // Once the call is talking, the start has succeeded. Clearing starting_ means a later change
    // of needsSettings no longer takes the user away to Settings.
    model_ += call_.phase.observe([this] {
        if (call_.phase.get() == Phase::talking) starting_ = false;
        refreshCaptions();
        refresh();
    });
    model_ += call_.captions.observe([this] { refreshCaptions(); });
    model_ += call_.started.observe(again);
    model_ += call_.notice.observe(again);
    model_ += call_.needsSettings.observe([this] {
        // A start that found no usable key leaves its notice and sends the user to Settings.
        if (call_.needsSettings.get() && std::exchange(starting_, false)) settings();
    });
    model_ += call_.muted.observe(again);
    model_ += call_.video.observe(again);
    model_ += call_.sharedHost.observe(again);
    model_ += call_.control.review.observe(again);
    model_ += call_.control.requested.observe(again);
    model_ += call_.control.paused().observe(again);
    model_ += prefs.browserControl.observe(again);
    model_ += prefs.fast.observe(again);
    model_ += prefs.timing.observe(again);
    model_ += browser_->current().observe([this] { followCurrentTab(); });
    // Sharing starts only from the key window.
    model_ += browser_->session.focus.changed.connect(again);
}

// Option changes reach a running call; the values found when the panel appears are no change.
void LivePanel::react() {
    // These observers pass preferences on to the call, whereas the ones in observe() only redraw.
    // The fast setting is handed over only when it differs from the call's own value, so equal
    // values cause no second set().
    LivePreferences& prefs = call_.preferences;
    reactions_ += prefs.fast.observe([this, &prefs] {
        if (prefs.fast.get() != call_.speed.fast.get()) call_.speed.set(prefs.fast.get());
    });
    reactions_ += prefs.priority.observe([this] { call_.speed.set(call_.speed.fast.get()); });
    reactions_ += prefs.volume.observe([this, &prefs] { call_.setVolume(prefs.volume.get()); });
    // Switching browser control off pauses control if this call had asked for it. Switching it
    // back on does nothing here, so it does not resume a paused control.
    reactions_ += prefs.browserControl.observe([this, &prefs] {
        if (!prefs.browserControl.get() && call_.control.requested.get()) call_.control.pause();
    });
    // A key has turned up, so the notice asking for one is out of date. The needsSettings test
    // leaves notices about other matters in place.
    reactions_ += prefs.hasManualKey.observe([this, &prefs] {
        if (prefs.hasManualKey.get() && call_.needsSettings.get()) call_.notice = std::nullopt;
    });
    // The choice of key depends on more than one source, so observeSelected() returns several
    // connections. Each is kept in reactions_, so the destructor ends them with the rest.
    for (sigc::connection selected : prefs.observeSelected([this, &prefs] {
             if (!prefs.selected().empty() && call_.needsSettings.get()) call_.notice = std::nullopt;
         }))
        reactions_ += selected;
}

// Moves the per-tab subscriptions to the tab that is current now. Clearing tab_ first stops the
// previous tab's loads and address changes from reaching the panel. With no current tab, nothing
// is subscribed and leavePage() records that there is no address.
void LivePanel::followCurrentTab() {
    tab_.clear();
    const auto& tab = browser_->current().get();
    if (tab) {
        tab_ += tab->url.observe([this] { leavePage(); });
        // Whether the tab can be shared follows its load and its view.
        auto again = [this] { refresh(); };
        tab_ += tab->pageStarted.connect(again);
        tab_ += tab->pageFinished.connect(again);
        tab_ += tab->pageFailed.connect(again);
        tab_ += tab->failure.observe(again);
        tab_ += tab->web.observe(again);
        tab_ += tab->showStop.observe(again);
    }
    leavePage();
}

// The current tab's address changed, by a navigation or a switch to another tab.
void LivePanel::leavePage() {
    const auto& tab = browser_->current().get();
    std::optional<std::string> address = tab ? std::optional<std::string>(tab->url.get()) : std::nullopt;
    // Addresses are compared, not tabs. Switching between two tabs that show the same results
    // address therefore keeps a correction in progress and only refreshes. No tab at all is
    // nullopt, which differs from a tab with an empty address.
    if (address == address_) return refresh();
    address_ = std::move(address);
    // A correction belongs to the results page it was started on, so it is dropped with that page.
    // An ordinary message being typed has nothing to do with the page and stays.
    if (editingSearch_) {
        editingSearch_ = false;
        setText("");
    }
    refresh();
}

// The query of the results page in the current tab, or nothing when there is no tab, no web view
// or another kind of page. It decides whether a correction is offered and what text the correction
// starts from.
std::optional<std::string> LivePanel::shownQuery() const {
    const auto& tab = browser_->current().get();
    if (!tab || !tab->web.get()) return std::nullopt;
    return LiveYouTube::results(tab->url.get());
}

void LivePanel::setText(std::string text) {
    // Setting the entry fires its changed handler, which runs refresh(). Equal text is skipped to
    // avoid that, so callers finish with a refresh() of their own for their other changes.
    if (std::string(message_.get_text()) != text) message_.set_text(text);
    text_ = std::move(text);
    // Position -1 puts the cursor after the last character, so the user can go on typing at the
    // end of a query filled in here.
    message_.set_position(-1);
}

void LivePanel::settings() {
    // The pane is chosen before the action runs, so that Settings can open on the Live pane.
    browser_->session.settingsPane = SettingsPane::live;
    activate_action(settingsAction);
}

void LivePanel::start() {
    setText("");
    editingSearch_ = false;
    // This must be set before call_.start(): the start may change needsSettings while it is still
    // running, and the observer opens Settings only if starting_ is already true.
    starting_ = true;
    call_.start();
    // The same test as in the observer, so Settings open whether or not the observer ran during
    // start(). Whichever comes first takes the flag with std::exchange, so they do not open twice.
    if (call_.needsSettings.get() && std::exchange(starting_, false)) settings();
    refresh();
}

void LivePanel::sendText() {
    // The return key gets here without passing the send button, so its disabled state is no
    // protection and the text is checked again. A refused text stays in the field, and so does the
    // correction mode.
    if (!Model::canSend(text_)) return;
    // The flag tells the call whether the text corrects a search or is an ordinary message, so it
    // is read here before the next line resets it.
    call_.send(text_, editingSearch_);
    editingSearch_ = false;
    setText("");
    refresh();
}

void LivePanel::toggleCorrection() {
    editingSearch_ = !editingSearch_;
    // Entering the mode replaces whatever was typed with the shown query; leaving it empties the
    // field. A message begun earlier is not brought back.
    setText(editingSearch_ ? shownQuery().value_or("") : "");
    refresh();
    // Focus is taken after refresh(), when the message row has its final visibility and
    // sensitivity.
    if (editingSearch_) message_.grab_focus();
}

// Redraws everything from the current state and keeps no history, so it can be called after any
// change and in any order. Decisions about what to show belong in Model::controls(); this function
// gathers its input and applies its output.
void LivePanel::refresh() {
    const LivePreferences& prefs = call_.preferences;
    const LiveControl& control = call_.control;
    const auto& tab = browser_->current().get();
    Model::Situation s;
    s.phase = call_.phase.get();
    s.review = control.review.get().has_value();
    s.sharing = call_.sharedHost.get().has_value();
    s.video = call_.video.get();
    s.canShare = call_.canShare(tab.get());
    // A correction is offered only while control has been requested, is not paused, and the
    // current tab shows a results page.
    s.correctable = control.requested.get() && !control.paused().get() && shownQuery().has_value();
    s.editingSearch = editingSearch_;
    s.muted = call_.muted.get();
    s.captions = !call_.captions->empty();
    s.text = text_;
    s.fast = prefs.fast.get();
    s.browserControl = prefs.browserControl.get();
    s.agentTab = tab && tab->agent;
    const Model::Controls c = Model::controls(s);

    close_.setHelp(c.closeHelp);
    refreshTimer();

    setup_.set_visible(c.settings.shown);
    // From here until the flag is cleared, switches and segments change because of the
    // preferences. Every widget whose handler writes a preference must be set inside this stretch.
    applying_ = true;
    apply(browserControl_, c.browserControl);
    browserControl_.set_active(prefs.browserControl.get());
    browserControlCaption_.set_text(c.browserControlCaption);
    reviewCaption_.set_visible(c.reviewCaption);
    apply(fast_, c.fast);
    fast_.set_active(prefs.fast.get());
    speedCaption_.set_text(c.speedCaption);
    speedCaption_.set_visible(!c.speedCaption.empty());
    timingTitle_.set_visible(c.timing.shown);
    apply(timing_, c.timing);
    // Activating the matching segment releases the previous one through the group. If the stored
    // value matches none of the segments, the buttons stay as they are.
    for (size_t i = 0; i < timingButtons_.size(); ++i)
        if (prefs.timing.get() == Model::timingValues[i]) timingButtons_[i]->set_active(true);
    applying_ = false;

    status_.set_visible(s.phase == Phase::talking);
    statusDivider_.set_visible(s.phase == Phase::talking);
    // A review waiting for its answer takes the place of the captions.
    scroller_.set_visible(!s.review);
    review_.set_visible(s.review);
    // The review view is filled only when there is a review; otherwise it is hidden and keeps its
    // last content.
    if (const auto& review = control.review.get()) review_.show(*review);
    notice_.set_visible(call_.notice.get().has_value());
    notice_.set_text(call_.notice.get().value_or(""));
    hint_.set_visible(s.phase == Phase::talking && !s.captions);
    hintSymbol_.set_from_icon_name(symbols::iconName(s.muted ? "mic.slash" : "mic.fill"));
    hintLabel_.set_text(s.muted ? Model::mutedHint : Model::listeningHint);
    captions_.set_visible(s.captions);
    captionsTitle_.set_text(c.captionsTitle);
    apply(copy_, c.copy);

    apply(start_, c.start);
    // The connecting row stands and falls with its cancel button, so the button's state is applied
    // to the whole row and also drives the spinner.
    apply(connecting_, c.cancel);
    connectingSpinner_.set_spinning(c.cancel.shown);
    apply(closing_, c.ending);
    closingSpinner_.set_spinning(c.ending.shown);
    talking_.set_visible(s.phase == Phase::talking);
    if (apply(correction_, c.correction)) correction_.set_label(c.correctionText);
    apply(messageRow_, c.message);
    message_.set_placeholder_text(c.placeholder);
    // The same field serves for messages and corrections, so its spoken name follows the
    // placeholder.
    name(message_, c.placeholder);
    send_.set_sensitive(c.send.enabled);
    apply(tooLong_, c.tooLong);
    sharedRow_.set_visible(c.stopSharing.shown);
    sharedHost_.set_text(call_.sharedHost.get().value_or(""));
    apply(stopSharing_, c.stopSharing);
    apply(share_, c.share);
    shareCaption_.set_visible(c.share.shown);
    shareCaption_.set_text(c.shareCaption);
    apply(voiceOnly_, c.voiceOnly);
    // Symbol and text change with the mute state. symbolAndText() reuses the button's content, so
    // repeated refreshes do not rebuild it.
    if (apply(mute_, c.mute)) symbolAndText(mute_, c.muteSymbol, c.muteText);
    apply(endCall_, c.end);
}

// Rebuilds all caption rows from the list, then scrolls to the end if the conversation has moved
// on. It also runs on a phase change, when the captions may be just as before.
void LivePanel::refreshCaptions() {
    const auto& captions = call_.captions.get();
    while (Gtk::Widget* row = captionRows_.get_first_child()) captionRows_.remove(*row);
    for (const LiveCaption& caption : captions) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        row->set_spacing(4);
        row->add_css_class("live-caption");
        row->append(*label(caption.caller ? Model::callerLabel : Model::modelLabel,
                           {"caption-heading", caption.caller ? "dim-label" : "live-mark"}));
        auto* words = label(caption.text, {"live-caption-text"}, true);
        words->set_selectable(true);
        row->append(*words);
        captionRows_.append(*row);
    }
    // The lengths are compared to notice new words. With captions of 5 and 12 bytes, the last one
    // growing to 20 or a third one arriving changes the list, while a mere change of phase leaves
    // it equal and does not scroll.
    std::vector<size_t> lengths;
    for (const LiveCaption& caption : captions) lengths.push_back(caption.text.size());
    bool changed = lengths != captionLengths_;
    captionLengths_ = std::move(lengths);
    // Comes before any scrolling, because the first caption makes the caption section visible.
    // Outside a talking call the function stops after this, so a finished conversation stays where
    // the user scrolled it.
    refresh();
    if (!changed || call_.phase.get() != Phase::talking) return;
    // Following the conversation: the end shows now and once the list is laid out anew.
    follow_.disconnect();
    // The timeout does nothing when it fires; being connected is what marks the time to follow.
    // Each change starts it anew: changes at 0 and 300 ms keep the list following until about 800
    // ms.
    follow_ = Glib::signal_timeout().connect([] { return false; }, followWindow);
    scrollToEnd();
}

void LivePanel::scrollToEnd() {
    auto adjustment = scroller_.get_vadjustment();
    // The highest scroll value is the content height less the visible height: with 1000 pixels of
    // content and 300 visible, it is 700.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

// Called by refresh() and by its own tick. Without a start time it hides the timer and stops the
// tick, so no timeout runs between calls.
void LivePanel::refreshTimer() {
    const auto& started = call_.started.get();
    timer_.set_visible(started.has_value());
    if (!started) {
        tick_.disconnect();
        return;
    }
    // The cast drops fractions, so 61.9 seconds counts as 61 and the display never runs ahead.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(call_.talked());
    std::string text = Model::timerText(elapsed);
    // The tick comes about five times a second but the text changes once, so equal text is not set
    // again.
    if (std::string(timer_.get_text()) != text) timer_.set_text(text);
    // refresh() gets here often during a call, and this test keeps it from starting a second
    // timeout beside the running one.
    if (!tick_.connected())
        tick_ = Glib::signal_timeout().connect(
            [this] {
                // Returning true keeps the timeout going; it ends when this call finds no start
                // time and disconnects tick_, or with the panel.
                refreshTimer();
                return true;
            },
            timerStep);
}

}  // namespace brenlo
