/*
 * Holds the fixed table that ties a tool name to its preconditions and to the function doing its
 * work. A call's name goes through `find` to a row; the row's values say what must be settled
 * beforehand, and its function pointer then receives the dispatcher call. The rows carry no state
 * of their own, so one table serves every session and agent.
 */
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/ToolHandler.h"

#include "Brenlo/agents/CaptureTools.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/agents/RecordTools.h"
#include "Brenlo/agents/TabTools.h"
#include "Brenlo/agents/TeamTools.h"
#include "Brenlo/core/BrowserSession.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using Needs = ToolHandler::Needs;
using Blocked = ToolHandler::BlockedWhileRecording;
using Busy = ToolHandler::Busy;

}  // namespace

// The static local is built on the first call and lives until the process ends, which keeps row
// pointers valid. Columns are matched to fields by position, so a reordered field needs every row
// reordered. Seven rows share `PageTools::act`, which gets only the call and must tell the tools
// apart from that. "browser_record_stop" names no tab, so `onRecordedTab` would never refuse it to
// another agent; `always` does. "browser_record_status" keeps the narrower value, leaving other
// agents free to ask.
const std::vector<ToolHandler>& ToolHandler::all() {
    // clang-format off
    static const std::vector<ToolHandler> table = {
        // name                   needs              blocked while recording  busy             run
        {"browser_inbox",         Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, TeamTools::inbox},
        {"browser_reply",         Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, TeamTools::reply},
        {"browser_team",          Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, TeamTools::team},
        {"browser_note",          Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, TeamTools::note},
        // Claims and handoffs touch neither the busy flag nor the page.
        {"browser_claim",         Needs::tab,        Blocked::onRecordedTab,  Busy::untouched, TeamTools::claim},
        {"browser_release",       Needs::tab,        Blocked::onRecordedTab,  Busy::untouched, TeamTools::release},
        {"browser_handoff",       Needs::tab,        Blocked::onRecordedTab,  Busy::untouched, TeamTools::handoff},
        {"browser_tabs",          Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, TabTools::tabs},
        {"browser_open",          Needs::newTab,     Blocked::always,         Busy::held,      TabTools::navigated},
        {"browser_navigate",      Needs::tab,        Blocked::onRecordedTab,  Busy::held,      TabTools::navigate},
        {"browser_snapshot",      Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::snapshot},
        {"browser_move",          Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_click",         Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_fill",          Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_select",        Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_submit",        Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_scroll",        Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        {"browser_wait_for",      Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      PageTools::act},
        // Screenshots wait for the page in their own way.
        {"browser_screenshot",    Needs::page,       Blocked::onRecordedTab,  Busy::held,      CaptureTools::screenshot},
        {"browser_capture",       Needs::temporaryTab, Blocked::onRecordedTab, Busy::held,    CaptureTools::capture},
        {"browser_record_start",  Needs::loadedPage, Blocked::onRecordedTab,  Busy::held,      RecordTools::start},
        {"browser_record_status", Needs::nothing,    Blocked::onRecordedTab,  Busy::untouched, RecordTools::status},
        {"browser_record_stop",   Needs::nothing,    Blocked::always,         Busy::untouched, RecordTools::stop},
        {"browser_back",          Needs::tab,        Blocked::onRecordedTab,  Busy::held,      TabTools::back},
        {"browser_forward",       Needs::tab,        Blocked::onRecordedTab,  Busy::held,      TabTools::forward},
        {"browser_reload",        Needs::tab,        Blocked::onRecordedTab,  Busy::held,      TabTools::reload},
        {"browser_focus",         Needs::tab,        Blocked::always,         Busy::held,      TabTools::focus},
        {"browser_close",         Needs::tab,        Blocked::onRecordedTab,  Busy::held,      TabTools::close},
    };
    // clang-format on
    return table;
}

// Scans the rows in order and compares whole names, case included: "browser_open" gives its row,
// while "Browser_Open" or "open" gives nullptr. Were a name entered twice, the first row would win
// and the second could never be reached.
const ToolHandler* ToolHandler::find(std::string_view name) {
    // Bound by reference because the address is returned; a copy would die with the loop and leave
    // the caller a dangling pointer.
    for (const auto& handler : all())
        if (handler.name == name) return &handler;
    // An unknown or empty name ends here, so callers must test the result before reading the row
    // or calling its `run`.
    return nullptr;
}

}  // namespace brenlo
