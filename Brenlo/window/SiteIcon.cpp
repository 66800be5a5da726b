/*
 * Paints up to three layers onto one square of fixed side, centred in whatever space the widget is
 * given: the backing, the image, then the agent mark. The setters only store state and queue a
 * redraw, and snapshot_vfunc works everything out again from that state. The backing and the mark
 * reach past the square without being part of the requested size, so they take no room in the
 * layout.
 */
#include "Brenlo/window/SiteIcon.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

constexpr float backingRadius = 4;
constexpr float backingReach = 1;
constexpr float markSide = 13;
constexpr float markSymbol = 8;
// The mark's lower trailing corner sits this far beyond the icon's.
constexpr float markOffsetX = 4;
constexpr float markOffsetY = 3;
constexpr GdkRGBA white = {1, 1, 1, 1};
constexpr GdkRGBA markBlue = {0x35 / 255.0f, 0x84 / 255.0f, 0xE4 / 255.0f, 1};

}  // namespace

SiteIcon::SiteIcon(int side) : side_(side) {
    set_size_request(side, side);
    // Pointer events pass through to the widget behind, so the icon takes no clicks or hovers from
    // it.
    set_can_target(false);
    set_overflow(Gtk::Overflow::VISIBLE);
}

// A null image is allowed: the backing and the mark are still drawn without it.
void SiteIcon::setImage(GObjectPtr<GdkTexture> image) {
    image_ = std::move(image);
    queue_draw();
}

void SiteIcon::setBacking(bool backing) {
    if (backing == backing_) return;
    backing_ = backing;
    queue_draw();
}

void SiteIcon::setAgentMark(bool mark) {
    if (mark == agentMark_) return;
    agentMark_ = mark;
    queue_draw();
}

void SiteIcon::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    auto side = static_cast<float>(side_);
    float x = (static_cast<float>(get_width()) - side) / 2, y = (static_cast<float>(get_height()) - side) / 2;
    if (backing_) {
        GskRoundedRect backing;
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(x - backingReach, y - backingReach, side + 2 * backingReach, side + 2 * backingReach);
        gsk_rounded_rect_init_from_rect(&backing, &bounds, backingRadius);
        gtk_snapshot_push_rounded_clip(s, &backing);
        gtk_snapshot_append_color(s, &white, &bounds);
        gtk_snapshot_pop(s);
    }
    if (image_) {
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(x, y, side, side);
        gtk_snapshot_append_texture(s, image_.get(), &bounds);
    }
    if (!agentMark_) return;
    // For a side of 16 the disc starts at x + 7, y + 6 and ends at x + 20, y + 19, which is 4 and
    // 3 beyond the icon.
    float mx = x + side - markSide + markOffsetX, my = y + side - markSide + markOffsetY;
    GskRoundedRect disc;
    graphene_rect_t discBounds = GRAPHENE_RECT_INIT(mx, my, markSide, markSide);
    // A radius of half the side turns the square clip into a circle.
    gsk_rounded_rect_init_from_rect(&disc, &discBounds, markSide / 2);
    gtk_snapshot_push_rounded_clip(s, &disc);
    gtk_snapshot_append_color(s, &markBlue, &discBounds);
    gtk_snapshot_pop(s);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(get_display()->gobj());
    auto paintable = adopt(gtk_icon_theme_lookup_icon(theme, symbols::iconName(agentMarkSymbol), nullptr,
                                                      static_cast<int>(markSymbol), get_scale_factor(),
                                                      GTK_TEXT_DIR_NONE, GTK_ICON_LOOKUP_FORCE_SYMBOLIC));
    if (!paintable) return;
    // Centres the 8-point symbol in the 13-point disc, 2.5 in from each edge.
    graphene_point_t at = GRAPHENE_POINT_INIT(mx + (markSide - markSymbol) / 2, my + (markSide - markSymbol) / 2);
    gtk_snapshot_save(s);
    gtk_snapshot_translate(s, &at);
    gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(paintable.get()), GDK_SNAPSHOT(s), markSymbol,
                                             markSymbol, &white, 1);
    gtk_snapshot_restore(s);
}

}  // namespace brenlo
