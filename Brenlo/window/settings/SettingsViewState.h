#pragma once

// What the Settings window shows for as long as its content exists and keeps nowhere else:
// which sheet is presented and whether the MCP configuration was copied. It starts false each
// time the window is made.

#include "Brenlo/platform/Observable.h"

namespace brenlo {

struct SettingsViewState {
    // The update sheet is presented.
    Observable<bool> showUpdates{false};
    // The website-data sheet is presented.
    Observable<bool> showData{false};
    // The MCP configuration was copied.
    Observable<bool> copied{false};
};

}  // namespace brenlo
