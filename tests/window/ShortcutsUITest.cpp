/*
 * Checks that tooltip text is put together from the accelerators registered on the application at
 * the moment of the call, so the same test looks up labels before an application exists, after
 * keys are bound and after a binding changes.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/window/Shortcuts.h"
#include "tests/support/GtkTest.h"

using namespace brenlo;
using namespace brenlo::testing;

class Shortcuts : public GtkTest {};

// Tooltips name the key the application really binds, in the desktop's notation, after two blanks.
TEST_F(Shortcuts, HelpNamesTheBoundKeyAfterTwoBlanks) {
    EXPECT_EQ(shortcuts::help("Back", "app.back"), "Back") << "no application yet";

    auto app = Gtk::Application::create("app.brenlo.ShortcutsTest", Gio::Application::Flags::NON_UNIQUE);
    // With two accelerators set, the tooltip shows the first: "Alt+Left", without the bracket key.
    app->set_accels_for_action("app.back", {"<Alt>Left", "<Control>bracketleft"});
    app->set_accels_for_action("app.lockwyn", {"<Shift><Control>p"});
    app->set_accels_for_action("app.reload", {"<Control>r"});

    struct Case {
        const char* text;
        const char* action;
        const char* expected;
    };
    // "app.passkeys" has no accelerator, so its text must come back bare, without trailing blanks.
    for (Case c : {Case{"Back", "app.back", "Back  Alt+Left"}, Case{"Lockwyn", "app.lockwyn", "Lockwyn  Shift+Ctrl+P"},
                   Case{"Stop or Reload", "app.reload", "Stop or Reload  Ctrl+R"},
                   Case{"Passkeys", "app.passkeys", "Passkeys"}}) {
        EXPECT_EQ(shortcuts::help(c.text, c.action), c.expected) << c.action;
    }

    // A changed binding shows at once.
    app->set_accels_for_action("app.reload", {"F5"});
    EXPECT_EQ(shortcuts::label("app.reload"), "F5");
}
