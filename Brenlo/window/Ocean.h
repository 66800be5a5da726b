#pragma once

// The still seascape behind the start page: a pale (or, in dark appearance, deep blue) sky, a
// glow in the lower right and four layers of waves drawn as fans of fine white lines. Drawn to
// whatever size it is given; it has no state but its one flag.

#include <cairo.h>
#include <gtkmm/widget.h>

namespace brenlo {

class Ocean : public Gtk::Widget {
public:
    explicit Ocean(bool dark = false);

    bool dark() const { return dark_; }
    void setDark(bool dark);

    // Draws the scene into `cr` over a `width` × `height` area at its origin.
    static void draw(cairo_t* cr, double width, double height, bool dark);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    bool dark_;
};

}  // namespace brenlo
