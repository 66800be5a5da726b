#pragma once

// One browser window: it makes its Browser model and the view that shows it, binds the model to
// itself once it is shown, and keeps its title on the current tab's.

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>

#include "Brenlo/core/BrowserSession.h"

namespace brenlo {

class Browser;
class BrowserView;

class BrowserWindow : public Gtk::ApplicationWindow {
public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;
    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 510;

    // A window with its ticket (none for windows opened without one) and the action that opens
    // further windows of the group.
    BrowserWindow(BrowserSession& session, std::optional<std::string> ticket, BrowserSession::OpenWindow open);
    ~BrowserWindow() override;

    const std::shared_ptr<Browser>& browser() const { return browser_; }

private:
    void bind();
    void followCurrentTab();

    const std::optional<std::string> ticket_;
    BrowserSession::OpenWindow open_;
    std::shared_ptr<Browser> browser_;
    Gtk::Box hiddenTitleBar_;
    std::unique_ptr<BrowserView> view_;
    sigc::connection currentChanged_;
    sigc::connection titleChanged_;
};

}  // namespace brenlo
