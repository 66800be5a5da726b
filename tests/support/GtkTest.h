#pragma once

// A fixture for tests that need GTK and WebKit: it initialises them once per process (under
// Xvfb and a D-Bus session) and offers a window to lay views out in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <webkit/webkit.h>

#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"

namespace brenlo::testing {

// Initialises GTK, gtkmm and libadwaita once; safe to call repeatedly.
void initGtk();

// The first widget inside `root` (or `root` itself) with the widget name `name`.
GtkWidget* findNamed(GtkWidget* root, const std::string& name);
// The texts of every label inside `root`, in tree order.
std::vector<std::string> labelsIn(GtkWidget* root);

class GtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initGtk(); }

    // Loads `url` into `view` and waits for the load to finish; false on a time-out or failure.
    static bool loadAndWait(WebKitWebView* view, const std::string& url, unsigned timeoutMs = 15000);
    // Runs `script` in the page and returns its value as a string (JSON for objects).
    static std::string evaluate(WebKitWebView* view, const std::string& script, unsigned timeoutMs = 10000);
    // The plain text the clipboard offers now ("error: ..." when it offers none in time).
    static std::string clipboardText(unsigned timeoutMs = 5000);
    // Saves a PNG of `widget` as it is drawn now into the test artefacts folder; returns the path.
    static std::string saveScreenshot(Gtk::Widget& widget, const std::string& name);
    // The same for `window` with its open popovers (surfaces of their own, drawn apart from the
    // window) laid over it where the desktop shows them.
    static std::string saveScreenshot(Gtk::Window& window, const std::vector<GtkWidget*>& popovers,
                                      const std::string& name);

    // What `widget` draws now, pixel by pixel.
    struct Picture {
        int width = 0;
        int height = 0;
        // Row by row, each 0xAARRGGBB (alpha premultiplied).
        std::vector<std::uint32_t> pixels;
        std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
        // The pixel without its alpha, 0xRRGGBB.
        std::uint32_t rgb(int x, int y) const { return at(x, y) & 0xFFFFFF; }
    };
    // Drawn by the window's own renderer, or by `renderer` when given (a realized one).
    static Picture render(Gtk::Widget& widget, GskRenderer* renderer = nullptr);
};

}  // namespace brenlo::testing
