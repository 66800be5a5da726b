/*
 * Shows the active agents, the tabs they have claimed and their notes, and lets the user open or
 * release a tab. Changes in the team, the recorder, the windows and the tabs lead to redrawSoon,
 * which gathers them into one idle redraw; a timer calls redraw directly. redraw builds a fresh
 * model and replaces the rows only if it differs from the one shown. The buttons carry tab ids and
 * look the tab or claim up when clicked. Subscriptions and callbacks capture the panel, so they
 * must end with it.
 */
#include "Brenlo/agents/TeamPanel.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/separator.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/widgets/Panel.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"

namespace brenlo {

namespace {

// Asks for the first child each time, because removing a child would invalidate an iteration over
// the box.
void removeChildren(Gtk::Box& box) {
    while (Gtk::Widget* child = box.get_first_child()) box.remove(*child);
}

}  // namespace

// The timer is needed because a claim that expires, or an agent that drops out of the recent list,
// emits no change signal.
TeamPanel::TeamPanel(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      browser_(std::move(browser)),
      session_(browser_->session),
      timer_(*this, TeamPanelModel::redrawInterval, [this] { redraw(); }) {
    set_name("team-panel");
    add_css_class("team-panel");
    set_spacing(9);
    set_halign(Gtk::Align::FILL);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    append(*panel::label(TeamPanelModel::heading, {"heading"}));
    empty_.set_text(TeamPanelModel::emptyText);
    empty_.set_name("team-empty");
    empty_.add_css_class("dim-label");
    empty_.set_xalign(0);
    empty_.set_halign(Gtk::Align::START);
    empty_.set_wrap(true);
    append(empty_);
    agents_.set_name("team-agents");
    agents_.set_spacing(9);
    append(agents_);
    notes_.set_name("team-notes");
    notes_.set_expanded(false);
    noteBlocks_.set_name("team-note-blocks");
    notes_.set_child(noteBlocks_);
    append(notes_);

    auto& agents = *session_.agents;
    // These subscriptions last as long as the panel. The ones on single windows and tabs are kept
    // apart in tabs_, since followTabs renews them whenever the set changes.
    model_ = {
        agents.team.observe([this] { redrawSoon(); }),
        // A recording's start disables its tab's Release; its end gives the button back.
        agents.recorder.observe([this] { redrawSoon(); }),
        session_.windows.observe([this] {
            followTabs();
            redrawSoon();
        }),
    };
    // Called once by hand, as the observers above report only later changes; the same goes for the
    // first redraw.
    followTabs();
    redraw();
}

// The callbacks capture this, so they are disconnected before the members they use are destroyed.
TeamPanel::~TeamPanel() {
    model_.clear();
    tabs_.clear();
    pending_.clear();
}

void TeamPanel::followTabs() {
    // Dropping the old subscriptions first keeps a tab that is still present from being observed
    // twice.
    tabs_.clear();
    for (const auto& window : session_.windows.get()) {
        // A tab added to or taken from a window changes which titles and busy states matter, so
        // the whole set is subscribed again.
        tabs_ += window->tabs.observe([this] {
            followTabs();
            redrawSoon();
        });
    }
    for (const auto& tab : session_.agentTabs()) {
        tabs_ += tab->title.observe([this] { redrawSoon(); });
        tabs_ += tab->busy.observe([this] { redrawSoon(); });
    }
}

void TeamPanel::redrawSoon() {
    // A redraw is already waiting and will read the state as it is by then. A new tab that changes
    // its title and busy state in one go thus costs one redraw, not three.
    if (!pending_.empty()) return;
    pending_ += Glib::signal_idle().connect([this] {
        // Marks the slot as free before drawing, so a change that comes later can schedule another
        // redraw.
        pending_.clear();
        redraw();
        return false;
    });
}

void TeamPanel::redraw() {
    // When the timer gets here first, this cancels the waiting idle redraw, which would only
    // repeat the work.
    pending_.clear();
    std::vector<TeamPanelModel::TabState> tabs;
    const auto& recorder = session_.agents->recorder;
    for (const auto& tab : session_.agentTabs())
        tabs.push_back({tab->id, tab->title.get(), tab->busy.get(), recorder.isRecording(*tab)});
    auto model = TeamPanelModel::make(session_.agents->team, tabs);
    // Rebuilding destroys the row widgets, and with them a text selection in a note or the focus
    // on a button, so an unchanged model leaves them alone. On the first call shown_ is empty and
    // the rows are built.
    if (shown_ && shown_->agents == model.agents && shown_->notes == model.notes) return;

    empty_.set_visible(model.empty);
    removeChildren(agents_);
    for (const auto& agent : model.agents) agents_.append(*agentRow(agent));
    agents_.set_visible(!model.empty);

    // Only the blocks inside are replaced; notes_ itself stays, so the user's choice to expand it
    // survives a redraw.
    removeChildren(noteBlocks_);
    for (const auto& note : model.notes) {
        auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
        block->add_css_class("team-note");
        block->set_halign(Gtk::Align::FILL);
        block->append(*panel::label(note.heading, {"caption", "team-note-heading"}));
        auto* text = panel::label(note.text, {"team-note-text"});
        text->set_selectable(true);
        panel::wrap(*text);
        block->append(*text);
        noteBlocks_.append(*block);
    }
    notes_.set_label(model.notesTitle.value_or(""));
    notes_.set_visible(model.notesTitle.has_value());
    // Stored last, as the model the next redraw compares with. The rows were built from it before
    // this move.
    shown_ = std::move(model);
}

// The widgets are managed, so each belongs to the container it is appended to, and removeChildren
// is enough to discard a row.
Gtk::Widget* TeamPanel::agentRow(const TeamPanelModel::AgentRow& agent) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 9);
    column->add_css_class("team-agent");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->set_valign(Gtk::Align::CENTER);
    auto* mark = panel::symbol("person.circle.fill");
    mark->add_css_class("team-agent-mark");
    row->append(*mark);
    auto* name = panel::label(agent.name, {"team-agent-name"});
    name->set_single_line_mode(true);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    name->set_hexpand(true);
    // The name takes the row's whole width; the id, which tells two agents of one name apart,
    // is the row's tooltip.
    row->set_tooltip_text(agent.id);
    row->append(*name);
    column->append(*row);
    for (const auto& tab : agent.tabs) column->append(*tabRow(tab));
    return column;
}

Gtk::Widget* TeamPanel::tabRow(const TeamPanelModel::TabRow& tab) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->add_css_class("team-tab");
    row->set_name("team-tab-" + tab.id);
    row->set_valign(Gtk::Align::CENTER);
    auto* title = Gtk::make_managed<Gtk::Button>();
    auto* text = panel::label(tab.title);
    text->set_single_line_mode(true);
    text->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_child(*text);
    // The button's child is a label that may be cut short on screen, so assistive tools get the
    // full title as the button's name. The -1 ends the property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(title->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, tab.title.c_str(), -1);
    title->set_name("team-tab-title");
    title->add_css_class("flat");
    title->add_css_class("link-button");
    title->set_hexpand(true);
    title->set_halign(Gtk::Align::START);
    // The id is copied into the callback because the row data belongs to a model that a later
    // redraw replaces.
    title->signal_clicked().connect([this, id = tab.id] { show(id); });
    row->append(*title);
    auto* release = Gtk::make_managed<Gtk::Button>(TeamPanelModel::releaseLabel);
    release->set_name("team-tab-release");
    release->add_css_class("small");
    release->set_sensitive(tab.releasable);
    // The explicit this-> is needed: inside this function the plain name means the button declared
    // above, not the method.
    release->signal_clicked().connect([this, id = tab.id] { this->release(id); });
    row->append(*release);
    return row;
}

// A row can be older than the state it shows. If the tab has gone or its window has closed since
// it was drawn, the click does nothing.
void TeamPanel::show(const std::string& id) {
    for (const auto& tab : session_.agentTabs()) {
        if (tab->id != id) continue;
        auto window = tab->browser.lock();
        if (!window || window->closed()) return;
        window->setCurrent(tab);
        window->bringForward();
        return;
    }
}

// Drops the claim whoever holds it. The panel does not touch its rows here; the team's change
// signal brings the redraw.
void TeamPanel::release(const std::string& id) { session_.agents->team.release(id); }

}  // namespace brenlo
