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
        // Names of 8, 9 and 10 characters: the first nine are kept.
        {"click", "Navigato", "Click", "Navigato · Click"},
        {"click", "Navigator", "Click", "Navigator · Click"},
        {"click", "Navigators", "Click", "Navigator · Click"},
        // A blank as the ninth character stays: two blanks before the dot.
        {"click", "Research Bot", "Click", "Research  · Click"},
        // Characters as a reader counts them: emoji sequences and letters with combining marks
        // are one each, and none is cut inside.
        {"click",
         "👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍"
         "💻",
         "Click",
         "👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻👩‍💻 · "
         "Click"},
        {"fill", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "Typing",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 · Typing"},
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
