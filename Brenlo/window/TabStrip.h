#pragma once

// The row of a window's tabs in its top bar, followed by a button that opens a new personal tab.
// Tabs share the strip's width between a least and a greatest width; when they do not fit, the
// tabs scroll sideways (wheel or touchpad, no scroll bar) while the add button stays at the
// strip's end, and the current tab (or the one the keyboard moves to) is scrolled into view
// whole. Tabs are not dragged or reordered here.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/widget.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/IconButton.h"
#include "Brenlo/window/TabStripItem.h"

namespace brenlo {

class Browser;

class TabStrip : public Gtk::Widget {
public:
    static constexpr const char* newTabHelp = "New Tab";
    static constexpr const char* accessibleLabel = "Tabs";

    static constexpr int spacing = 4;
    static constexpr int addSide = 29;
    static constexpr int addSymbolSize = 14;

    // The size of every tab in a strip of `width` × `height` holding `count` tabs.
    struct TabSize {
        int width;
        int height;
        bool operator==(const TabSize&) const = default;
    };
    static TabSize tabSize(double width, double height, size_t count);

    explicit TabStrip(std::shared_ptr<Browser> browser);
    ~TabStrip() override;

    const std::shared_ptr<Browser>& browser() const { return browser_; }

    // The items in tab order.
    std::vector<TabStripItem*> items() const;
    TabStripItem* item(const std::string& tabID) const;
    IconButton& addButton() { return add_; }

    // How far the row is scrolled, in pixels from its start.
    double offset() const { return offset_; }
    // How much of the strip's width draws tabs: all of it, or the whole tabs that fit before
    // the add button while they scroll.
    double shownWidth() const { return tabArea(tabSize(allocatedWidth_, allocatedHeight_, items_.size()), allocatedWidth_); }
    // Scrolls by `pixels` (positive towards the end), within the row's extent.
    void scrollBy(double pixels);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void set_focus_child_vfunc(Gtk::Widget* child) override;

private:
    // Moves the keyboard `step` tabs on from the tab that has it (to the first or last tab when
    // `toEnd`); false when the keyboard is not on a tab.
    bool moveFocus(int step, bool toEnd);
    void release();
    void syncItems();
    void syncCurrent();
    void syncDark();
    void refreshItems();
    // The width of the whole row: every tab, the spaces and the add button.
    double extent(const TabSize& size) const;
    // Where the tabs may show in a strip of `width`: all of it while everything fits, else the
    // part before the add button.
    double tabArea(const TabSize& size, double width) const;
    // How far the tabs can scroll in a strip of `width`.
    double scrollLimit(const TabSize& size, double width) const;

    std::shared_ptr<Browser> browser_;
    std::vector<std::unique_ptr<TabStripItem>> items_;
    // Items of closed tabs stay alive until the main loop turns: the click or menu item that
    // closed the tab may still be running inside them.
    std::vector<std::unique_ptr<TabStripItem>> retired_;
    IconButton add_;
    Glib::RefPtr<Gtk::EventControllerScroll> scroll_;

    double offset_ = 0;
    std::string currentID_;
    // The tab to scroll into view at the next layout: the current one, or the keyboard's.
    std::string revealID_;
    int allocatedWidth_ = 0;
    int allocatedHeight_ = 0;

    Subscriptions connections_;
    gulong darkHandler_ = 0;
};

}  // namespace brenlo
