#include <memory>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/window/AppActivity.h"
#include "Brenlo/window/SheetWindow.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

class AppActivityTest : public brenlo::testing::BrowserWindowsTest {};

TEST_F(AppActivityTest, SheetsAndOtherWindowsOfTheApplicationAreNoNewActivation) {
    AppActivity activity(application()->gobj());
    int activations = 0;
    activity.signalBecameActive().connect([&] { ++activations; });

    BrowserWindow* first = openWindow();
    ASSERT_TRUE(runUntil([&] { return activations == 1; }));
    EXPECT_TRUE(activity.active());

    // Focus moves to a sheet of the window and back.
    auto sheet = std::make_unique<SheetWindow>(*first, std::make_unique<Gtk::Label>("Sheet"), [] {});
    sheet->present();
    ASSERT_TRUE(runUntil([&] { return sheet->is_active(); }));
    settle();
    EXPECT_TRUE(activity.active());
    sheet.reset();
    makeKey(*first);

    // And to another window of the application and back.
    Gtk::Window* second = openPlainWindow();
    makeKey(*first);
    settle();
    EXPECT_EQ(activations, 1);
    second->close();

    // A window that is not the application's takes the focus: coming back is a new activation.
    Gtk::Window outside;
    outside.set_default_size(200, 100);
    outside.present();
    ASSERT_TRUE(runUntil([&] { return outside.is_active(); }));
    ASSERT_TRUE(runUntil([&] { return !activity.active(); }));
    makeKey(*first);
    ASSERT_TRUE(runUntil([&] { return activations == 2; }));
    outside.hide();
}

}  // namespace
