/*
 * Paints the scene with cairo from fixed tables of colours and curve heights. GTK asks for a
 * snapshot, which opens a cairo context of the widget's size and hands it to the static draw
 * function; that paints sky, glow and wave layers in this order, each over the last. All positions
 * are fractions of the width or height, so the picture stretches with the widget. The dark flag
 * picks the sky and glow colours and dims the waves, and changing it queues a redraw.
 */
#include "Brenlo/window/Ocean.h"

#include <array>
#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

namespace brenlo {

namespace {

// The layer's curve moves from the heights in `from` to those in `to` as its lines fan out.
// Heights grow downwards, so a value above 1, such as 1.26, lies below the canvas. The seven
// values are a start point and two Bézier segments of three points each. Entries 2, 3 and 4 are
// evenly spaced in every layer, which keeps the join at entry 3 free of a kink.
struct Layer {
    double opacity;
    int lines;
    std::array<unsigned, 3> colors;  // 0xRRGGBB, left to right
    std::array<double, 7> from, to;  // heights as fractions of the canvas height
};

// Back to front.
constexpr std::array<Layer, 4> layers{{
    {0.42,
     26,
     {0x77C2FF, 0x8DCFFF, 0x5DEDDE},
     {0.61, 0.68, 0.94, 0.84, 0.74, 0.49, 0.58},
     {0.89, 0.73, 0.97, 0.91, 0.85, 0.72, 0.93}},
    {0.48,
     22,
     {0x2275EF, 0x60D4FF, 0x43CFEC},
     {0.70, 0.53, 0.79, 0.85, 0.91, 0.77, 0.68},
     {0.92, 0.78, 0.78, 0.91, 1.04, 1.22, 0.78}},
    {0.64,
     35,
     {0x105FD4, 0x0D9EFA, 0x1ED6DD},
     {0.75, 0.98, 0.98, 0.85, 0.72, 0.64, 0.69},
     {1.17, 1.01, 0.94, 0.95, 0.96, 1.06, 0.83}},
    {0.65,
     18,
     {0x2555CF, 0x188DFB, 0x53DEFF},
     {0.83, 0.70, 0.93, 0.96, 0.99, 0.88, 0.78},
     {1.26, 0.88, 0.95, 0.99, 1.03, 1.25, 1.02}},
}};

constexpr std::array<unsigned, 3> lightSky{0xF7FBFF, 0xEEFAFF, 0xC4EFFF};
constexpr std::array<unsigned, 3> darkSky{0x0D192A, 0x10283A, 0x104C65};
constexpr unsigned lightGlow = 0xAFFBEF;
constexpr unsigned darkGlow = 0x096072;
constexpr double darkBodyFactor = 0.55;
constexpr double darkLineFactor = 0.45;

// Splits the colour into channels between 0 and 1: 0x77C2FF becomes 119, 194 and 255, each divided
// by 255.
void addStop(cairo_pattern_t* pattern, double offset, unsigned rgb, double alpha = 1) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                      (rgb & 0xFF) / 255.0, alpha);
}

using Pattern = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

// The layer's curve at `t`, from the left edge to the right.
void curve(cairo_t* cr, const Layer& layer, double t, double w, double h) {
    std::array<double, 7> v{};
    // Blends the two height sets: for the first layer at t = 0.5, the left edge lies at (0.61 +
    // 0.89) / 2 = 0.75 of the height.
    for (size_t k = 0; k < v.size(); ++k) v[k] = ((1 - t) * layer.from[k] + t * layer.to[k]) * h;
    cairo_move_to(cr, 0, v[0]);
    cairo_curve_to(cr, 0.19 * w, v[1], 0.33 * w, v[2], 0.52 * w, v[3]);
    cairo_curve_to(cr, 0.71 * w, v[4], 0.84 * w, v[5], w, v[6]);
}

}  // namespace

Ocean::Ocean(bool dark) : dark_(dark) { set_can_target(true); }

void Ocean::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    queue_draw();
}

void Ocean::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    double w = get_width(), h = get_height();
    // A widget without an area has nothing to draw.
    if (w <= 0 || h <= 0) return;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
    // The caller owns the returned context; destroying it finishes the drawing recorded in the
    // snapshot.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(gtk_snapshot_append_cairo(snapshot->gobj(), &bounds),
                                                               cairo_destroy);
    draw(context.get(), w, h, dark_);
}

void Ocean::draw(cairo_t* cr, double w, double h, bool dark) {
    const auto& sky = dark ? darkSky : lightSky;
    // The end point is shifted right by 0.16 of the width, so the sky's bands tilt slightly. The
    // three colours sit at offsets 0, 0.5 and 1.
    Pattern skyPattern(cairo_pattern_create_linear(0, 0, 0.16 * w, h), cairo_pattern_destroy);
    for (size_t i = 0; i < sky.size(); ++i) addStop(skyPattern.get(), i / 2.0, sky[i]);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, skyPattern.get());
    cairo_fill(cr);

    unsigned glow = dark ? darkGlow : lightGlow;
    Pattern glowPattern(cairo_pattern_create_radial(0.92 * w, 0.72 * h, 0, 0.92 * w, 0.72 * h, 0.55 * w),
                        cairo_pattern_destroy);
    addStop(glowPattern.get(), 0, glow, 0.5);
    // Same colour at zero alpha, so the glow fades out without a visible rim.
    addStop(glowPattern.get(), 1, glow, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, glowPattern.get());
    cairo_fill(cr);

    double bodyFactor = dark ? darkBodyFactor : 1;
    double lineFactor = dark ? darkLineFactor : 1;
    for (const auto& layer : layers) {
        Pattern body(cairo_pattern_create_linear(0.02 * w, h, 0.96 * w, 0.68 * h), cairo_pattern_destroy);
        for (size_t i = 0; i < layer.colors.size(); ++i)
            addStop(body.get(), i / 2.0, layer.colors[i], layer.opacity * bodyFactor);
        // The body is the area under the curve at t = 0, closed along the bottom edge. The fill
        // also clears the path, so the lines below start fresh.
        curve(cr, layer, 0, w, h);
        cairo_line_to(cr, w, h);
        cairo_line_to(cr, 0, h);
        cairo_close_path(cr);
        cairo_set_source(cr, body.get());
        cairo_fill(cr);

        // Both ends are included, so a layer with 26 lines gets 27 strokes and t reaches exactly
        // 1. The next layer's body then covers whatever part of them it overlaps.
        for (int i = 0; i <= layer.lines; ++i) {
            double t = static_cast<double>(i) / layer.lines;
            // The crest is the brightest and thickest line. The others fade with t: with 26 lines
            // the first after the crest has alpha of about 0.46, the last 0.06.
            double alpha = i == 0 ? 0.79 : (1 - t) * 0.42 + 0.06;
            cairo_set_source_rgba(cr, 1, 1, 1, alpha * lineFactor);
            cairo_set_line_width(cr, i == 0 ? 1.35 : 0.67);
            curve(cr, layer, t, w, h);
            cairo_stroke(cr);
        }
    }
}

}  // namespace brenlo
