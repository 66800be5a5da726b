#pragma once

// The whole content of one browser window: the top bar (a header bar serving as the window's
// title bar, with the tabs, the attention menu, the update and recording buttons, the Live and
// Agents buttons and GTK's window controls), the navigation bar, the page area (find bar, the
// pages of the current and kept-alive tabs, the failure view or the start page) and the Live or
// Agents side panel. It also presents the window's sheets and its alert. It reads the window's
// Browser and changes it only through the model's own operations; its own state is the measured
// title-bar geometry.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/separator.h>
#include <gtkmm/windowcontrols.h>

#include "Brenlo/live/LiveButton.h"
#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/window/NavigationBar.h"
#include "Brenlo/window/SheetWindow.h"
#include "Brenlo/window/TabStrip.h"
#include "Brenlo/window/TitleBarMetrics.h"
#include "Brenlo/window/WindowDrag.h"

namespace brenlo {

class AgentCursor;
class Browser;
class FindBar;
class PageView;
class StartPage;
class Tab;

class BrowserView : public Gtk::Box {
public:
    static constexpr const char* alertTitle = "Brenlo";
    static constexpr const char* alertButton = "OK";
    static constexpr const char* updateLabel = "Update";
    static constexpr const char* stopLabel = "Stop";
    static constexpr const char* stopHelp = "Stop Recording";
    static constexpr const char* agentsLabel = "Agents";
    static constexpr const char* agentsHelp = "Agent access and MCP setup";
    static constexpr const char* failureTitle = "Couldn’t load this page";
    static constexpr const char* retryLabel = "Try Again";

    explicit BrowserView(std::shared_ptr<Browser> browser);
    ~BrowserView() override;
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // The geometry of the title-bar band as last measured.
    const TitleBarMetrics& chrome() const { return chrome_; }

    // The parts of the window F6 moves the keyboard between, in its order.
    enum class Part { page, address, tabs, panel };
    // The part that holds the keyboard focus now, or none (a window without focus).
    std::optional<Part> focusedPart() const;
    // Moves the keyboard to the next part (Shift+F6: the one before); a closed side panel is
    // passed over.
    void cyclePart(bool forward);

private:
    enum class Panel { none, live, agents };

    void observeModel();
    void observeTabs();
    void refreshSoon();
    void refresh();
    void refreshTopBar();
    void refreshFind();
    void refreshPages();
    void refreshPanel();
    void refreshSheets();
    void refreshAlert();
    void followAppearance();
    void setChrome(TitleBarMetrics metrics);
    void placeInStack(const std::vector<Gtk::Widget*>& order);
    void buildFailureView();
    void alertAnswered();
    void focusPart(Part part);
    Gtk::Window* window();

    std::shared_ptr<Browser> browser_;
    TitleBarMetrics chrome_;

    Gtk::HeaderBar topBar_;
    // The row lives longer than the region that holds it.
    Gtk::Box row_{Gtk::Orientation::HORIZONTAL};
    WindowDrag drag_;
    Gtk::WindowControls startControls_{Gtk::PackType::START};
    TabStrip tabStrip_;
    Gtk::Box badgeMenuSlot_;
    Gtk::Button updateButton_;
    Gtk::Label updateText_;
    Gtk::Button stopButton_;
    LiveButton liveButton_;
    Gtk::Button agentsButton_;
    Gtk::Box agentsDot_;
    Gtk::WindowControls endControls_{Gtk::PackType::END};

    Gtk::Box navigationSlot_;
    NavigationBar navigationBar_;
    Gtk::Separator divider_{Gtk::Orientation::HORIZONTAL};
    Gtk::Box mainRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Box pageColumn_{Gtk::Orientation::VERTICAL};
    Gtk::Box findSlot_;
    std::unique_ptr<FindBar> findBar_;
    Gtk::Overlay pageStack_;
    Gtk::Box stackBackground_;

    // Mounted pages by tab id.
    std::map<std::string, std::unique_ptr<PageView>> pages_;
    std::unique_ptr<AgentCursor> cursor_;
    std::string cursorTab_;
    std::unique_ptr<Gtk::Box> failureView_;
    Gtk::Label* failureText_ = nullptr;
    std::unique_ptr<StartPage> startPage_;
    std::string startPageTab_;

    Panel panel_ = Panel::none;
    std::unique_ptr<Gtk::Separator> panelDivider_;
    std::unique_ptr<Gtk::Box> panelSlot_;

    std::unique_ptr<SheetWindow> passkeySheet_;
    std::unique_ptr<SheetWindow> updateSheet_;
    std::unique_ptr<SheetWindow> passwordSheet_;
    GtkWidget* alert_ = nullptr;

    Subscriptions modelConnections_;
    Subscriptions tabConnections_;
    sigc::connection pendingRefresh_;
    gulong darkHandler_ = 0;
};

}  // namespace brenlo
