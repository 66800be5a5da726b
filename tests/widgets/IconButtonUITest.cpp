/*
 * Tests a symbol button in two ways: as an object, by reading back what its constructor and
 * setters left on the widget, and as drawn, by comparing pixels of two equal buttons of which one
 * is marked as hovered. The first test never shows its buttons, so it emits the clicked signal
 * itself and looks at requested sizes. The second needs a presented window, because the pixels are
 * rendered with that window's renderer.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/widgets/IconButton.h"
#include "Brenlo/window/Stylesheet.h"
#include "Brenlo/widgets/Symbols.h"
#include "tests/support/GtkTest.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class IconButtonTest : public GtkTest {
protected:
    // The stylesheet is installed on the default display, so the base class's set-up runs first.
    static void SetUpTestSuite() {
        GtkTest::SetUpTestSuite();
        stylesheet::install(gdk_display_get_default());
    }

    // One pixel of `widget` as drawn now, as 0xAARRGGBB.
    static std::vector<guint32> pixels(Gtk::Widget& widget, int& width) {
        auto paintable = Gtk::WidgetPaintable::create(widget);
        width = widget.get_width();
        int height = widget.get_height();
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, width, height);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        // Zero-filled, so a widget that draws nothing comes back as fully transparent pixels.
        std::vector<guint32> out(static_cast<size_t>(width * height));
        if (!node) return out;
        // The renderer belongs to the window around the widget: call this only once the widget is
        // in a realized one.
        auto* renderer = gtk_native_get_renderer(widget.get_native()->gobj());
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
        // The stride is in bytes, four for each pixel: a 29-pixel row takes 116.
        gdk_texture_download(texture, reinterpret_cast<guchar*>(out.data()), static_cast<gsize>(width) * 4);
        g_object_unref(texture);
        gsk_render_node_unref(node);
        return out;
    }
};

TEST_F(IconButtonTest, ShowsItsSymbolInAClickableSquare) {
    struct Case {
        const char* symbol;
        double size, side;
    };
    for (Case c : {Case{"chevron.left", 15, 29}, Case{"star.fill", 13, 24}, Case{"person.badge.key", 14, 24}}) {
        int clicks = 0;
        IconButton button(c.symbol, "Help text", c.size, c.side, [&] { ++clicks; });
        auto* image = dynamic_cast<Gtk::Image*>(button.get_child());
        ASSERT_TRUE(image) << c.symbol;
        EXPECT_EQ(image->get_icon_name(), symbols::iconName(c.symbol)) << c.symbol;
        EXPECT_EQ(image->get_pixel_size(), static_cast<int>(c.size)) << c.symbol;
        int w = 0, h = 0;
        // A size request can be read without an allocation, which this unshown button does not
        // have.
        button.get_size_request(w, h);
        EXPECT_EQ(w, static_cast<int>(c.side));
        EXPECT_EQ(h, static_cast<int>(c.side));
        EXPECT_EQ(button.get_tooltip_text(), "Help text");
        EXPECT_TRUE(button.has_css_class("flat")) << "borderless";
        g_signal_emit_by_name(button.gobj(), "clicked");
        EXPECT_EQ(clicks, 1);
    }

    IconButton button("star", "Toggle Bookmark", 13, 24, nullptr);
    g_signal_emit_by_name(button.gobj(), "clicked");  // no action: nothing happens
    button.setSymbol("star.fill");
    EXPECT_EQ(dynamic_cast<Gtk::Image*>(button.get_child())->get_icon_name(), symbols::iconName("star.fill"));
    button.setHelp("Other");
    EXPECT_EQ(button.get_tooltip_text(), "Other");
}

// The highlight is a rounded square behind the symbol while the pointer hovers, clear otherwise.
TEST_F(IconButtonTest, HoverDrawsARoundedHighlight) {
    Gtk::Window window;
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 0);
    IconButton plain("chevron.left", "Back", 15, 29, nullptr);
    IconButton hovered("chevron.left", "Back", 15, 29, nullptr);
    row.append(plain);
    row.append(hovered);
    window.set_child(row);
    window.present();
    ASSERT_TRUE(runUntil([&] { return hovered.get_width() > 0 && hovered.get_mapped(); }));
    EXPECT_FALSE(hovered.hover());
    // Sets the flag a hovering pointer would set; false leaves the other state flags as they are.
    hovered.set_state_flags(Gtk::StateFlags::PRELIGHT, false);
    EXPECT_TRUE(hovered.hover());
    brenlo::testing::settle();

    int width = 0;
    auto clear = pixels(plain, width);
    int hoverWidth = 0;
    auto lit = pixels(hovered, hoverWidth);
    ASSERT_EQ(width, 29);
    ASSERT_EQ(hoverWidth, 29);
    // Rows follow one another, so (3, 14) is element 14 * 29 + 3 = 409. Both images are indexed
    // with the same width, hence the two width checks above.
    auto at = [&](const std::vector<guint32>& p, int x, int y) { return p[static_cast<size_t>(y * width + x)]; };
    // Beside the symbol, inside the square: lit only while hovered.
    EXPECT_NE(at(clear, 3, 14), at(lit, 3, 14));
    // Column 14 is the middle of 29, and row 2 lies above a centred 15-pixel symbol, which begins
    // at row 7.
    EXPECT_NE(at(clear, 14, 2), at(lit, 14, 2));
    // The very corner lies outside the 7-pixel radius: clear in both.
    EXPECT_EQ(at(clear, 0, 0), at(lit, 0, 0));
    window.close();
}

}  // namespace
