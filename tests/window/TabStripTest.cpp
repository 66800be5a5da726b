#include <gtest/gtest.h>

#include "Brenlo/window/TabStrip.h"

using brenlo::TabStrip;

// Tabs share the strip's width between 116 and 214 pixels and its height between 22 and 31.
TEST(TabStripSize, SharesTheStripWithinItsLimits) {
    struct Case {
        double width, height;
        size_t count;
        TabStrip::TabSize expected;
    };
    const Case cases[] = {
        {1180, 40, 3, {214, 31}},                            // (1180 − 50) / 3 − 4 = 372.7, capped
        {1180, 40, 12, {116, 31}},                           // 90.2, raised to the least width: the row scrolls
        {1180, 20, 3, {214, 22}},                            // too low for the least height
        {1180, 32, 1, {214, 26}},  {900, 37, 4, {208, 31}},  // (900 − 50) / 4 − 4 = 208.5
        {600, 46, 4, {133, 31}},                             // 133.5
        {600, 46, 5, {116, 31}},
    };
    for (const auto& c : cases) {
        auto size = TabStrip::tabSize(c.width, c.height, c.count);
        EXPECT_EQ(size.width, c.expected.width) << c.width << "×" << c.height << ", " << c.count << " tabs";
        EXPECT_EQ(size.height, c.expected.height) << c.width << "×" << c.height << ", " << c.count << " tabs";
    }
}
