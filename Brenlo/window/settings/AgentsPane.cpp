/*
 * Builds the agent settings rows once and keeps them current through a single refresh, follow().
 * Handlers write to the session, the agent storage or the shared view state, and changes there
 * come back through observers that rows_ keeps. follow() reads those sources afresh on each run,
 * so it doesn't matter which observer called it.
 */
#include "Brenlo/window/settings/AgentsPane.h"

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/MCPConfiguration.h"
#include "Brenlo/core/Tab.h"

namespace brenlo {

AgentsPane::AgentsPane(BrowserSession& session, SettingsViewState& state) : session_(session), state_(state) {
    GtkWidget* accessGroup = rows_.group(nullptr);
    // A refused start leaves access off; the switch then shows it off again.
    access = &rows_.toggle(
        accessGroup, accessTitle, [this] { return session_.enabled.get(); },
        [this](bool on) {
            if (session_.agents) session_.agents->setAccess(on);
        },
        session_.enabled.signalChanged());
    rows_.footer(accessGroup, accessFooter);

    GtkWidget* cacheGroup = rows_.group(nullptr);
    // Without agents this group stays empty and both cache pointers stay null. They are set
    // together, so follow() tests only cache before using either.
    if (session_.agents) {
        AgentStorage& storage = session_.agents->storage;
        cache = &rows_.toggle(
            cacheGroup, cacheTitle, [&storage] { return storage.useCache().get(); },
            [&storage](bool on) { storage.setUseCache(on); }, storage.useCache().signalChanged());
        cacheNote = &rows_.footer(cacheGroup, cacheFooter(storage.useCache().get()));
        // The footer text depends on the choice and the switch's sensitivity on the active state,
        // so both are observed.
        rows_.keep(storage.useCache().observe([this] { follow(); }));
        rows_.keep(storage.active.observe([this] { follow(); }));
    }

    GtkWidget* options = rows_.group(nullptr);
    cursor = &rows_.option(options, cursorTitle, session_.preferences, &Options::agentCursor, [this](bool on) {
        // Turned on, pointers come back with the next agent action.
        if (!on) hidePointers(session_);
    });
    sidebar = &rows_.option(options, sidebarTitle, session_.preferences, &Options::sidebar);
    copy = &rows_.button(options, copyTitle, [this] { copyConfiguration(); });

    rows_.keep(session_.windows.observe([this] { follow(); }));
    rows_.keep(state_.copied.observe([this] { follow(); }));
    // follow() uses access and copy without a null test, so it must come after the rows are built.
    follow();
}

const char* AgentsPane::cacheFooter(bool useCache) { return useCache ? cacheOnFooter : cacheOffFooter; }

void AgentsPane::hidePointers(BrowserSession& session) {
    for (const auto& tab : session.agentTabs()) AgentPointer::hide(*tab);
}

void AgentsPane::copyConfiguration() {
    copyMCPConfiguration();
    // The button isn't touched here: the observer of copied runs follow(), which changes the
    // label.
    state_.copied = true;
}

void AgentsPane::follow() {
    // The switch needs agents and at least one open window; with agents but no window it is greyed
    // out.
    access->set_sensitive(session_.agents && !session_.windows.get().empty());
    if (cache) {
        AgentStorage& storage = session_.agents->storage;
        cache->set_sensitive(!storage.active.get());
        cacheNote->set_text(cacheFooter(storage.useCache().get()));
    }
    const char* title = state_.copied.get() ? copiedTitle : copyTitle;
    copy->set_label(title);
    SettingsRows::name(*copy, title);
}

}  // namespace brenlo
