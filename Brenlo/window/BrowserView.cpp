/*
 * Builds the widgets of one browser window, then keeps them in step with the Browser model by
 * repeated refresh passes. Subscriptions made in observeModel and observeTabs lead to refreshSoon,
 * which folds a turn's changes into one refresh; each step of that pass compares the model with
 * what is mounted, then creates, reuses or removes widgets. Clicks and dismissals go the other
 * way: they change the model and leave the redraw to the next pass. Optional parts are held by
 * unique_ptr and leave their GTK parent before they are reset.
 */
#include "Brenlo/window/BrowserView.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/updates/StoreMonitor.h"

#include <algorithm>

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

#include "Brenlo/agents/AgentCursor.h"
#include "Brenlo/agents/AgentsPanel.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LivePanel.h"
#include "Brenlo/passwords/LockwynSheet.h"
#include "Brenlo/passwords/PasskeySettings.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/BadgeMenu.h"
#include "Brenlo/window/FindBar.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/PageView.h"
#include "Brenlo/window/Shortcuts.h"
#include "Brenlo/window/StartPage.h"
#include "Brenlo/window/Stylesheet.h"

namespace brenlo {

namespace {

constexpr int rowSpacing = 8;
constexpr int labelSpacing = 6;
constexpr int failureSpacing = 14;
// An upper bound: the buttons take the title-bar height less 6, but no more than this. A bar 30
// high gives buttons of 24; one 40 high would give 34 and is held to 28.
constexpr double largestButtonHeight = 28;
constexpr const char* nextPartKey = "F6";
// The password sheet is named by the password manager it speaks for.
constexpr const char* passwordSheetTitle = "Lockwyn";
constexpr const char* previousPartKey = "<Shift>F6";

// A plain button showing a symbol and a text.
void labelButton(Gtk::Button& button, const char* symbol, Gtk::Label& text, const char* cssClass) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, labelSpacing);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbols::iconName(symbol));
    content->append(*image);
    content->append(text);
    button.set_child(*content);
    button.set_has_frame(false);
    button.set_valign(Gtk::Align::CENTER);
    // A click leaves the keyboard focus where it was, for instance in the page; the button can
    // still be reached by keyboard.
    button.set_focus_on_click(false);
    button.add_css_class("top-bar-button");
    button.add_css_class(cssClass);
    // Read out by its text alone, not by the class of the box that holds the text.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   text.get_text().c_str(), -1);
}

// Drawn: the current page, and the pages their tabs keep running in view behind it.
bool drawn(const Tab& tab, const Tab* current) {
    // Being current or kept alive is not enough: without a web view, or with a failure, a tab is
    // not drawn. A background tab with keepWebRTCActive set that then fails is therefore hidden,
    // though refreshPages leaves its PageView mounted.
    bool kept = &tab == current || tab.keepWebRTCActive.get() || WebsiteBadges::keepForBadges(tab);
    return kept && tab.web.get() && !tab.failure.get();
}

}  // namespace

// The initialisers run in the order of declaration in the class, so chrome_ already holds its
// default height when liveButton_ takes its size from it. Moving chrome_ below liveButton_ in the
// header would read it before it is set.
BrowserView::BrowserView(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      browser_(std::move(browser)),
      drag_([this](TitleBarMetrics metrics) { setChrome(metrics); }),
      tabStrip_(browser_),
      liveButton_(browser_, static_cast<int>(std::min(chrome_.height - 6, largestButtonHeight)),
                  [] { return shortcuts::label(std::string("app.") + NavigationCommands::toggleLive); }),
      navigationBar_(browser_) {
    stylesheet::install(get_display()->gobj());
    add_css_class("browser-view");

    // Top bar. GTK's own window controls sit at both ends of the row, where the desktop's
    // button layout puts them; the header bar around the row moves the window when its empty
    // parts are dragged and zooms it on a double click.
    topBar_.add_css_class("top-bar");
    // The header bar's own buttons are off because startControls_ and endControls_ are placed in
    // the row instead; with both, the window controls would show twice.
    topBar_.set_show_title_buttons(false);
    topBar_.set_title_widget(drag_);
    drag_.set_hexpand(true);
    drag_.setChild(row_);
    row_.set_name("top-bar-row");
    row_.set_spacing(rowSpacing);
    row_.set_hexpand(true);
    row_.set_valign(Gtk::Align::FILL);
    tabStrip_.set_name("tab-strip");
    tabStrip_.set_valign(Gtk::Align::CENTER);
    badgeMenuSlot_.set_name("badge-menu");
    badgeMenuSlot_.set_valign(Gtk::Align::CENTER);
    badgeMenuSlot_.append(*Gtk::make_managed<BadgeMenu>(browser_->session));

    updateButton_.set_name("update-button");
    // The text has to be set before labelButton, which copies it into the accessible label once.
    // Setting it afterwards would leave the button announced with an empty name.
    updateText_.set_text(updateLabel);
    labelButton(updateButton_, "arrow.down.circle.fill", updateText_, "update");
    updateButton_.signal_clicked().connect([this] { browser_->presentUpdates(); });

    auto* stopText = Gtk::make_managed<Gtk::Label>(stopLabel);
    stopButton_.set_name("stop-button");
    labelButton(stopButton_, "stop.circle.fill", *stopText, "stop");
    stopButton_.set_tooltip_text(stopHelp);
    stopButton_.signal_clicked().connect([this] { browser_->session.agents->recorder.endIfNeeded(); });

    liveButton_.set_name("live-button");
    liveButton_.set_valign(Gtk::Align::CENTER);

    auto* agentsText = Gtk::make_managed<Gtk::Label>(agentsLabel);
    agentsButton_.set_name("agents-button");
    labelButton(agentsButton_, "point.3.connected.trianglepath.dotted", *agentsText, "agents");
    agentsDot_.add_css_class("status-dot");
    agentsDot_.set_valign(Gtk::Align::CENTER);
    // The cast relies on labelButton having made a Gtk::Box the button's child, so this must come
    // after that call. The dot lands behind the symbol and the text.
    static_cast<Gtk::Box*>(agentsButton_.get_child())->append(agentsDot_);
    agentsButton_.signal_clicked().connect([this] { browser_->toggleAgents(); });

    // The order of these calls is the order on screen. Buttons that refreshTopBar hides take no
    // room, so the ones after them close up.
    row_.append(startControls_);
    row_.append(tabStrip_);
    row_.append(badgeMenuSlot_);
    row_.append(updateButton_);
    row_.append(stopButton_);
    row_.append(liveButton_);
    row_.append(agentsButton_);
    row_.append(endControls_);
    append(topBar_);

    navigationSlot_.set_name("navigation-bar");
    navigationSlot_.add_css_class("navigation-bar-slot");
    navigationBar_.set_hexpand(true);
    navigationSlot_.append(navigationBar_);
    append(navigationSlot_);
    append(divider_);

    // The page column and the side panel.
    mainRow_.set_vexpand(true);
    pageColumn_.set_hexpand(true);
    pageColumn_.set_vexpand(true);
    findSlot_.set_name("find-bar");
    pageColumn_.append(findSlot_);
    pageStack_.set_name("page-stack");
    pageStack_.set_hexpand(true);
    pageStack_.set_vexpand(true);
    stackBackground_.add_css_class("page-background");
    // The background is the overlay's main child, not an overlay, so it lies beneath everything
    // added later. placeInStack uses it as the fixed starting point of the stacking order.
    pageStack_.set_child(stackBackground_);
    pageColumn_.append(pageStack_);
    mainRow_.append(pageColumn_);
    append(mainRow_);

    // F6 and Shift+F6 from part to part of the window, the page included, as GNOME's
    // applications and other browsers do.
    auto keys = Gtk::ShortcutController::create();
    // Global scope lets the keys work wherever in the window the focus is, also when nothing in
    // this view has it.
    keys->set_scope(Gtk::ShortcutScope::GLOBAL);
    keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    for (auto [accel, forward] : {std::pair{nextPartKey, true}, std::pair{previousPartKey, false}}) {
        keys->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(accel),
            Gtk::CallbackAction::create([this, forward](Gtk::Widget&, const Glib::VariantBase&) {
                cyclePart(forward);
                return true;
            })));
    }
    add_controller(keys);

    followAppearance();
    // The default style manager is shared by the whole process and outlives this view, so the
    // handler's id is kept for the destructor to disconnect. Otherwise a later change of
    // appearance would call into a destroyed view.
    darkHandler_ = g_signal_connect_swapped(
        adw_style_manager_get_default(), "notify::dark",
        G_CALLBACK(+[](BrowserView* self) { guarded("notify::dark", [&] { self->followAppearance(); }); }), this);
    // Sheets and the alert need the window; the model may ask for them before it exists.
    signal_map().connect([this] { refreshSoon(); });
    // The subscriptions come first and one pass then runs at once, so the view has its content
    // before it is shown. Sheets and the alert are left out of that pass, since window() gives
    // null until the view is mapped.
    observeModel();
    refresh();
}

// Everything that could call back is cut off first: the pending pass, the model and tab
// subscriptions and the style handler. Only then are the mounted parts taken out of their parents,
// so no refresh can meet a half-dismantled view.
BrowserView::~BrowserView() {
    pendingRefresh_.disconnect();
    modelConnections_.clear();
    tabConnections_.clear();
    if (darkHandler_) g_signal_handler_disconnect(adw_style_manager_get_default(), darkHandler_);
    if (alert_) {
        // With the handlers gone, destroying the dialog does not run the "destroy" handler, which
        // would write to the model through this view.
        g_signal_handlers_disconnect_by_data(alert_, this);
        gtk_window_destroy(GTK_WINDOW(alert_));
    }
    if (findBar_) findSlot_.remove(*findBar_);
    passkeySheet_.reset();
    updateSheet_.reset();
    passwordSheet_.reset();
    for (auto& [id, page] : pages_) pageStack_.remove_overlay(*page);
    pages_.clear();
    if (cursor_) pageStack_.remove_overlay(*cursor_);
    if (failureView_) pageStack_.remove_overlay(*failureView_);
    if (startPage_) pageStack_.remove_overlay(*startPage_);
    if (panelSlot_) {
        mainRow_.remove(*panelDivider_);
        mainRow_.remove(*panelSlot_);
    }
}

void BrowserView::observeModel() {
    auto& b = *browser_;
    auto& session = b.session;
    auto soon = [this] { refreshSoon(); };
    // Assigning a new set replaces the former one. Only the tab list does more than ask for a
    // pass: its observer renews the per-tab subscriptions at once, so a change in a new tab is
    // noticed even before the pass has run.
    modelConnections_ = {
        b.tabs.observe([this] {
            observeTabs();
            refreshSoon();
        }),
        b.current().observe(soon),
        b.showLive.observe(soon),
        b.showAgents.observe(soon),
        b.showFind.observe(soon),
        b.showPasskeys.observe(soon),
        b.showUpdates.observe(soon),
        b.message.observe(soon),
        b.passwords->presented.observe(soon),
        session.enabled.observe(soon),
        session.showWebsiteBadges.observe(soon),
        session.updates->newerVersion.observe(soon),
        // The Stop button shows while the current tab is recorded.
        session.agents->recorder.observe(soon),
    };
    observeTabs();
}

void BrowserView::observeTabs() {
    // The subscriptions are rebuilt from nothing on each change of the list, which drops those of
    // closed tabs and keeps the remaining tabs from being observed twice.
    tabConnections_.clear();
    auto soon = [this] { refreshSoon(); };
    for (const auto& tab : browser_->tabs.get()) {
        tabConnections_ += tab->web.observe(soon);
        tabConnections_ += tab->failure.observe(soon);
        tabConnections_ += tab->keepWebRTCActive.observe(soon);
        if (auto* badges = WebsiteBadges::find(*tab)) {
            tabConnections_ += badges->badgeOrigin.observe(soon);
            tabConnections_ += badges->badgeMuted.observe(soon);
        }
    }
}

void BrowserView::refreshSoon() {
    // A pass already waiting will read the newest values, so further requests add nothing: if one
    // operation changes the current tab, showFind and message, a single refresh covers all three.
    if (pendingRefresh_.connected()) return;
    // Once per turn, after the model operation that caused it has finished, and before the
    // next frame is laid out.
    pendingRefresh_ = Glib::signal_timeout().connect(
        [this] {
            refresh();
            return false;
        },
        0);
}

void BrowserView::refresh() {
    // Disconnecting first has two effects: a direct call makes the waiting pass needless, and a
    // model change caused by one of the steps below finds no pass pending and so schedules a new
    // one instead of being lost.
    pendingRefresh_.disconnect();
    refreshTopBar();
    refreshFind();
    refreshPages();
    refreshPanel();
    refreshSheets();
    refreshAlert();
}

void BrowserView::setChrome(TitleBarMetrics metrics) {
    // An unchanged measurement ends here. A new one affects only the sizes in the top bar, so that
    // step alone is run, at once and without waiting for a full pass.
    if (metrics == chrome_) return;
    chrome_ = metrics;
    refreshTopBar();
}

void BrowserView::followAppearance() {
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        add_css_class("dark");
    else
        remove_css_class("dark");
}

void BrowserView::refreshTopBar() {
    auto& b = *browser_;
    // Worked out anew on each pass, because chrome_ may have changed since the constructor sized
    // the Live button from its default.
    int buttonHeight = static_cast<int>(std::min(chrome_.height - 6, largestButtonHeight));
    for (Gtk::Widget* button : {static_cast<Gtk::Widget*>(&updateButton_), static_cast<Gtk::Widget*>(&liveButton_),
                                static_cast<Gtk::Widget*>(&agentsButton_)})
        button->set_size_request(-1, buttonHeight);

    const auto& newer = b.session.updates->newerVersion.get();
    updateButton_.set_visible(newer.has_value());
    if (newer) updateButton_.set_tooltip_text(std::string(alertTitle) + " v" + *newer + " is available");
    stopButton_.set_visible(b.recording());

    bool access = b.session.enabled.get();
    // The highlight and the dot say different things. With access off and the panel open the
    // button is highlighted without a lit dot; with access on it has both, whether the panel is
    // open or closed.
    bool highlighted = access || b.showAgents.get();
    if (highlighted)
        agentsButton_.add_css_class("highlighted");
    else
        agentsButton_.remove_css_class("highlighted");
    if (access)
        agentsDot_.add_css_class("on");
    else
        agentsDot_.remove_css_class("on");
    agentsButton_.set_tooltip_text(shortcuts::help(agentsHelp, std::string("app.") + NavigationCommands::toggleAgents));
}

void BrowserView::refreshFind() {
    const auto& current = browser_->current().get();
    // Find needs a tab to search, so without a current tab the bar stays closed even while
    // showFind is set.
    bool shown = browser_->showFind.get() && current;
    // Made anew for each opening and each tab, so a search never carries over.
    if (findBar_ && (!shown || findBar_->tab() != current)) {
        findSlot_.remove(*findBar_);
        findBar_.reset();
    }
    if (shown && !findBar_) {
        findBar_ = std::make_unique<FindBar>(browser_, current);
        findBar_->set_hexpand(true);
        findSlot_.append(*findBar_);
    }
    // The slot is hidden when it is empty, so a closed find bar takes no space above the page.
    findSlot_.set_visible(bool(findBar_));
}

void BrowserView::placeInStack(const std::vector<Gtk::Widget*>& order) {
    auto* stack = GTK_WIDGET(pageStack_.gobj());
    // Each widget is put directly behind the one before it among the siblings, and GTK draws later
    // siblings on top. For the order A, C, B the stack becomes background, A, C, B with B in
    // front; a widget already in its place is not touched.
    GtkWidget* previous = GTK_WIDGET(stackBackground_.gobj());
    for (Gtk::Widget* widget : order) {
        auto* w = GTK_WIDGET(widget->gobj());
        // Moving a child among its siblings keeps it realised, so a page behind keeps running.
        if (gtk_widget_get_prev_sibling(w) != previous) gtk_widget_insert_after(w, stack, previous);
        previous = w;
    }
}

void BrowserView::refreshPages() {
    auto& b = *browser_;
    const auto& current = b.current().get();

    // A page for every tab with a web view, drawn or not: a view taken out of the window once
    // it has been drawn crashes WebKit on its next load.
    std::map<std::string, std::shared_ptr<Tab>> wanted;
    for (const auto& tab : b.tabs.get())
        if (tab->web.get()) wanted[tab->id] = tab;
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto found = wanted.find(it->first);
        // The PageView's own tab is compared, not just the id. The first child of a PageView is
        // taken to be its web view, so a different pointer there means the tab now has another
        // one.
        auto tab = it->second->tab();
        // A page whose tab got a new web view is made afresh for it.
        bool stale = found == wanted.end() || !tab ||
                     gtk_widget_get_first_child(GTK_WIDGET(it->second->gobj())) != GTK_WIDGET(tab->web.get().get());
        if (stale) {
            // The page leaves the overlay before erase destroys it, and erase returns the next
            // entry, so the loop does not advance again in this branch.
            pageStack_.remove_overlay(*it->second);
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<Gtk::Widget*> order;
    PageView* currentPage = nullptr;
    for (const auto& tab : b.tabs.get()) {
        if (!wanted.count(tab->id)) continue;
        // For a tab not seen before, the lookup inserts an empty pointer, which is filled just
        // below; no empty entry outlives the loop.
        auto& page = pages_[tab->id];
        bool selected = tab == current;
        bool shown = drawn(*tab, current.get());
        if (!page) {
            page = std::make_unique<PageView>(tab, false, shown);
            pageStack_.add_overlay(*page);
        } else {
            page->setShown(shown);
        }
        // The current page is held back so that it ends up above the other pages: with tabs A, B,
        // C and B current, the order is A, C, B. A current tab that is not drawn stays in tab
        // order and leaves currentPage null, so it gets no pointer and no page is selected.
        if (selected && shown)
            currentPage = page.get();
        else
            order.push_back(page.get());
    }
    if (currentPage) order.push_back(currentPage);

    // The agent pointer, over the current page only.
    bool pointer = currentPage && current && (current->agent ? b.session.enabled.get() : b.showLive.get());
    if (cursor_ && (!pointer || cursorTab_ != current->id)) {
        pageStack_.remove_overlay(*cursor_);
        cursor_.reset();
    }
    if (pointer && !cursor_) {
        cursor_ = std::make_unique<AgentCursor>(current);
        cursorTab_ = current->id;
        pageStack_.add_overlay(*cursor_);
    }
    if (cursor_) order.push_back(cursor_.get());

    // The failure view over everything, or the start page of a tab without a page.
    bool failed = current && current->failure.get().has_value();
    if (failed) {
        if (!failureView_) buildFailureView();
        // Set on each pass, because the view is reused when the failure changes or when the user
        // goes from one failed tab to another.
        failureText_->set_text(*current->failure.get());
        order.push_back(failureView_.get());
    } else if (failureView_) {
        pageStack_.remove_overlay(*failureView_);
        failureView_.reset();
        // The label belongs to the view just destroyed, so the bare pointer is cleared with it.
        failureText_ = nullptr;
    }
    // A failure takes precedence, so the failure view and the start page are never both mounted
    // after a pass.
    bool start = current && !failed && !current->web.get();
    if (startPage_ && (!start || startPageTab_ != current->id)) {
        pageStack_.remove_overlay(*startPage_);
        startPage_.reset();
    }
    if (start && !startPage_) {
        // Made anew for every tab, so that no state of one tab's start page shows in another.
        startPage_ = std::make_unique<StartPage>(browser_);
        startPageTab_ = current->id;
        pageStack_.add_overlay(*startPage_);
    }
    if (startPage_) order.push_back(startPage_.get());

    // Final order from back to front: the pages with the current one last, the agent pointer, then
    // the failure view or the start page. Newly added overlays start on top, so this has to follow
    // all the additions.
    placeInStack(order);
    // Selection last, so that a page's focus request sees the page in place.
    for (auto& [id, page] : pages_) page->setSelected(page.get() == currentPage);
}

// Sets failureView_ and failureText_ together and mounts the view; the caller fills in the text.
// The widgets inside are managed and go when failureView_ is reset.
void BrowserView::buildFailureView() {
    failureView_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, failureSpacing);
    failureView_->set_name("failure-view");
    failureView_->add_css_class("failure-view");
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, failureSpacing);
    content->set_valign(Gtk::Align::CENTER);
    content->set_halign(Gtk::Align::CENTER);
    content->set_vexpand(true);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbols::iconName("network.slash"));
    image->add_css_class("failure-symbol");
    auto* title = Gtk::make_managed<Gtk::Label>(failureTitle);
    title->add_css_class("title-2");
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->add_css_class("dim-label");
    text->set_wrap(true);
    text->set_justify(Gtk::Justification::CENTER);
    text->set_max_width_chars(60);
    failureText_ = text;
    auto* retry = Gtk::make_managed<Gtk::Button>(retryLabel);
    retry->set_name("retry-button");
    retry->set_halign(Gtk::Align::CENTER);
    retry->signal_clicked().connect([this] {
        // The tab is looked up at the click, not captured when the view is built, since one view
        // can serve several failed tabs in turn. If the failure has cleared in the meantime, the
        // click does nothing.
        if (const auto& tab = browser_->current().get(); tab && tab->failure.get()) tab->reload();
    });
    content->append(*image);
    content->append(*title);
    content->append(*text);
    content->append(*retry);
    failureView_->append(*content);
    pageStack_.add_overlay(*failureView_);
}

void BrowserView::refreshPanel() {
    auto& b = *browser_;
    // Live wins if both flags are set, so at most one panel is mounted.
    Panel wanted = b.showLive.get() ? Panel::live : b.showAgents.get() ? Panel::agents : Panel::none;
    // Without this return each pass would rebuild the open panel and lose the state of its
    // widgets.
    if (wanted == panel_) return;
    // The divider and the slot are created and removed together, so testing the slot is enough for
    // both.
    if (panelSlot_) {
        mainRow_.remove(*panelDivider_);
        mainRow_.remove(*panelSlot_);
        panelSlot_.reset();
        panelDivider_.reset();
    }
    panel_ = wanted;
    if (wanted == Panel::none) return;
    panelDivider_ = std::make_unique<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    panelSlot_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    panelSlot_->add_css_class("side-panel");
    if (wanted == Panel::live) {
        panelSlot_->set_name("live-panel");
        auto* panel = Gtk::make_managed<LivePanel>(browser_);
        panel->set_vexpand(true);
        panelSlot_->append(*panel);
    } else {
        panelSlot_->set_name("agents-panel");
        auto* panel = Gtk::make_managed<AgentsPanel>(browser_);
        panel->set_vexpand(true);
        panelSlot_->append(*panel);
    }
    mainRow_.append(*panelDivider_);
    mainRow_.append(*panelSlot_);
}

std::optional<BrowserView::Part> BrowserView::focusedPart() const {
    auto* self = const_cast<BrowserView*>(this);
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self->gobj()));
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    if (!focus) return std::nullopt;
    // gtk_widget_is_ancestor does not count a widget as its own ancestor, hence the separate test
    // for the part itself.
    auto inside = [focus](const Gtk::Widget& part) {
        auto* widget = const_cast<GtkWidget*>(part.gobj());
        return focus == widget || gtk_widget_is_ancestor(focus, widget);
    };
    if (inside(navigationSlot_)) return Part::address;
    if (panelSlot_ && inside(*panelSlot_)) return Part::panel;
    // The rest of the top bar goes with the tabs, the find bar with the page it searches.
    if (inside(topBar_)) return Part::tabs;
    if (inside(pageColumn_)) return Part::page;
    return std::nullopt;
}

void BrowserView::cyclePart(bool forward) {
    // The order follows the Part enum, with the panel added only while it is mounted. focusedPart
    // reports the panel under the same condition, so the search below finds its value.
    std::vector<Part> parts = {Part::page, Part::address, Part::tabs};
    if (panelSlot_) parts.push_back(Part::panel);
    auto now = focusedPart();
    // Without a focused part the keyboard goes to the page, in either direction.
    size_t at = 0;
    if (now) {
        at = static_cast<size_t>(std::find(parts.begin(), parts.end(), *now) - parts.begin());
        // Adding the size before taking one away keeps the unsigned index from wrapping below
        // zero. With three parts, going back from the page at 0 gives (0 + 3 - 1) % 3 = 2, the
        // tabs; going forward from 2 gives 0.
        at = forward ? (at + 1) % parts.size() : (at + parts.size() - 1) % parts.size();
    }
    focusPart(parts[at]);
    // Shows the focus ring, so that the user can see where the keyboard went.
    if (auto* root = dynamic_cast<Gtk::Window*>(get_root())) root->set_focus_visible(true);
}

void BrowserView::focusPart(Part part) {
    switch (part) {
    case Part::page: {
        const auto& current = browser_->current().get();
        auto page = current ? pages_.find(current->id) : pages_.end();
        // A mounted cover has precedence over the page, even if the tab has one, because the page
        // lies hidden behind it. With neither a cover nor a page, nothing is focused.
        if (failureView_ || startPage_ || page == pages_.end()) {
            // The failure view or the start page, whichever covers the page: its first control.
            Gtk::Widget* cover = failureView_ ? static_cast<Gtk::Widget*>(failureView_.get()) : startPage_.get();
            if (cover) cover->child_focus(Gtk::DirectionType::TAB_FORWARD);
            return;
        }
        if (GtkWidget* web = gtk_widget_get_first_child(GTK_WIDGET(page->second->gobj()))) gtk_widget_grab_focus(web);
        return;
    }
    case Part::address:
        // The address field is asked through the model with a new id each time, so that two
        // requests in a row differ.
        browser_->addressFocusRequest = newUUID();
        return;
    case Part::tabs: {
        const auto& current = browser_->current().get();
        // Without a current tab, or without an item for it in the strip, the focus goes to the
        // button that adds a tab.
        if (TabStripItem* item = current ? tabStrip_.item(current->id) : nullptr)
            item->button().grab_focus();
        else
            tabStrip_.addButton().grab_focus();
        return;
    }
    case Part::panel:
        if (panelSlot_) panelSlot_->child_focus(Gtk::DirectionType::TAB_FORWARD);
        return;
    }
}

// Null while the view is not mapped, even if it has a root. The sheets and the alert take this as
// a sign to wait, and the map handler asks for another pass.
Gtk::Window* BrowserView::window() { return get_mapped() ? dynamic_cast<Gtk::Window*>(get_root()) : nullptr; }

void BrowserView::refreshSheets() {
    auto& b = *browser_;
    Gtk::Window* parent = window();
    // Brings one sheet in line with its flag. The content is made only when a sheet has to be
    // opened, and a sheet already open is left alone, so it keeps its state over later passes.
    auto follow = [&](std::unique_ptr<SheetWindow>& sheet, bool shown, const char* name, const char* title, auto make,
                      auto dismissed) {
        if (!shown || !parent) {
            // However a shown sheet goes away, its dismissal runs: the password flow ends
            // also when the model hid the sheet itself.
            if (sheet && !shown) {
                // The sheet is gone before its dismissal touches the model. If only the parent
                // window is missing, the sheet is closed without a dismissal: the flag stays set,
                // and the sheet opens again once the view is mapped.
                sheet.reset();
                dismissed();
            }
            sheet.reset();
            return;
        }
        if (sheet) return;
        sheet = std::make_unique<SheetWindow>(*parent, make(), dismissed, title);
        sheet->set_name(name);
        sheet->present();
    };
    follow(
        passkeySheet_, b.showPasskeys.get(), "passkey-sheet", PasskeySettings::sheetTitle,
        [&] { return std::make_unique<PasskeySettings>(b); },
        [this] { browser_->showPasskeys = false; });
    follow(
        updateSheet_, b.showUpdates.get(), "update-sheet", StoreUpdateView::titleText,
        [&] { return std::make_unique<StoreUpdateView>(*b.session.updates); },
        [this] {
            // While an install is being prepared the sheet stays, whatever asks it to close.
            if (!browser_->session.updates->installing.get()) browser_->dismissUpdates();
        });
    follow(
        passwordSheet_, b.passwords->presented.get(), "password-sheet", passwordSheetTitle,
        [&] { return std::make_unique<LockwynSheet>(*b.passwords); }, [this] { browser_->passwords->close(); });
}

void BrowserView::refreshAlert() {
    const auto& message = browser_->message.get();
    Gtk::Window* parent = window();
    if (!message || !parent) {
        if (alert_) {
            // The handlers go first, because the "destroy" handler would clear the message. When
            // only the window is missing, the message has to survive so that the alert can be
            // shown again later.
            g_signal_handlers_disconnect_by_data(alert_, this);
            gtk_window_destroy(GTK_WINDOW(std::exchange(alert_, nullptr)));
        }
        return;
    }
    if (alert_) {
        // A new message replaces the text of the open alert, so a second dialog is never stacked
        // on the first.
        adw_message_dialog_set_body(ADW_MESSAGE_DIALOG(alert_), message->c_str());
        return;
    }
    alert_ = adw_message_dialog_new(parent->gobj(), alertTitle, message->c_str());
    gtk_widget_set_name(alert_, "window-alert");
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(alert_), "ok", alertButton);
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(alert_), "ok");
    // "OK" is also what Escape and the window's own close do.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(alert_), "ok");
    gtk_window_set_destroy_with_parent(GTK_WINDOW(alert_), TRUE);
    g_signal_connect_swapped(
        alert_, "response", G_CALLBACK(+[](BrowserView* self) { guarded("response", [&] { self->alertAnswered(); }); }),
        this);
    // Needed besides "response" because closing the parent destroys the dialog without an answer.
    // alert_ is cleared before the message, so that whatever the model change sets off no longer
    // finds the dead dialog.
    g_signal_connect_swapped(alert_, "destroy", G_CALLBACK(+[](BrowserView* self) {
                                 // Gone with its parent or by other means: dismissed all the same.
                                 self->alert_ = nullptr;
                                 guarded("destroy", [&] { self->browser_->message = std::nullopt; });
                             }),
                             this);
    gtk_window_present(GTK_WINDOW(alert_));
}

void BrowserView::alertAnswered() {
    // Clearing alert_ first and disconnecting the handlers keeps the destruction below from
    // dismissing the message a second time. The message is cleared even if the dialog has already
    // gone.
    if (GtkWidget* answered = std::exchange(alert_, nullptr)) {
        g_signal_handlers_disconnect_by_data(answered, this);
        // A dialog answered by its buttons closes itself; one answered otherwise goes now.
        gtk_window_destroy(GTK_WINDOW(answered));
    }
    browser_->message = std::nullopt;
}

}  // namespace brenlo
