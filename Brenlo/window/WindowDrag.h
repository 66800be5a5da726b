#pragma once

// The body of the top bar, behind its items. It sits inside the header bar, whose window handle
// already moves the window when the user drags an empty part and zooms it on a double click;
// this region adds the measurement of the title-bar band after every layout pass.

#include <functional>

#include <gtkmm/widget.h>

#include "Brenlo/window/TitleBarMetrics.h"

namespace brenlo {

class WindowDrag : public Gtk::Widget {
public:
    // `report` receives the measured geometry on the main loop after a layout, never during one.
    explicit WindowDrag(std::function<void(TitleBarMetrics)> report);
    ~WindowDrag() override;
    WindowDrag(const WindowDrag&) = delete;
    WindowDrag& operator=(const WindowDrag&) = delete;

    // The items of the top bar, laid over the whole region.
    void setChild(Gtk::Widget& child);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void measure();

    std::function<void(TitleBarMetrics)> report_;
    Gtk::Widget* child_ = nullptr;
};

}  // namespace brenlo
