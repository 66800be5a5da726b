// Screenshots as an MCP client receives them: the real brenlo-mcp hands the browser's image
// reply on as image content, decoded here and looked at pixel by pixel.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/CaptureTools.h"
#include "Brenlo/agents/PointerBadge.h"
#include "Brenlo/core/Base64Text.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "tests/mcp/McpEndToEndFixture.h"
#include "tests/support/Pixels.h"

namespace brenlo {
namespace {

using nlohmann::json;
using testing::McpProcess;
using testing::nearColour;

// A green band at the top, a red one at the very bottom of a 3,000-pixel document, and a button
// in the first viewport for the pointer to go to.
constexpr const char* tallPage = R"page(<!DOCTYPE html><html><head><title>Tall</title><style>
html, body { margin: 0; background: #ffffff; }
#top { height: 100px; background: #00c000; }
#gap { height: 2800px; }
#bottom { height: 100px; background: #e00000; }
button { position: absolute; left: 300px; top: 200px; width: 160px; height: 40px; }
</style></head><body><div id="top"></div><button>Press</button><div id="gap"></div><div id="bottom"></div></body></html>)page";

// An image that could not be decoded keeps width and height 0 and has no pixels.
struct Image {
    std::string format;
    std::string bytes;
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, row by row.
    std::vector<std::uint32_t> pixels;
    // Masks out the alpha byte so that colours compare as 0xRRGGBB. Nothing checks the range here:
    // x and y must lie inside the image. In an image 800 wide, (5, 5) is element 5 * 800 + 5 =
    // 4005.
    std::uint32_t rgb(int x, int y) const { return pixels[std::size_t(y) * width + x] & 0xFFFFFF; }
};

// Adds the tall page and the image helpers to the end-to-end fixture. Tests work from both sides:
// they read the picture the client gets and look at the live tab in the session to know where the
// pointer should be.
class ScreenshotEndToEnd : public testing::McpEndToEnd {
protected:
    void SetUp() override {
        McpEndToEnd::SetUp();
        server.page("/tall", tallPage);
    }

    // The one image content of a tool call's result.
    static Image image(const json& response) {
        Image decoded;
        const json& result = response.at("result");
        // The checks in this function are EXPECT ones because ASSERT cannot be used in a function
        // that returns a value. A failed check is recorded and the work goes on.
        EXPECT_FALSE(result.value("isError", false)) << response.dump().substr(0, 400);
        const json& content = result.at("content").at(0);
        EXPECT_EQ(content.value("type", ""), "image");
        std::string mime = content.value("mimeType", "");
        // "image/png" gives "png". Without a slash, find returns npos, and adding 1 wraps to 0, so
        // the whole text is taken; an empty type stays empty.
        decoded.format = mime.substr(mime.find('/') + 1);
        decoded.bytes = base64text::decode(content.value("data", "")).value_or("");
        GBytes* data = g_bytes_new(decoded.bytes.data(), decoded.bytes.size());
        GdkTexture* texture = gdk_texture_new_from_bytes(data, nullptr);
        // The texture holds its own reference if it still needs the bytes, so this one can be
        // dropped even when loading failed.
        g_bytes_unref(data);
        EXPECT_TRUE(texture) << "a readable " << decoded.format;
        if (!texture) return decoded;
        decoded.width = gdk_texture_get_width(texture);
        decoded.height = gdk_texture_get_height(texture);
        decoded.pixels.resize(std::size_t(decoded.width) * decoded.height);
        // GDK writes one native 32-bit word per pixel, which matches the 0xAARRGGBB layout on
        // either byte order. The last argument is the row length in bytes, hence width * 4.
        gdk_texture_download(texture, reinterpret_cast<guchar*>(decoded.pixels.data()), std::size_t(decoded.width) * 4);
        g_object_unref(texture);
        return decoded;
    }

    static std::string save(const Image& picture, const std::string& name) {
        const char* dir = std::getenv("BRENLO_ARTIFACTS");
        // An unset or empty variable selects a folder relative to the working directory.
        std::filesystem::path folder = dir && *dir ? dir : "test-artifacts";
        std::filesystem::create_directories(folder);
        auto path = folder / (name + "." + picture.format);
        std::ofstream(path, std::ios::binary) << picture.bytes;
        return path.string();
    }

    // Opens the tall page in an agent tab (requests 2 to 4) and moves the pointer to its button.
    std::pair<std::string, std::shared_ptr<Tab>> pointAtButton(McpProcess& mcp) {
        json opened = structured(exchange(mcp, toolCall(2, "browser_open", {{"url", server.url("/tall")}})));
        const std::string id = opened.value("tab", "");
        json snapshot = structured(exchange(mcp, toolCall(3, "browser_snapshot", {{"tab", id}})));
        // The page has a single button, so the first control is the one to point at. The part of
        // its line before the first space is the reference that browser_move takes.
        std::string line = snapshot["controls"].at(0).get<std::string>();
        structured(exchange(mcp, toolCall(4, "browser_move", {{"tab", id}, {"ref", line.substr(0, line.find(' '))}})));
        // The tab is null if the session has no agent tab with this id, so callers check it before
        // use.
        return {id, agentTab(id)};
    }

    std::shared_ptr<Tab> agentTab(const std::string& id) const {
        for (const auto& tab : session.agentTabs())
            if (tab->id == id) return tab;
        return nullptr;
    }

    // Pointer blue just inside the arrow below its tip at (x, y) of an image `scale` times the view.
    static bool pointerAt(const Image& picture, double x, double y, double scale) {
        // The offset of 4 by 6 view pixels grows with the image: at scale 2 the pixel looked at is
        // 8 right of and 12 below the tip. The size check comes first, so a point past the right
        // or bottom edge counts as no pointer and is never read.
        int px = int(x) + int(4 * scale), py = int(y) + int(6 * scale);
        return px < picture.width && py < picture.height && nearColour(picture.rgb(px, py), PointerBadge::blue, 24);
    }
};

// The pointer's position is taken from the live tab and then looked for in the picture, so the
// test needs no fixed coordinates for it.
TEST_F(ScreenshotEndToEnd, AViewportArrivesAsAPngOfTheViewWithThePointerOnIt) {
    McpProcess mcp({"--agent", "Lens"}, McpProcess::testEnvironment());
    initialize(mcp);
    auto [id, tab] = pointAtButton(mcp);
    ASSERT_TRUE(tab && AgentPointer::of(*tab).cursor.get());
    const AgentPoint pointer = *AgentPointer::of(*tab).cursor.get();

    Image shot = image(exchange(mcp, toolCall(5, "browser_screenshot", {{"tab", id}})));
    GtkWidget* view = GTK_WIDGET(tab->web.get().get());
    const int scale = gtk_widget_get_scale_factor(view);
    EXPECT_EQ(shot.format, "png");
    // GTK sizes are in logical pixels, so a view 800 wide at scale factor 2 must give an image
    // 1600 wide.
    EXPECT_EQ(shot.width, gtk_widget_get_width(view) * scale);
    EXPECT_EQ(shot.height, gtk_widget_get_height(view) * scale);
    // The pointer is stored as fractions of the view, so multiplying by the image size gives its
    // pixel. The picture is saved only when the check fails, because the streamed message is not
    // evaluated otherwise.
    EXPECT_TRUE(pointerAt(shot, pointer.x * shot.width, pointer.y * shot.height, scale)) << save(shot, "viewport");
    EXPECT_TRUE(nearColour(shot.rgb(5, 5), 0x00C000, 8)) << "the page's own top band";

    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
}

TEST_F(ScreenshotEndToEnd, AFullPageShowsTheDocumentTopToBottomWithThePointer) {
    McpProcess mcp({"--agent", "Lens"}, McpProcess::testEnvironment());
    initialize(mcp);
    auto [id, tab] = pointAtButton(mcp);
    ASSERT_TRUE(tab && AgentPointer::of(*tab).cursor.get());
    const AgentPoint pointer = *AgentPointer::of(*tab).cursor.get();
    const double viewWidth = gtk_widget_get_width(GTK_WIDGET(tab->web.get().get()));
    const double viewHeight = gtk_widget_get_height(GTK_WIDGET(tab->web.get().get()));

    Image page = image(exchange(mcp, toolCall(5, "browser_screenshot", {{"tab", id}, {"fullPage", true}})));
    const std::string saved = save(page, "full-page-screenshot");
    // A width of 0 means that decoding failed; stopping here keeps the pixel reads below from
    // running on an empty image.
    ASSERT_GT(page.width, 0);
    // The whole document at one scale: 3,000 CSS pixels tall, as wide as the view.
    const double s = page.width / viewWidth;
    // The three blocks add up to 100 + 2800 + 100 = 3000. With a view 800 wide and an image 1600
    // wide, s is 2 and the height must be 6000, give or take 2 for rounding.
    EXPECT_NEAR(page.height, 3000 * s, 2) << saved;
    // 50 * s is the middle of a 100-pixel band, measured from the top for green and from the
    // bottom for red, so rounding at the edges cannot matter.
    EXPECT_TRUE(nearColour(page.rgb(page.width / 2, int(50 * s)), 0x00C000, 24)) << "the top band; " << saved;
    EXPECT_TRUE(nearColour(page.rgb(page.width / 2, page.height - int(50 * s)), 0xE00000, 24))
        << "the bottom marker; " << saved;
    // The pointer, moved from the viewport to the document.
    const double x = pointer.x * viewWidth * s, y = pointer.y * viewHeight * s;
    EXPECT_TRUE(pointerAt(page, x, y, s)) << saved;

    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
}

// Opening the second page leaves the first tab in the background. Its screenshot must be refused
// as a tool error, and must work once browser_focus has brought the tab forward.
TEST_F(ScreenshotEndToEnd, ABackgroundTabIsRefusedUntilItIsFocused) {
    McpProcess mcp({"--agent", "Lens"}, McpProcess::testEnvironment());
    initialize(mcp);
    json first = structured(exchange(mcp, toolCall(2, "browser_open", {{"url", server.url("/one")}})));
    structured(exchange(mcp, toolCall(3, "browser_open", {{"url", server.url("/two")}})));
    const std::string id = first.value("tab", "");

    json refused = exchange(mcp, toolCall(4, "browser_screenshot", {{"tab", id}}));
    EXPECT_EQ(refused["result"]["isError"], true) << refused.dump();
    EXPECT_EQ(refused["result"]["content"][0]["text"], CaptureTools::focusMessage);
    // The flag is read from the live tab, since a refusal that left it set would not show in the
    // reply.
    EXPECT_FALSE(agentTab(id)->busy) << "the busy flag is cleared on the way out";

    structured(exchange(mcp, toolCall(5, "browser_focus", {{"tab", id}})));
    Image shot = image(exchange(mcp, toolCall(6, "browser_screenshot", {{"tab", id}})));
    EXPECT_EQ(shot.format, "png");
    EXPECT_GT(shot.width, 0);

    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
}

}  // namespace
}  // namespace brenlo
