#pragma once

// Keyboard shortcuts as the user reads them in tooltips. The text comes from the accelerators the
// running application binds to an action, so a tooltip always names the real key, in the
// desktop's own notation ("Alt+Left", "Shift+Ctrl+P").

#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace brenlo::shortcuts {

// The label of the first accelerator bound to `action` (a detailed name such as "app.back") in
// the default application, by the application or on its windows (bindInWindows); empty when
// there is no application or no binding.
std::string label(const std::string& action);

// `text`, then two blanks and the shortcut's label; only `text` when the action has none.
std::string help(const std::string& text, const std::string& action);

// Binds `accels` to `action` on every window of `app`, those it has and those it gets, where a
// key reaches the window only after the focused widget had it. Application accelerators run
// before any widget, so a command whose key text fields use too (Shift+Ctrl+A selects nothing
// there) is bound this way: the field keeps its own meaning and everywhere else the command runs.
void bindInWindows(GtkApplication* app, const std::string& action, const std::vector<std::string>& accels);

}  // namespace brenlo::shortcuts
