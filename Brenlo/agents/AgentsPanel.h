#pragma once

// The Agents side panel of a browser window: the access switch, where agent website data lives,
// the message composer, the team overview and the agent-tab shortcuts while access is on, the last recording, the MCP
// client set-up, the agent tools and the log of recent tool calls. Everything but the window's current tab is app-wide,
// so every window's panel shows the same. Its own state is the copied flag.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/IconButton.h"

namespace brenlo {

class AgentComposer;
class Browser;
class BrowserSession;
class TeamPanel;
struct Activity;

class AgentsPanel : public Gtk::Box {
public:
    static constexpr const char* title = "Agents";
    static constexpr const char* closeHelp = "Close";
    static constexpr const char* accessLabel = "Agent access";
    static constexpr const char* accessNote =
        "When enabled, local apps running as you can read, control and record agent tabs. Personal tabs and "
        "their sign-ins stay separate.";
    static constexpr const char* cacheLabel = "Temporary disk cache";
    static constexpr const char* cacheOnNote =
        "Agent data and cookies use a separate disk profile, deleted when the last agent tab closes or you quit.";
    static constexpr const char* cacheOffNote =
        "Agent website data stays in memory. Close all agent tabs to change this setting.";
    static constexpr const char* playgroundLabel = "Open Agent Playground";
    static constexpr const char* openInAgentTabLabel = "Open URL in Agent Tab";
    static constexpr const char* revealLabel = "Reveal Last Recording";
    static constexpr const char* mcpHeading = "Connect via MCP";
    static constexpr const char* mcpNote =
        "Add the bundled stdio server to your MCP client. Leave Brenlo open while connected.";
    static constexpr const char* copyConfigLabel = "Copy Config";
    static constexpr const char* copiedLabel = "Copied";
    static constexpr const char* copyPathLabel = "Copy Path";
    static constexpr const char* toolsTitlePrefix = "Available tools (";
    static constexpr const char* toolsTitleSuffix = ")";
    static constexpr const char* activityHeading = "Activity";
    static constexpr const char* clearLabel = "Clear";
    static constexpr const char* emptyLog = "No tool calls yet";
    static constexpr const char* toolPrefix = "browser_";

    // How long "Copied" stays after a copy; tests shorten it.
    static inline std::chrono::milliseconds copiedDuration{2000};

    // Works on the window model `browser` and its session.
    explicit AgentsPanel(std::shared_ptr<Browser> browser);
    ~AgentsPanel() override;
    AgentsPanel(const AgentsPanel&) = delete;
    AgentsPanel& operator=(const AgentsPanel&) = delete;

    // The MCP configuration was just copied.
    bool copied() const { return copied_; }

private:
    void buildHeader();
    void buildContent();
    void observeModel();
    void followCurrentTab();
    void refresh();
    // Makes the composer and the team section while access is on, and drops them when it goes off.
    void followAccess(bool enabled);
    void refreshActivity();
    void activityChanged();
    Gtk::Widget* activityRow(const Activity& entry);
    void accessToggled();
    void copyConfiguration();

    std::shared_ptr<Browser> browser_;
    BrowserSession& session_;
    bool copied_ = false;
    // The switch is being set from the model, not by the user.
    bool syncing_ = false;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    IconButton close_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    Gtk::Switch access_;
    Gtk::Switch cache_;
    Gtk::Label cacheNote_;
    Gtk::Label storageWarning_;
    Gtk::Box accessOn_{Gtk::Orientation::VERTICAL};
    // Both belong to accessOn_ while they exist.
    AgentComposer* composer_ = nullptr;
    TeamPanel* team_ = nullptr;
    Gtk::Button playground_;
    Gtk::Button openInAgentTab_;
    Gtk::Button reveal_;
    Gtk::Label recordingError_;
    Gtk::Label serverPath_;
    Gtk::Button copyConfig_;
    // Both of its texts, so that the button keeps the width of the wider one.
    Gtk::Stack copyConfigText_;
    Gtk::Button copyPath_;
    Gtk::Expander tools_;
    Gtk::Button clear_;
    Gtk::Label emptyLog_;
    Gtk::Box activityRows_{Gtk::Orientation::VERTICAL};
    // The row shown for each logged call, by its id; the rows belong to activityRows_.
    std::map<std::string, Gtk::Widget*> activityRowFor_;
    guint activityTick_ = 0;

    Subscriptions connections_;
    Subscriptions tabConnections_;
    // Held by the pending resets that turn "Copied" back, which do nothing once the panel is gone.
    std::shared_ptr<int> resetToken_ = std::make_shared<int>(0);
};

}  // namespace brenlo
