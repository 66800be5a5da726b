#pragma once

// A site icon as the tab strip draws it: the validated 64 × 64 image scaled into the widget's
// square, on a white rounded backing that reaches one point beyond it when the icon needs the
// contrast, and for agent tabs with the agent mark, a blue disc, hanging off its lower trailing
// corner.

#include <gdk/gdk.h>
#include <gtkmm/widget.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

class SiteIcon : public Gtk::Widget {
public:
    static constexpr const char* agentMarkSymbol = "point.3.connected.trianglepath.dotted";

    explicit SiteIcon(int side);

    void setImage(GObjectPtr<GdkTexture> image);
    void setBacking(bool backing);
    void setAgentMark(bool mark);

    GdkTexture* image() const { return image_.get(); }
    bool backing() const { return backing_; }
    bool agentMark() const { return agentMark_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    int side_;
    GObjectPtr<GdkTexture> image_;
    bool backing_ = false;
    bool agentMark_ = false;
};

}  // namespace brenlo
