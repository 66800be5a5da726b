/*
 * Keeps the spot the pointer should reach apart from the spot it is drawn at, and moves the second
 * towards the first on the frame clock. A pointer change and a resize both lead to follow(), which
 * hides the pointer, jumps or starts a glide. While gliding, step() updates the drawn spot and
 * queues a redraw, and paint() only reads what was stored last.
 */
#include "Brenlo/agents/AgentCursor.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/PointerBadge.h"
#include "Brenlo/core/Tab.h"

namespace brenlo {

namespace {

// Ease-out: fast at first, settling gently on the spot.
double easeOut(double t) { return 1 - std::pow(1 - t, 3); }

}  // namespace

AgentCursor::AgentCursor(const std::shared_ptr<Tab>& tab) : tab_(tab) {
    set_name(widgetName);
    set_hexpand(true);
    set_vexpand(true);
    set_can_target(false);
    set_can_focus(false);
    set_focusable(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) { paint(cr); });
    signal_resize().connect([this](int, int) { follow(); });
    if (auto* pointer = tab ? AgentPointer::find(*tab) : nullptr)
        observed_ = pointer->cursor.observe([this] { follow(); });
    follow();
}

// The observer and the tick callback both hold a bare pointer to this object, so both must go
// before it does.
AgentCursor::~AgentCursor() {
    observed_.disconnect();
    stopGliding();
}

bool AgentCursor::animates() const {
    GtkSettings* settings = gtk_widget_get_settings(const_cast<GtkWidget*>(GTK_WIDGET(gobj())));
    gboolean enabled = TRUE;
    if (settings) g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    // An unmapped overlay has no glide to show, so the pointer jumps there.
    return enabled && get_mapped();
}

void AgentCursor::follow() {
    auto tab = tab_.lock();
    auto* pointer = tab ? AgentPointer::find(*tab) : nullptr;
    point_ = pointer ? pointer->cursor.get() : std::nullopt;
    if (!point_) {
        stopGliding();
        target_ = shown_ = std::nullopt;
        queue_draw();
        return;
    }
    if (get_width() <= 0 || get_height() <= 0) {
        // Not laid out yet: the pointer appears on its spot once the overlay has a size.
        stopGliding();
        target_ = shown_ = std::nullopt;
        return;
    }
    // Keyed on the spot in points, so a new size moves the pointer as a new spot does.
    Spot spot{point_->x * get_width(), point_->y * get_height()};
    // With x at 0.5, widening from 800 to 1000 moves the target from 400 to 500. An unchanged
    // target leaves a running glide alone.
    if (target_ == spot) {
        // Same spot, maybe another caption.
        queue_draw();
        return;
    }
    target_ = spot;
    if (!shown_ || !animates()) {
        stopGliding();
        shown_ = spot;
        queue_draw();
        return;
    }
    // A glide interrupted midway restarts from where the pointer is drawn, with fresh timing, and
    // reuses the callback already running.
    from_ = *shown_;
    started_ = 0;
    if (!ticking_) ticking_ = gtk_widget_add_tick_callback(GTK_WIDGET(gobj()), step, this, nullptr);
}

void AgentCursor::stopGliding() {
    if (!ticking_) return;
    gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), ticking_);
    ticking_ = 0;
}

gboolean AgentCursor::step(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<AgentCursor*>(data);
    if (!self->target_) {
        // Returning G_SOURCE_REMOVE drops the callback, so its id is cleared to keep stopGliding()
        // from removing it again.
        self->ticking_ = 0;
        return G_SOURCE_REMOVE;
    }
    gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (!self->started_) self->started_ = now;
    // Frame times are microseconds, so a glide lasts 140000. At 70000, t is 0.5 and e is 0.875:
    // from 100 to 200 the pointer stands at 187.5. The clamp stops a late frame from overshooting.
    double t = std::clamp((now - self->started_) / (AgentCursor::glideSeconds * G_USEC_PER_SEC), 0.0, 1.0);
    double e = easeOut(t);
    const Spot& to = *self->target_;
    self->shown_ = Spot{self->from_.x + (to.x - self->from_.x) * e, self->from_.y + (to.y - self->from_.y) * e};
    self->queue_draw();
    if (t < 1) return G_SOURCE_CONTINUE;
    self->ticking_ = 0;
    return G_SOURCE_REMOVE;
}

void AgentCursor::paint(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!point_ || !shown_) return;
    cr->save();
    cr->translate(shown_->x - PointerBadge::tipX, shown_->y - PointerBadge::tipY);
    PointerBadge::draw(cr->cobj(), *point_);
    cr->restore();
}

}  // namespace brenlo
