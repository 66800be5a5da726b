// The one notion of which window is in front: sheets count as their windows, the key window
// stays main while the focus is outside the application, and coming back is one activation.

#include <memory>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/core/Focus.h"
#include "Brenlo/window/SheetWindow.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::runUntil;
using brenlo::testing::settle;

namespace {

class FocusTest : public brenlo::testing::BrowserWindowsTest {};

TEST_F(FocusTest, ASheetCountsAsItsWindowAndOtherWindowsOfTheApplicationAreNoNewActivation) {
    // The session's, which follows the application's windows as the browser's does.
    Focus& focus = session.focus;
    int activations = 0;
    focus.becameActive.connect([&] { ++activations; });

    BrowserWindow* first = openWindow();
    GtkWindow* firstWindow = GTK_WINDOW(first->gobj());
    ASSERT_TRUE(runUntil([&] { return activations == 1; }));
    EXPECT_TRUE(focus.applicationActive());
    EXPECT_TRUE(focus.key(firstWindow));

    // The browser model hears no resignation while its sheet has the focus: it stays the window
    // the commands act on.
    int resigned = 0;
    auto watch = first->browser()->resigned.connect([&] { ++resigned; });
    auto sheet = std::make_unique<SheetWindow>(*first, std::make_unique<Gtk::Label>("Sheet"), [] {});
    sheet->present();
    ASSERT_TRUE(runUntil([&] { return sheet->is_active(); }));
    settle();
    EXPECT_FALSE(first->is_active()) << "GTK's own flag went to the sheet";
    EXPECT_TRUE(focus.applicationActive());
    EXPECT_TRUE(focus.key(firstWindow));
    EXPECT_TRUE(focus.main(firstWindow));
    EXPECT_FALSE(focus.key(GTK_WINDOW(sheet->gobj()))) << "the sheet stands for its window";
    EXPECT_EQ(resigned, 0);
    EXPECT_EQ(session.commandWindow.get(), first->browser().get());
    sheet.reset();
    makeKey(*first);

    // Another window of the application takes the key, and the main standing with it.
    Gtk::Window* second = openPlainWindow();
    settle();
    EXPECT_FALSE(focus.key(firstWindow));
    EXPECT_FALSE(focus.main(firstWindow));
    EXPECT_TRUE(focus.key(GTK_WINDOW(second->gobj())));
    EXPECT_EQ(resigned, 1);
    makeKey(*first);
    settle();
    EXPECT_EQ(activations, 1);
    second->close();

    // A window that is not the application's takes the focus: the last key window stays main,
    // and coming back is a new activation.
    Gtk::Window outside;
    outside.set_default_size(200, 100);
    outside.present();
    ASSERT_TRUE(runUntil([&] { return outside.is_active(); }));
    ASSERT_TRUE(runUntil([&] { return !focus.applicationActive(); }));
    settle();
    EXPECT_FALSE(focus.key(firstWindow));
    EXPECT_TRUE(focus.main(firstWindow));
    EXPECT_FALSE(focus.main(GTK_WINDOW(outside.gobj())));
    makeKey(*first);
    ASSERT_TRUE(runUntil([&] { return activations == 2; }));
    outside.hide();
    watch.disconnect();
}

}  // namespace
