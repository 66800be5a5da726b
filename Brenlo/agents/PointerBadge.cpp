#include "Brenlo/agents/PointerBadge.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

namespace {

// The arrow, tip first, in the frame's points.
constexpr double arrow[][2] = {{5, 5}, {10, 28}, {15, 18}, {26, 15}};
constexpr double outlineWidth = 1.7;
constexpr double arrowMiterLimit = 10;
constexpr double captionOutlineWidth = 1;
constexpr double captionOutlineOpacity = 0.85;
constexpr double shadowOpacity = 0.22;
constexpr double shadowRadius = 2;
constexpr double shadowOffsetY = 1;
// Without a desktop to ask, the interface font is the default sans-serif one.
constexpr const char* fallbackFont = "Sans";

// The text may run as wide as the capsule can be while it stays inside the widest frame.
constexpr double textLimit =
    PointerBadge::widest - PointerBadge::captionX - 2 * PointerBadge::paddingX - captionOutlineWidth - shadowRadius;

void setBlue(cairo_t* cr) {
    cairo_set_source_rgb(cr, ((PointerBadge::blue >> 16) & 0xFF) / 255.0, ((PointerBadge::blue >> 8) & 0xFF) / 255.0,
                         (PointerBadge::blue & 0xFF) / 255.0);
}

void arrowPath(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_move_to(cr, arrow[0][0], arrow[0][1]);
    for (std::size_t i = 1; i < std::size(arrow); ++i) cairo_line_to(cr, arrow[i][0], arrow[i][1]);
    cairo_close_path(cr);
}

void capsulePath(cairo_t* cr, const PointerBadge::Caption& c) {
    double r = c.height / 2;
    cairo_new_path(cr);
    cairo_arc(cr, c.x + c.width - r, c.y + r, r, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, c.x + r, c.y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void strokeArrowOutline(cairo_t* cr) {
    cairo_set_line_width(cr, outlineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, arrowMiterLimit);
    cairo_stroke(cr);
}

// The desktop's interface font (GTK's setting), semibold, at `size` points.
PangoFontDescription* interfaceFont(double size) {
    std::string name = fallbackFont;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        char* font = nullptr;
        g_object_get(settings, "gtk-font-name", &font, nullptr);
        GCharHolder held(font);
        if (font && *font) name = font;
    }
    PangoFontDescription* description = pango_font_description_from_string(name.c_str());
    pango_font_description_set_weight(description, PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    return description;
}

double textWidth(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical.width / double(PANGO_SCALE);
}

void setFont(PangoLayout* layout, double size) {
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(interfaceFont(size),
                                                                                       pango_font_description_free);
    pango_layout_set_font_description(layout, font.get());
}

// Sets `caption` into `layout` as the badge shows it and gives where it goes. Both the overlay
// and the captured bitmaps come here, so they shrink and cut alike.
PointerBadge::Caption setCaption(PangoLayout* layout, const std::string& caption) {
    // Metrics that do not snap to the device's pixels, so that a 2x bitmap sets the line as the
    // window does.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);

    pango_layout_set_text(layout, caption.c_str(), static_cast<int>(caption.size()));
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    PointerBadge::Caption set;
    set.fontSize = PointerBadge::fontSize;
    setFont(layout, set.fontSize);
    double natural = textWidth(layout);
    if (natural > textLimit) {
        set.fontSize = std::max(PointerBadge::fontSize * PointerBadge::smallestFontScale,
                                PointerBadge::fontSize * textLimit / natural);
        setFont(layout, set.fontSize);
        if (textWidth(layout) > textLimit) {
            pango_layout_set_width(layout, static_cast<int>(textLimit * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            set.cut = true;
        }
    }
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    set.x = PointerBadge::captionX;
    set.y = PointerBadge::captionY;
    set.width = std::min(logical.width / double(PANGO_SCALE), textLimit) + 2 * PointerBadge::paddingX;
    set.height = logical.height / double(PANGO_SCALE) + 2 * PointerBadge::paddingY;
    return set;
}

// Everything the badge covers, in one colour: what casts the shadow.
void silhouette(cairo_t* cr, const PointerBadge::Caption& caption) {
    arrowPath(cr);
    cairo_fill_preserve(cr);
    strokeArrowOutline(cr);
    capsulePath(cr, caption);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, captionOutlineWidth);
    cairo_stroke(cr);
}

// Cairo has no blur: the shadow is the silhouette laid down a few times around its offset, each
// faint, which softens its edge over about the blur radius and sums to its opacity in the middle.
void shadow(cairo_t* cr, const PointerBadge::Caption& caption) {
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    silhouette(cr, caption);
    cairo_pattern_t* shape = cairo_pop_group(cr);
    constexpr double spread = shadowRadius / 2;
    constexpr int layers = 9;
    double each = 1 - std::pow(1 - shadowOpacity, 1.0 / layers);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            // The group keeps the user space it was drawn in; moving that space moves it.
            cairo_save(cr);
            cairo_translate(cr, dx * spread, shadowOffsetY + dy * spread);
            cairo_set_source(cr, shape);
            cairo_paint_with_alpha(cr, each);
            cairo_restore(cr);
        }
    }
    cairo_pattern_destroy(shape);
}

}  // namespace

PointerBadge::Caption PointerBadge::layout(const std::string& caption) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    auto text = adopt(pango_cairo_create_layout(cr));
    Caption set = setCaption(text.get(), caption);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return set;
}

void PointerBadge::draw(cairo_t* cr, const AgentPoint& point) {
    cairo_save(cr);
    auto text = adopt(pango_cairo_create_layout(cr));
    Caption caption = setCaption(text.get(), point.caption());

    shadow(cr, caption);

    arrowPath(cr);
    setBlue(cr);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    strokeArrowOutline(cr);

    capsulePath(cr, caption);
    setBlue(cr);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, captionOutlineOpacity);
    cairo_set_line_width(cr, captionOutlineWidth);
    cairo_stroke(cr);

    cairo_move_to(cr, caption.x + paddingX, caption.y + paddingY);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, text.get());
    cairo_restore(cr);
}

double PointerBadge::frameWidth(const Caption& caption) {
    return std::max(width, std::ceil(caption.x + caption.width + captionOutlineWidth + shadowRadius));
}

Cairo::RefPtr<Cairo::ImageSurface> PointerBadge::image(const AgentPoint& point, double scale) {
    int w = static_cast<int>(std::ceil(frameWidth(layout(point.caption())) * scale));
    int h = static_cast<int>(std::ceil(height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return {};
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr, point);
    bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (!drawn) {
        cairo_surface_destroy(surface);
        return {};
    }
    // The wrapper takes over the reference the surface was created with.
    return Cairo::make_refptr_for_instance<Cairo::ImageSurface>(new Cairo::ImageSurface(surface, true));
}

}  // namespace brenlo
