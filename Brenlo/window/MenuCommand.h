#pragma once

// One item of the menu bar: the application action it runs, its title and its shortcuts.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlo {

struct MenuCommand {
    // The application action, without its "app." prefix.
    const char* action;
    const char* title;
    // GTK accelerators; tooltips and the menu name the first one.
    std::vector<const char*> accels;
    std::function<void()> run;
    // The shortcuts are bound on each window, where a focused text field that uses the same key
    // keeps it (see shortcuts::bindInWindows), rather than as application accelerators.
    bool windowKeys = false;
};

// The items of one menu, a divider between each two groups.
using MenuGroups = std::vector<std::vector<MenuCommand>>;

// A menu item's label for `text` that comes from a page or a site (a title, a site id): GTK
// reads an underscore in a menu label as the mark of its access key, so each is doubled to show
// as written.
inline std::string literalMenuLabel(std::string_view text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

}  // namespace brenlo
