#pragma once

// What the team section of the Agents panel shows, decided apart from any widget: the agents seen
// lately, most recently seen first, each with the agent tabs it holds a live claim on in window
// order, and the shared notes, newest first, with their headings.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/agents/Team.h"

namespace brenlo {

struct TeamPanelModel {
    static constexpr const char* heading = "Team";
    static constexpr const char* emptyText = "Agents appear here when they use a tool.";
    static constexpr const char* releaseLabel = "Release";
    static constexpr const char* notesTitlePrefix = "Shared notes (";
    static constexpr const char* notesTitleSuffix = ")";
    static constexpr const char* targetArrow = " → ";
    // Agents leave and claims run out without a change to hear: the section is redrawn this often.
    static constexpr std::chrono::seconds redrawInterval{10};

    // One agent tab as the section needs it, in window order and then tab order.
    struct TabState {
        std::string id;
        std::string title;
        bool busy = false;       // an agent operation runs on it
        bool recording = false;  // the recorder is taking it
    };

    struct TabRow {
        std::string id;
        std::string title;
        // Release is offered only while no agent operation and no recording holds the tab.
        bool releasable = false;
        bool operator==(const TabRow&) const = default;
    };

    struct AgentRow {
        std::string id;
        std::string name;
        std::vector<TabRow> tabs;
        bool operator==(const AgentRow&) const = default;
    };

    struct NoteBlock {
        std::string id;
        std::string heading;  // the author, and " → " with the target when it has one
        std::string text;
        bool operator==(const NoteBlock&) const = default;
    };

    std::vector<AgentRow> agents;
    // Shown only when the team has no recent agent.
    bool empty = true;
    std::vector<NoteBlock> notes;
    // The notes group's title; none when there are no notes.
    std::optional<std::string> notesTitle;

    static TeamPanelModel make(const Team& team, const std::vector<TabState>& tabs);
};

}  // namespace brenlo
