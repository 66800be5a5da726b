#pragma once

// Hosts a tab's web view in the window. The window stacks one page per mounted tab and marks
// the current one selected: only that page takes pointer events, and selecting it hands it the
// keyboard focus unless the address field is about to take it. Destroying the host only takes
// the web view out of it; the web view lives on in its tab.

#include <memory>

#include <gtkmm/widget.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class Tab;

class PageView : public Gtk::Widget {
public:
    // Hosts `tab`'s web view when it has one; an empty host otherwise.
    PageView(const std::shared_ptr<Tab>& tab, bool selected);
    ~PageView() override;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Applies whether this is the window's current page.
    void setSelected(bool selected);
    bool selected() const { return selected_; }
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
    Subscriptions title_;
};

}  // namespace brenlo
