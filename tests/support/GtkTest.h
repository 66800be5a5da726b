#pragma once

// A fixture for tests that need GTK and WebKit: it initialises them once per process (under
// Xvfb and a D-Bus session) and offers a window to lay views out in.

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
};

}  // namespace brenlo::testing
