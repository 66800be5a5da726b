#pragma once

// One item of the menu bar: the application action it runs, its title and its shortcuts.

#include <functional>
#include <vector>

namespace brenlo {

struct MenuCommand {
    // The application action, without its "app." prefix.
    const char* action;
    const char* title;
    // GTK accelerators; tooltips and the menu name the first one.
    std::vector<const char*> accels;
    std::function<void()> run;
};

// The items of one menu, a divider between each two groups.
using MenuGroups = std::vector<std::vector<MenuCommand>>;

}  // namespace brenlo
