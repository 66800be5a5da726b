#pragma once

// The team section of a window's Agents panel, shown while agent access is on: the agents seen
// lately with the agent tabs each has claimed, and the notes they share. A tab's title shows the
// tab in its window; Release takes the claim away. It redraws when the team, the agent tabs or
// the recorder change, and every 10 seconds while it is on screen, since agents stop being
// recent and claims run out by time alone.

#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>

#include "Brenlo/agents/RedrawTimer.h"
#include "Brenlo/agents/TeamPanelModel.h"
#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class Browser;
class BrowserSession;

class TeamPanel : public Gtk::Box {
public:
    explicit TeamPanel(std::shared_ptr<Browser> browser);
    ~TeamPanel() override;
    TeamPanel(const TeamPanel&) = delete;
    TeamPanel& operator=(const TeamPanel&) = delete;

    // Brings what the section shows up to date now.
    void redraw();

private:
    void followTabs();
    // Redraws once the current change is over: a click's own button may be what goes.
    void redrawSoon();
    Gtk::Widget* agentRow(const TeamPanelModel::AgentRow& agent);
    Gtk::Widget* tabRow(const TeamPanelModel::TabRow& tab);
    void show(const std::string& tab);
    void release(const std::string& tab);

    std::shared_ptr<Browser> browser_;
    BrowserSession& session_;
    std::optional<TeamPanelModel> shown_;

    Gtk::Label empty_;
    Gtk::Box agents_{Gtk::Orientation::VERTICAL};
    Gtk::Expander notes_;
    Gtk::Box noteBlocks_{Gtk::Orientation::VERTICAL};

    Subscriptions model_;
    Subscriptions tabs_;
    Subscriptions pending_;
    RedrawTimer timer_;
};

}  // namespace brenlo
