#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Brenlo/platform/SoftwareRendering.h"
#include "tests/support/TestHome.h"

using namespace brenlo;

// Only a render node says a GPU draws GL; a display-only card node or no folder at all leaves
// Mesa drawing with the processor, and Mesa told to draw in software does so whatever is there.
TEST(SoftwareRendering, NeededWhereGLWouldBeDrawnByTheProcessor) {
    struct Case {
        const char* name;
        std::vector<const char*> nodes;  // empty with `folder` false: no folder at all
        bool folder;
        const char* alwaysSoftware;
        bool needed;
    };
    const std::vector<Case> cases{
        {"no-folder", {}, false, nullptr, true},
        {"empty-folder", {}, true, nullptr, true},
        {"card-only", {"card0"}, true, nullptr, true},
        {"render-node", {"card0", "renderD128"}, true, nullptr, false},
        {"render-node-software", {"renderD128"}, true, "1", true},
        {"render-node-software-off", {"renderD128"}, true, "0", false},
        {"render-node-software-empty", {"renderD128"}, true, "", false},
    };
    for (const auto& c : cases) {
        auto dri = brenlo::testing::TestHome::current().root() / "software-rendering" / c.name / "dri";
        std::filesystem::remove_all(dri.parent_path());
        if (c.folder) std::filesystem::create_directories(dri);
        for (const char* node : c.nodes) std::ofstream(dri / node).put('\n');
        EXPECT_EQ(softwareRendering::needed(dri, c.alwaysSoftware), c.needed) << c.name;
        std::filesystem::remove_all(dri.parent_path());
    }
}
