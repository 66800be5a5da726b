#pragma once

// What a tab shows before it has a web view: the logo and the product name over the ocean, one
// large field that searches or opens an address, and up to five bookmarks as tiles with a tile
// that adds one. Made anew for every tab, so its field state is that tab's alone.

#include <memory>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/BrenloMark.h"
#include "Brenlo/window/Ocean.h"
#include "Brenlo/window/SheetWindow.h"
#include "Brenlo/window/SiteField.h"

namespace brenlo {

class Browser;
class Shortcut;

class StartPage : public Gtk::Widget {
public:
    static constexpr const char* productName = "Brenlo";
    static constexpr const char* searchPrompt = "Search or enter a website";
    static constexpr const char* goHelp = "Go";
    // Narrower than this, the page shows fewer tiles and tighter margins.
    static constexpr int smallWidth = 560;

    explicit StartPage(std::shared_ptr<Browser> browser);
    ~StartPage() override;
    StartPage(const StartPage&) = delete;
    StartPage& operator=(const StartPage&) = delete;

    SiteField& field() { return field_; }
    Gtk::Button& goButton() { return goButton_; }
    Gtk::Box& tiles() { return tiles_; }
    std::vector<Shortcut*> shortcuts();
    // The add sheet while it is shown.
    SheetWindow* addSheet() const { return addSheet_.get(); }
    void showAddSheet();

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void queryChanged();
    void rebuildSoon();
    void rebuildTiles();
    void clearTiles();
    void followAppearance();
    void dismissAddSheet();

    std::shared_ptr<Browser> browser_;
    Ocean ocean_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 10};
    BrenloMark mark_{false};
    Gtk::Label name_;
    Gtk::Box bar_{Gtk::Orientation::HORIZONTAL, 13};
    Gtk::Image magnifier_;
    SiteField field_;
    Gtk::Button goButton_;
    Gtk::Image goImage_;
    Gtk::Box tiles_{Gtk::Orientation::HORIZONTAL, 16};
    std::unique_ptr<SheetWindow> addSheet_;

    bool small_ = false;
    int width_ = -1;
    sigc::connection pendingRebuild_;
    Subscriptions connections_;
    gulong darkHandler_ = 0;
};

}  // namespace brenlo
