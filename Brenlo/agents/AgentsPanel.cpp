/*
 * Builds a side panel's widgets once, then keeps them in step with the observable state of the
 * session and the window. A widget's handler changes the model, the model's observers call
 * refresh(), and refresh() rewrites the widgets from what the model now holds. The syncing_ flag
 * breaks that circle where setting a switch from code would look like a user's toggle. The log of
 * tool calls has a path of its own, from activityChanged() to refreshActivity(), which keeps the
 * rows of calls that are still logged.
 */
#include "Brenlo/agents/AgentsPanel.h"
#include "Brenlo/agents/AgentAccess.h"

#include <ctime>
#include <string>
#include <utility>

#include <glibmm/datetime.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/agents/AgentComposer.h"
#include "Brenlo/agents/MCPConfiguration.h"
#include "Brenlo/widgets/Panel.h"
#include "Brenlo/agents/TeamPanel.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clipboard.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Reveal.h"
#include "agentwire/Tool.h"

namespace brenlo {

namespace {

using panel::label;
using panel::spacer;
using panel::symbol;
using panel::wrap;

std::string timeOfDay(Clock::Wall time) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return Glib::DateTime::create_now_local(static_cast<gint64>(seconds)).format("%H:%M");
}

}  // namespace

// session_ is reached through browser_, since the parameter has been moved from by then. This
// relies on browser_ being declared before session_ in the class, because members are initialized
// in that order.
AgentsPanel::AgentsPanel(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      browser_(std::move(browser)),
      session_(browser_->session),
      close_("xmark", closeHelp, 12, 29, [this] { browser_->showAgents = false; }) {
    add_css_class("agents-panel");
    set_halign(Gtk::Align::FILL);
    // Rows that stretch inside the panel must not make the panel take the page's room.
    set_hexpand(false);
    buildHeader();
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    buildContent();
    // The observers touch the widgets, so they are attached after everything is built. The calls
    // below then bring the widgets to the model's present state, without counting on a first
    // change to do it.
    observeModel();
    followCurrentTab();
    refresh();
    refreshActivity();
}

// The observers capture the panel and use its widgets, so they are dropped here, while the members
// still exist.
AgentsPanel::~AgentsPanel() {
    connections_.clear();
    tabConnections_.clear();
    // A widget already finalized took its tick callback with it.
    if (activityTick_ && gobj()) remove_tick_callback(activityTick_);
}

void AgentsPanel::buildHeader() {
    header_.add_css_class("agents-header");
    header_.set_valign(Gtk::Align::CENTER);
    auto* mark = symbol("point.3.connected.trianglepath.dotted");
    mark->add_css_class("agents-mark");
    auto* name = label(title, {"agents-title"});
    header_.append(*mark);
    header_.append(*name);
    header_.append(*spacer());
    close_.set_name("agents-close");
    header_.append(close_);
    append(header_);
}

// The order of the appends is the order on screen. Texts that never change are set here; what
// depends on the model is left to refresh(), which the constructor calls once the tree is
// complete.
void AgentsPanel::buildContent() {
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // The panel keeps its own width; long texts wrap instead of widening it.
    scroller_.set_propagate_natural_width(false);
    scroller_.set_vexpand(true);
    content_.set_spacing(16);
    content_.add_css_class("agents-content");
    content_.set_name("agents-content");
    content_.set_valign(Gtk::Align::START);

    auto* accessRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    auto* accessText = label(accessLabel, {"heading"});
    accessText->set_hexpand(true);
    accessText->set_mnemonic_widget(access_);
    access_.set_name("agent-access");
    access_.set_valign(Gtk::Align::CENTER);
    access_.add_css_class("small");
    // Named by its label alone: a name of its own as well would be read out twice.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(access_.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   accessText->gobj(), nullptr, -1);
    // Fires for the user's toggles and for those refresh() makes alike; accessToggled() tells them
    // apart by syncing_.
    access_.property_active().signal_changed().connect([this] { accessToggled(); });
    accessRow->append(*accessText);
    accessRow->append(access_);
    content_.append(*accessRow);

    auto* note = label(accessNote, {"callout", "dim-label"});
    wrap(*note);
    content_.append(*note);

    // A switch like the access one above it: assistive technologies get its standard toggle
    // action and its checked state, and its row's label names it once.
    auto* cacheRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    auto* cacheText = label(cacheLabel, {});
    cacheText->set_hexpand(true);
    cacheText->set_mnemonic_widget(cache_);
    cache_.set_name("agent-cache");
    cache_.set_valign(Gtk::Align::CENTER);
    cache_.add_css_class("small");
    gtk_accessible_update_relation(GTK_ACCESSIBLE(cache_.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   cacheText->gobj(), nullptr, -1);
    cache_.property_active().signal_changed().connect([this] {
        // Ignores the change refresh() makes itself, and a value the model already holds. After a
        // real request refresh() sets the switch from the model again, so it shows the setting in
        // force, not merely the one asked for.
        if (syncing_ || cache_.get_active() == session_.agents->storage.useCache().get()) return;
        session_.agents->storage.setUseCache(cache_.get_active());
        refresh();
    });
    cacheRow->append(*cacheText);
    cacheRow->append(cache_);
    content_.append(*cacheRow);
    cacheNote_.set_name("cache-note");
    cacheNote_.add_css_class("caption");
    cacheNote_.add_css_class("dim-label");
    wrap(cacheNote_);
    content_.append(cacheNote_);
    storageWarning_.set_name("storage-warning");
    storageWarning_.add_css_class("caption");
    storageWarning_.add_css_class("agents-warning");
    wrap(storageWarning_);
    content_.append(storageWarning_);

    // The message composer and the team overview come first, made while access is on.
    accessOn_.set_name("access-on-group");
    accessOn_.set_spacing(16);
    // An icon and a text make up the button's child, so the button has no label property for
    // assistive technologies to read; its accessible name is set by hand below.
    auto* playgroundContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    playgroundContent->set_halign(Gtk::Align::CENTER);
    playgroundContent->append(*symbol("play.circle"));
    playgroundContent->append(*Gtk::make_managed<Gtk::Label>(playgroundLabel));
    playground_.set_child(*playgroundContent);
    playground_.set_name("playground-button");
    gtk_accessible_update_property(GTK_ACCESSIBLE(playground_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, playgroundLabel,
                                   -1);
    playground_.add_css_class("suggested-action");
    playground_.add_css_class("large");
    playground_.set_hexpand(true);
    playground_.signal_clicked().connect(
        [this] { browser_->newTab(std::string(Address::playground), TabKind::agent, Select::yes); });
    accessOn_.append(playground_);
    openInAgentTab_.set_label(openInAgentTabLabel);
    openInAgentTab_.set_name("open-in-agent-tab");
    openInAgentTab_.set_halign(Gtk::Align::START);
    openInAgentTab_.signal_clicked().connect([this] {
        // The tab is read at the click, not remembered from the last refresh(), so the conditions
        // that show the button are tested again. An address that webURL() does not accept opens
        // nothing.
        const auto& tab = browser_->current().get();
        if (!tab || tab->agent) return;
        if (auto web = Address::webURL(tab->url.get())) browser_->newTab(*web, TabKind::agent, Select::yes);
    });
    accessOn_.append(openInAgentTab_);
    content_.append(accessOn_);

    reveal_.set_label(revealLabel);
    reveal_.set_name("reveal-recording");
    reveal_.set_halign(Gtk::Align::START);
    reveal_.signal_clicked().connect([this] {
        // The file is optional: without one the button is hidden and a click has nothing to
        // reveal.
        if (const auto& file = session_.agents->recorder.lastFile.get()) reveal(*file);
    });
    content_.append(reveal_);
    recordingError_.set_name("recording-error");
    recordingError_.add_css_class("agents-error");
    wrap(recordingError_);
    content_.append(recordingError_);

    content_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    content_.append(*label(mcpHeading, {"heading"}));
    auto* mcp = label(mcpNote, {"callout", "dim-label"});
    wrap(*mcp);
    content_.append(*mcp);
    serverPath_.set_text(mcpExecutable());
    serverPath_.set_name("mcp-path");
    serverPath_.add_css_class("mcp-path");
    serverPath_.set_selectable(true);
    wrap(serverPath_);
    content_.append(serverPath_);

    auto* copyRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    copyConfig_.set_name("copy-config");
    // Each text is also the name of its page in the stack, and refresh() picks the page by that
    // name. The two texts must therefore differ.
    for (const char* text : {copyConfigLabel, copiedLabel})
        copyConfigText_.add(*Gtk::make_managed<Gtk::Label>(text), text);
    copyConfig_.set_child(copyConfigText_);
    copyConfig_.signal_clicked().connect([this] { copyConfiguration(); });
    copyPath_.set_label(copyPathLabel);
    copyPath_.set_name("copy-path");
    copyPath_.signal_clicked().connect([] { copyText(mcpExecutable()); });
    copyRow->append(copyConfig_);
    copyRow->append(copyPath_);
    content_.append(*copyRow);

    const auto& all = Tool::all();
    // The count comes from the list itself, so it follows when tools are added: twelve tools read
    // "Available tools (12)".
    tools_.set_label(toolsTitlePrefix + std::to_string(all.size()) + toolsTitleSuffix);
    // Read out by its title, not by its class.
    gtk_accessible_update_property(GTK_ACCESSIBLE(tools_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   tools_.get_label().c_str(), -1);
    tools_.set_name("tool-list");
    tools_.set_expanded(false);
    auto* toolLines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    toolLines->add_css_class("tool-lines");
    for (const auto& tool : all) {
        auto* line = label(tool.name, {"tool-name"});
        line->set_hexpand(true);
        line->set_halign(Gtk::Align::FILL);
        line->set_tooltip_text(tool.description);
        toolLines->append(*line);
    }
    tools_.set_child(*toolLines);
    content_.append(tools_);

    content_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    auto* activityRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    activityRow->append(*label(activityHeading, {"heading"}));
    activityRow->append(*spacer());
    clear_.set_label(clearLabel);
    clear_.set_name("clear-activity");
    clear_.add_css_class("flat");
    clear_.add_css_class("link-button");
    // Replaces the list in the model and leaves the rows alone. They go when the observer of
    // activity answers, which also brings the other panels on this session up to date.
    clear_.signal_clicked().connect([this] { session_.agents->activity = std::vector<Activity>{}; });
    activityRow->append(clear_);
    content_.append(*activityRow);
    emptyLog_.set_text(emptyLog);
    emptyLog_.set_name("empty-log");
    emptyLog_.add_css_class("dim-label");
    emptyLog_.set_halign(Gtk::Align::START);
    content_.append(emptyLog_);
    activityRows_.set_name("activity-rows");
    activityRows_.set_spacing(8);
    content_.append(activityRows_);

    scroller_.set_child(content_);
    append(scroller_);
}

// Most changes simply lead to a full refresh(). Activity is kept apart because it can change many
// times between two frames, and a change of tab must also move the address subscription.
void AgentsPanel::observeModel() {
    auto soon = [this] { refresh(); };
    connections_ = {
        session_.enabled.observe(soon),
        session_.agents->storage.useCache().observe(soon),
        session_.agents->storage.active.observe(soon),
        session_.agents->storage.warning.observe(soon),
        session_.agents->recorder.lastFile.observe(soon),
        session_.agents->recorder.errorText.observe(soon),
        session_.agents->activity.observe([this] { activityChanged(); }),
        browser_->current().observe([this] {
            // Without this, later address changes in the new tab would go unnoticed and
            // openInAgentTab_ could be shown or hidden wrongly.
            followCurrentTab();
            refresh();
        }),
    };
}

void AgentsPanel::followCurrentTab() {
    // Cleared even when there is no current tab, so that a tab left behind can no longer cause a
    // refresh and at most one address is followed.
    tabConnections_.clear();
    if (const auto& tab = browser_->current().get()) tabConnections_ += tab->url.observe([this] { refresh(); });
}

// Sets everything but the activity rows from the model and copied_. It keeps no record of what
// changed, so any handler may call it at any time, and calling it twice gives the same result.
void AgentsPanel::refresh() {
    bool enabled = session_.enabled.get();
    // set_active() runs the switch's change handlers before it returns. Without the flag they
    // would take a model change for a user's wish and write it back; since they are done by then,
    // the flag can be lowered straight after.
    syncing_ = true;
    access_.set_active(enabled);
    cache_.set_active(session_.agents->storage.useCache().get());
    syncing_ = false;
    // The setting can be changed only while the storage is not active. The switch stays visible,
    // so its value can still be read.
    cache_.set_sensitive(!session_.agents->storage.active.get());
    cacheNote_.set_text(session_.agents->storage.useCache().get() ? cacheOnNote : cacheOffNote);
    const auto& warning = session_.agents->storage.warning.get();
    storageWarning_.set_text(warning.value_or(""));
    // Hidden, not just emptied: a visible empty label would still take up a line and the box's
    // spacing.
    storageWarning_.set_visible(warning.has_value());

    accessOn_.set_visible(enabled);
    followAccess(enabled);
    const auto& tab = browser_->current().get();
    // The tab is tested first, as a window may have none. The button sits inside accessOn_, so it
    // also needs access to be on before it is seen.
    openInAgentTab_.set_visible(tab && !tab->agent && Address::webURL(tab->url.get()).has_value());

    reveal_.set_visible(session_.agents->recorder.lastFile.get().has_value());
    const auto& error = session_.agents->recorder.errorText.get();
    recordingError_.set_text(error.value_or(""));
    recordingError_.set_visible(error.has_value());

    const char* copyText = copied_ ? copiedLabel : copyConfigLabel;
    copyConfigText_.set_visible_child(copyText);
    // The button's child is a stack, so the spoken name has to be changed along with the visible
    // page.
    gtk_accessible_update_property(GTK_ACCESSIBLE(copyConfig_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, copyText, -1);
    bool empty = session_.agents->activity.get().empty();
    clear_.set_visible(!empty);
    emptyLog_.set_visible(empty);
}

// Runs at each refresh(), so it acts only on a difference: team_ and composer_ are null exactly
// while their sections do not exist, and a call that finds them as wanted changes nothing.
void AgentsPanel::followAccess(bool enabled) {
    if (!enabled) {
        // Gone with access: the composer ends its dictation as it goes.
        if (team_) accessOn_.remove(*std::exchange(team_, nullptr));
        // The pointer is cleared before the widget is removed, so nothing that runs during the
        // removal can find it through the member. The box holds the managed widget, and taking it
        // out lets it be destroyed.
        if (composer_) accessOn_.remove(*std::exchange(composer_, nullptr));
        return;
    }
    if (!team_) {
        team_ = Gtk::make_managed<TeamPanel>(browser_);
        // Prepended before the composer is, which puts the composer at the top, the team section
        // second and the playground button below them.
        accessOn_.prepend(*team_);
    }
    // The draft it writes into is the window's dictation model.
    if (!composer_ && browser_->voice) {
        // A window without a voice model gets no composer. Since the test is repeated at each
        // refresh(), one is made as soon as a later call finds the model there.
        composer_ = Gtk::make_managed<AgentComposer>(browser_);
        accessOn_.prepend(*composer_);
    }
}

void AgentsPanel::activityChanged() {
    // Every agent call is logged before its reply leaves, and an agent may call again at once:
    // on screen, the log is brought up to date once per frame, just before the frame is laid
    // out, however many calls came in meanwhile. Off screen nothing is drawn, so it costs little
    // to follow at once.
    if (!get_mapped()) {
        refresh();
        refreshActivity();
        return;
    }
    // An update is already waiting and will read the whole list when it runs, so this change needs
    // nothing more. Five calls between two frames cost one rebuild of the rows.
    if (activityTick_) return;
    activityTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        // Cleared first, because refreshActivity() would otherwise remove the very callback that
        // is running. Returning false ends it.
        activityTick_ = 0;
        refresh();
        refreshActivity();
        return false;
    });
}

void AgentsPanel::refreshActivity() {
    // An update made now covers whatever a waiting tick would have done, so the tick is cancelled
    // and its id reset, which lets the next change schedule a new one.
    if (activityTick_) remove_tick_callback(std::exchange(activityTick_, 0));
    // A new call adds one row at the top and the oldest may go: only those rows are built or
    // removed, the others are moved into place.
    const auto& entries = session_.agents->activity.get();
    // Rows whose calls are still logged move over to kept, map node and all. What stays behind in
    // activityRowFor_ belongs to calls that have left the log, and the next loop takes those rows
    // off the screen. Ids must be unique, as two entries with the same id would share one row.
    std::map<std::string, Gtk::Widget*> kept;
    for (const auto& entry : entries) {
        if (auto found = activityRowFor_.find(entry.id); found != activityRowFor_.end()) {
            kept.insert(activityRowFor_.extract(found));
        }
    }
    for (auto& [id, row] : activityRowFor_) activityRows_.remove(*row);
    activityRowFor_ = std::move(kept);
    Gtk::Widget* previous = nullptr;
    // Walks the log in order, and after each turn the rows up to previous stand in their final
    // places. Say C, B, A are shown and the log is now D, C, B: A is already gone, D is built and
    // put at the start, then C finds D before it and B finds C, so neither is moved.
    for (const auto& entry : entries) {
        // A new id gets a null slot here, and the reference lets the branch below fill it in the
        // map directly.
        Gtk::Widget*& row = activityRowFor_[entry.id];
        if (!row) {
            row = activityRow(entry);
            if (previous) {
                activityRows_.insert_child_after(*row, *previous);
            } else {
                activityRows_.insert_child_at_start(*row);
            }
        } else if (row->get_prev_sibling() != previous) {
            // previous is null for the first entry only, which belongs at the start and has no row
            // to follow.
            if (previous) {
                activityRows_.reorder_child_after(*row, *previous);
            } else {
                activityRows_.reorder_child_at_start(*row);
            }
        }
        previous = row;
    }
}

// Built once for an id and then reused, so a later change to an entry under the same id would not
// show. The caller places the returned row in activityRows_, which then owns it.
Gtk::Widget* AgentsPanel::activityRow(const Activity& entry) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->add_css_class("activity-row");
    row->add_css_class("caption");
    auto* status = symbol(entry.success ? "checkmark.circle" : "exclamationmark.circle");
    status->add_css_class(entry.success ? "activity-success" : "activity-failure");
    status->set_valign(Gtk::Align::CENTER);
    row->append(*status);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    auto* peer = label(entry.peer.name, {"activity-peer"});
    peer->set_single_line_mode(true);
    peer->set_ellipsize(Pango::EllipsizeMode::END);
    std::string tool = entry.name;
    // Drops the common prefix to keep the line short: "browser_click" becomes "click", and a name
    // without the prefix stays whole.
    if (tool.starts_with(toolPrefix)) tool.erase(0, std::string_view(toolPrefix).size());
    auto* name = label(tool, {"activity-tool", "dim-label"});
    column->append(*peer);
    column->append(*name);
    row->append(*column);
    row->append(*spacer());
    auto* time = label(timeOfDay(entry.time), {"dim-label"});
    time->set_valign(Gtk::Align::CENTER);
    row->append(*time);
    return row;
}

void AgentsPanel::accessToggled() {
    if (syncing_) return;
    bool wanted = access_.get_active();
    // Only a difference is passed on, so access is not set again to the state it already has.
    if (wanted != session_.enabled.get()) session_.agents->setAccess(wanted);
    // A start that failed leaves access off without a change to observe.
    refresh();
}

void AgentsPanel::copyConfiguration() {
    copyMCPConfiguration();
    copied_ = true;
    refresh();
    // On the shared clock, so that a test steps past the label's time instead of waiting it out.
    Clock& clock = Clock::shared();
    // The clock may call back after the panel is gone, and the captured pointer is then dangling.
    // The token expires with the panel, so it must be tested before any member is touched.
    clock.wakeAt(clock.monotonic() + std::chrono::duration_cast<Clock::Monotonic>(copiedDuration),
                 [this, alive = std::weak_ptr<int>(resetToken_)] {
                     if (alive.expired()) return;
                     copied_ = false;
                     refresh();
                 });
}

}  // namespace brenlo
