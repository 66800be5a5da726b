#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/AgentPoint.h"

namespace brenlo {
namespace {

TEST(AgentPoint, LabelsAndCaptions) {
    struct Case {
        const char* operation;
        const char* agent;
        const char* label;
        const char* caption;
    };
    const Case cases[] = {
        {"click", "Bench", "Click", "Bench · Click"},
        {"fill", "Bench", "Typing", "Bench · Typing"},
        {"select", "Bench", "Select", "Bench · Select"},
        {"submit", "Bench", "Submit", "Bench · Submit"},
        // Anything else, a capital letter included, is the agent's own doing.
        {"scroll", "Bench", "Agent", "Bench · Agent"},
        {"wait_for", "Bench", "Agent", "Bench · Agent"},
        {"", "Bench", "Agent", "Bench · Agent"},
        {"Click", "Bench", "Agent", "Bench · Agent"},
        // The whole name, however long: the badge, not the caption, decides what fits.
        {"click", "Research Agent", "Click", "Research Agent · Click"},
        {"fill", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "Typing",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 · Typing"},
        {"click", "", "Click", " · Click"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " / " + c.agent);
        AgentPoint point{0.5, 0.5, c.operation, c.agent};
        EXPECT_EQ(point.label(), c.label);
        EXPECT_EQ(point.caption(), c.caption);
    }
}

}  // namespace
}  // namespace brenlo
