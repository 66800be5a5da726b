#pragma once

// Hosts a tab's web view in the window. The window stacks one page per tab that has a web view
// and marks the current one selected: only that page takes pointer events, and selecting it hands
// it the keyboard focus unless the address field is about to take it. A page the window does not
// show stays in place and sized, only undrawn: WebKit cannot load into a view that was taken out
// of its window after it had been drawn there, and a tab behind keeps loading and answering.
// Destroying the host only takes the web view out of it; the web view lives on in its tab.

#include <memory>

#include <gtkmm/widget.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class Tab;

class PageView : public Gtk::Widget {
public:
    // Hosts `tab`'s web view when it has one; an empty host otherwise.
    PageView(const std::shared_ptr<Tab>& tab, bool selected, bool shown = true);
    ~PageView() override;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Applies whether this is the window's current page.
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // Whether the web view is drawn. An undrawn page runs as a hidden one (WebKit slows its
    // timers and paints nothing) but keeps its size, its document and its place in the window.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    std::shared_ptr<Tab> tab() const { return tab_.lock(); }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    // The hosted web view, while it is still this host's child.
    GtkWidget* hosted() const;
    void nameAfterTitle();

    std::weak_ptr<Tab> tab_;
    bool selected_ = false;
    bool shown_ = true;
    Subscriptions title_;
};

}  // namespace brenlo
