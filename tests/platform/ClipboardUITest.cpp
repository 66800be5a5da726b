/*
 * Copies text twice and reads the clipboard back, expecting the later text byte for byte,
 * including its line break and accented letters.
 */
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Clipboard.h"
#include "tests/support/GtkTest.h"

namespace brenlo {
namespace {

using Clipboard = testing::GtkTest;

TEST_F(Clipboard, CopiedTextReplacesWhatWasThere) {
    copyText("first");
    EXPECT_EQ(clipboardText(), "first");
    const std::string text = "https://example.com/a b\n\xC3\xA9t\xC3\xA9";
    copyText(text);
    EXPECT_EQ(clipboardText(), text);
}

}  // namespace
}  // namespace brenlo
