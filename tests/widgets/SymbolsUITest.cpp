#include <gtest/gtest.h>

#include "Brenlo/widgets/Symbols.h"
#include "tests/support/GtkTest.h"

using namespace brenlo;
using namespace brenlo::testing;

class Symbols : public GtkTest {};

// A misspelt icon name draws as a broken image only at run time; the theme the setup installs
// must have every icon the table names.
TEST_F(Symbols, EveryIconOfTheTableIsInTheInstalledTheme) {
    auto* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    ASSERT_FALSE(symbols::all().empty());
    for (const auto& [symbol, icon] : symbols::all()) {
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon)) << symbol << " -> " << icon;
        EXPECT_STREQ(symbols::iconName(symbol), icon);
    }
    EXPECT_FALSE(symbols::known("no.such.symbol"));
}
