#pragma once

// The application's logo: three overlapping leaf-like shapes rising from the lower left to the
// upper right, in blue-to-teal gradients or all white. Drawn to whatever size it is given.

#include <gtkmm/widget.h>

namespace brenlo {

class BrenloMark : public Gtk::Widget {
public:
    // `white` draws every shape plain white, for coloured backgrounds.
    explicit BrenloMark(bool white = false);

    bool white() const { return white_; }
    void setWhite(bool white);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    bool white_;
};

}  // namespace brenlo
