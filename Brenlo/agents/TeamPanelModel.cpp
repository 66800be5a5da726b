/*
 * Flattens live team state into plain rows and text for display, changing nothing in the team and
 * keeping no reference to it afterwards.
 */
#include "Brenlo/agents/TeamPanelModel.h"

namespace brenlo {

TeamPanelModel TeamPanelModel::make(const Team& team, const std::vector<TabState>& tabs) {
    TeamPanelModel model;
    for (const Peer& peer : team.recent()) {
        AgentRow row{peer.id, peer.name, {}};
        for (const auto& tab : tabs) {
            // Matching goes by peer id, so a tab whose owner is absent from `recent()` appears
            // under no agent.
            auto owner = team.owner(tab.id);
            if (!owner || owner->id != peer.id) continue;
            row.tabs.push_back({tab.id, tab.title, !tab.busy && !tab.recording});
        }
        model.agents.push_back(std::move(row));
    }
    model.empty = model.agents.empty();
    for (const auto& note : team.notes()) {
        std::string heading = note.author.name;
        if (note.target) heading += targetArrow + note.target->name;
        model.notes.push_back({note.id, std::move(heading), note.text});
    }
    // Zero notes leave the title unset; three give "Shared notes (3)".
    if (!model.notes.empty())
        model.notesTitle = notesTitlePrefix + std::to_string(model.notes.size()) + notesTitleSuffix;
    return model;
}

}  // namespace brenlo
