#pragma once

// The dispatcher's table of tools: one row per tool of the tool table, saying what a call needs
// before its own work runs (a tab, a page, a loaded page), whether another agent's recording
// refuses it whatever tab it names, whether it holds its tab's busy flag, and the function that
// does its work. The dispatcher checks the needs, in its fixed order, before the run starts; a
// run never checks them again. Every tool of the tool table has exactly one row.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Dispatcher;

struct ToolHandler {
    enum class Needs {
        nothing,       // no tab
        newTab,        // an agent tab the call opens from its arguments; from then on as `tab`
        temporaryTab,  // as `newTab` in the active window, refused while a recording runs; closed
                       // when the call ends, and the tab that was current before comes back
        tab,           // the agent tab the call names: not busy, not claimed by another agent
        page,          // that tab showing a page
        loadedPage,    // that page loaded (or still loading when the wait ran out), without failure
    };
    // Another agent's recording refuses every call that names the recorded tab; these also
    // whatever they name.
    enum class BlockedWhileRecording { onRecordedTab, always };
    enum class Busy { untouched, held };

    // Does the tool's work once its needs are met; gives the reply object or throws BrenloError
    // (at once or from the task).
    using Run = Task<nlohmann::json> (*)(Dispatcher& call);

    std::string_view name;
    Needs needs;
    BlockedWhileRecording blocked;
    Busy busy;
    Run run;

    // One row per tool, in the tool table's order. Built once, never changed.
    static const std::vector<ToolHandler>& all();
    // The row of that exact tool name, or nullptr.
    static const ToolHandler* find(std::string_view name);
};

}  // namespace brenlo
