#pragma once

// Keyboard shortcuts as the user reads them in tooltips. The text comes from the accelerators the
// running application binds to an action, so a tooltip always names the real key, in the
// desktop's own notation ("Alt+Left", "Shift+Ctrl+P").

#include <string>

namespace brenlo::shortcuts {

// The label of the first accelerator bound to `action` (a detailed name such as "app.back") in
// the default application; empty when there is no application or no binding.
std::string label(const std::string& action);

// `text`, then two blanks and the shortcut's label; only `text` when the action has none.
std::string help(const std::string& text, const std::string& action);

}  // namespace brenlo::shortcuts
