#pragma once

// The overlay that shows a tab's agent pointer over its page: it fills the page view and draws
// the pointer badge with the arrow's tip on the pointer's spot, gliding to a new spot unless the
// desktop turned animations off. It never takes a click, the keyboard or the attention of
// assistive technologies: it is a picture of what an agent did, not a control.

#include <memory>
#include <optional>

#include <gtkmm/drawingarea.h>

#include "Brenlo/core/AgentPoint.h"

namespace brenlo {

class Tab;

class AgentCursor : public Gtk::DrawingArea {
public:
    static constexpr const char* widgetName = "agent-cursor";
    // How long the pointer takes to glide to a new spot.
    static constexpr double glideSeconds = 0.14;

    struct Spot {
        double x = 0, y = 0;
        bool operator==(const Spot&) const = default;
    };

    explicit AgentCursor(const std::shared_ptr<Tab>& tab);
    ~AgentCursor() override;
    AgentCursor(const AgentCursor&) = delete;
    AgentCursor& operator=(const AgentCursor&) = delete;

    std::shared_ptr<Tab> tab() const { return tab_.lock(); }
    // Where the arrow's tip is drawn now, in the overlay's points; none while nothing shows.
    std::optional<Spot> tip() const { return shown_; }

private:
    // The pointer or the overlay's size changed: aim at the new spot.
    void follow();
    void paint(const Cairo::RefPtr<Cairo::Context>& cr);
    bool animates() const;
    void stopGliding();
    static gboolean step(GtkWidget* widget, GdkFrameClock* clock, gpointer self);

    std::weak_ptr<Tab> tab_;
    sigc::connection observed_;
    std::optional<AgentPoint> point_;
    std::optional<Spot> target_;
    std::optional<Spot> shown_;
    Spot from_;
    // Frame-clock time the glide began at; 0 until its first frame.
    gint64 started_ = 0;
    guint ticking_ = 0;
};

}  // namespace brenlo
