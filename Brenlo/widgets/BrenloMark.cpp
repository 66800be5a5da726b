/*
 * Paints the logo as vector shapes at the widget's current size. The shapes sit in a constant
 * table; each snapshot scales their design space to the widget and fills them in table order,
 * later ones covering earlier ones. A colour change only stores the flag and queues a redraw,
 * which then reads it.
 */
#include "Brenlo/widgets/BrenloMark.h"

#include <array>
#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

namespace brenlo {

namespace {

struct Point {
    double x, y;
};

// A lens from `start` to `end` and back, each way one cubic segment, in a 100 × 100 design
// space with y growing downwards.
struct Leaf {
    Point start, end, outFirst, outSecond, backFirst, backSecond;
    unsigned lowerLeft, upperRight;  // gradient colours, 0xRRGGBB
};

// Back to front; the front leaf is the darkest.
constexpr std::array<Leaf, 3> leaves{{
    {{12, 90}, {64, 6}, {4, 46}, {21, 18}, {72, 50}, {55, 78}, 0x2AA7E6, 0x3CD8C6},
    {{10, 92}, {88, 20}, {16, 46}, {42, 22}, {82, 66}, {56, 90}, 0x1F6FE0, 0x33A9F2},
    {{10, 92}, {94, 56}, {29, 58}, {57, 46}, {75, 88}, {47, 98}, 0x173A9E, 0x2768DA},
}};

// Splits the packed colour into cairo's 0 to 1 range: 0x2AA7E6 is 42, 167 and 230, so about 0.16,
// 0.65 and 0.90.
void setColor(cairo_pattern_t* pattern, double offset, unsigned rgb) {
    cairo_pattern_add_color_stop_rgb(pattern, offset, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                     (rgb & 0xFF) / 255.0);
}

}  // namespace

// Not a target for the pointer, so clicks reach whatever lies beneath the logo.
BrenloMark::BrenloMark(bool white) : white_(white) { set_can_target(false); }

void BrenloMark::setWhite(bool white) {
    if (white == white_) return;
    white_ = white;
    queue_draw();
}

void BrenloMark::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    int width = get_width(), height = get_height();
    if (width <= 0 || height <= 0) return;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    // The caller owns this context and must destroy it to finish the drawing.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(gtk_snapshot_append_cairo(snapshot->gobj(), &bounds),
                                                               &cairo_destroy);
    cairo_t* cr = context.get();
    // Each axis scales by itself: at 40 × 40 pixels both factors are 0.4, while a widget that
    // isn't square stretches the logo.
    cairo_scale(cr, width / 100.0, height / 100.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (const Leaf& leaf : leaves) {
        cairo_new_path(cr);
        cairo_move_to(cr, leaf.start.x, leaf.start.y);
        cairo_curve_to(cr, leaf.outFirst.x, leaf.outFirst.y, leaf.outSecond.x, leaf.outSecond.y, leaf.end.x,
                       leaf.end.y);
        cairo_curve_to(cr, leaf.backFirst.x, leaf.backFirst.y, leaf.backSecond.x, leaf.backSecond.y, leaf.start.x,
                       leaf.start.y);
        cairo_close_path(cr);
        if (white_) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
            continue;
        }
        // Runs from the lower left to the upper right corner of the design space, as y grows
        // downwards. The leaves share this axis, not one fitted to each shape.
        std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> gradient(
            cairo_pattern_create_linear(0, 100, 100, 0), &cairo_pattern_destroy);
        setColor(gradient.get(), 0, leaf.lowerLeft);
        setColor(gradient.get(), 1, leaf.upperRight);
        cairo_set_source(cr, gradient.get());
        cairo_fill(cr);
    }
}

}  // namespace brenlo
