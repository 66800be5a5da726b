#include "Brenlo/platform/Clipboard.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>

namespace brenlo {

void copyText(const std::string& text) {
    auto display = Gdk::Display::get_default();
    if (!display) return;
    // Setting new content drops whatever the clipboard offered before, in every format.
    display->get_clipboard()->set_text(text);
}

}  // namespace brenlo
