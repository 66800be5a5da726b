#pragma once

// The GTK application: the window group of browser windows, links handed over by the desktop,
// and the one quit path (Ctrl+Q, the last window closing, SIGTERM and SIGINT).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/application.h>

#include "Brenlo/app/Delegate.h"
#include "Brenlo/app/DesktopAttention.h"
#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/window/BrowserCommands.h"

namespace brenlo {

class Browser;
class BrowserWindow;

class BrenloApp {
public:
    // `arguments` is the whole command line, the program path first.
    explicit BrenloApp(std::vector<std::string> arguments);
    ~BrenloApp();
    BrenloApp(const BrenloApp&) = delete;
    BrenloApp& operator=(const BrenloApp&) = delete;

    // Runs the application until it quits; the process's exit status.
    int run();

    // Opens a browser window with `ticket` (none for an ordinary window).
    BrowserWindow* openWindow(const std::optional<std::string>& ticket);
    // Every quit request goes through here.
    void quit();

private:
    void startup();
    void activate();
    void open(const std::vector<Glib::RefPtr<Gio::File>>& files);
    void windowRemoved();
    std::shared_ptr<Browser> linkTarget();

    std::vector<std::string> arguments_;
    BrowserSession& session_;
    Glib::RefPtr<Gtk::Application> app_;
    Delegate delegate_;
    BrowserCommands commands_;
    bool held_ = false;
    Subscriptions activeWatch_;
    std::unique_ptr<DesktopAttention> attention_;
    std::vector<guint> signalSources_;
};

}  // namespace brenlo
