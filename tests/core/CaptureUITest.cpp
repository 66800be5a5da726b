// Viewport frames are taken of real web views laid out in a window: the page's own pixels come
// back, at most as wide as asked, and a view nobody can see is refused before WebKit renders it.

#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/Capture.h"
#include "agentwire/BrenloError.h"
#include "tests/core/TabFixture.h"
#include "tests/support/Pixels.h"

namespace brenlo {
namespace {

using testing::nearColour;
using testing::rgbAt;
using testing::runTask;

// A page split into a red left half and a blue right half, so scaling keeps both in place.
constexpr const char* halves =
    "<!DOCTYPE html><html><head><title>Halves</title><style>html,body{margin:0;height:100%;overflow:hidden}"
    "div{position:fixed;top:0;bottom:0;width:50%}</style></head><body>"
    "<div style='left:0;background:#ff0000'></div><div style='right:0;background:#0000ff'></div></body></html>";

class CaptureFrame : public testing::TabTest {
protected:
    std::shared_ptr<Tab> tab;

    void SetUp() override {
        server.page("/halves", halves);
        auto browser = window();
        tab = browser->current().get();
        ASSERT_TRUE(open(*tab, server.url("/halves")));
    }

    WebKitWebView* web() const { return tab->web.get().get(); }

    std::string refusal(double width) {
        try {
            runTask(Capture::frame(web(), width), 15000);
        } catch (const BrenloError& e) {
            return e.message;
        }
        return "no error";
    }
};

TEST_F(CaptureFrame, GivesThePagesPixelsNoWiderThanAsked) {
    host(*tab);
    ASSERT_TRUE(testing::runUntil([&] { return Capture::shown(web()); }, 5000));
    const int width = gtk_widget_get_width(GTK_WIDGET(web()));
    const int height = gtk_widget_get_height(GTK_WIDGET(web()));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(web()));

    struct Case {
        double asked;
        int expected;
    };
    for (const Case& c : {Case{1600, width * scale}, Case{450, 450}, Case{0.5, 1}}) {
        SCOPED_TRACE(c.asked);
        auto image = runTask(Capture::frame(web(), c.asked), 15000);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_width(), c.expected);
        EXPECT_NEAR(image->get_height(), double(height) * c.expected / width, 1.0) << "the aspect ratio stays";
        if (image->get_width() < 8) continue;
        const int y = image->get_height() / 2;
        EXPECT_TRUE(nearColour(rgbAt(image, image->get_width() / 4, y), 0xFF0000, 8));
        EXPECT_TRUE(nearColour(rgbAt(image, image->get_width() * 3 / 4, y), 0x0000FF, 8));
    }
}

TEST_F(CaptureFrame, RefusesAViewInNoWindowOrWithoutSize) {
    EXPECT_EQ(refusal(800), Capture::hiddenMessage) << "never placed in a window";
    EXPECT_EQ(refusal(800), Capture::hiddenMessage);

    GtkWindow* window = host(*tab);
    ASSERT_TRUE(testing::runUntil([&] { return Capture::shown(web()); }, 5000));
    gtk_widget_set_visible(GTK_WIDGET(web()), false);
    ASSERT_TRUE(testing::runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(web())) == 0; }, 5000));
    EXPECT_EQ(refusal(800), Capture::hiddenMessage) << "in a window, but laid out to nothing";
    gtk_widget_set_visible(GTK_WIDGET(web()), true);
    gtk_window_set_child(window, nullptr);
    EXPECT_EQ(refusal(800), Capture::hiddenMessage) << "taken out of its window";
}

}  // namespace
}  // namespace brenlo
