#pragma once

// One image of an agent tab for an agent's reply: the viewport as it shows, or the whole
// document in one snapshot, with the agent pointer drawn where it is showing, encoded by
// ScreenshotImage. Whole documents are measured first, in the page-automation script's world
// where no page script can answer for them, and refused before any pixel is drawn when the
// image would be too large to make.

#include <optional>

#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class PageScripts;

struct Screenshot {
    static constexpr const char* hiddenMessage = "Show the agent tab first.";
    static constexpr const char* tooLargeMessage =
        "This document is too large for a single image. Capture the viewport instead.";
    static constexpr const char* renderMessage = "Couldn’t render this document. Try a viewport screenshot.";
    // Scrolling size, scroll offsets and inner size of the page, in CSS pixels.
    static constexpr const char* metricsScript =
        "const root = document.scrollingElement || document.documentElement;\n"
        "return [root.scrollWidth, root.scrollHeight, scrollX, scrollY, innerWidth, innerHeight];";

    // The width, in pixels, a viewport image is kept under.
    static constexpr double viewportWidth = 1600;
    // The largest documents measured: wider, taller or larger pages are refused.
    static constexpr double maxDocumentWidth = 100000;
    static constexpr double maxDocumentHeight = 150000;
    static constexpr double maxDocumentArea = 240000000;
    // A whole-document snapshot is one bitmap of the document's device pixels, and it is copied
    // once before it is scaled into the image: 4 bytes a pixel each. This many pixels keep a
    // capture under about half a gigabyte; beyond it the image, at most 16 million pixels, could
    // not show the page legibly anyway.
    static constexpr double maxSnapshotPixels = 64000000;
    // The whole-document image: at most twice the CSS size, this wide, this tall and this large.
    static constexpr double maxScale = 2;
    static constexpr double maxImageWidth = 1600;
    static constexpr double maxImageHeight = 16384;
    static constexpr double maxImageArea = 15900000;

    struct Metrics {
        double scrollWidth = 0, scrollHeight = 0;
        double scrollX = 0, scrollY = 0;
        double innerWidth = 0, innerHeight = 0;
    };

    // The metrics script's answer, when it is six finite numbers of a document within the
    // limits above; none otherwise.
    static std::optional<Metrics> metrics(const nlohmann::json& answer);
    // The scale a document of `width` × `height` CSS pixels is drawn at; none when no usable
    // scale exists.
    static std::optional<double> scale(double width, double height);
    // `point` (fractions of the viewport) as fractions of the whole document.
    static AgentPoint inDocument(const AgentPoint& point, const Metrics& metrics);

    // The reply {"png" or "jpeg": Base64 text} of `web`, whose page scripts are `scripts`.
    // Main thread only; encoding runs on a worker. Throws BrenloError.
    static Task<nlohmann::json> take(WebKitWebView* web, const PageScripts* scripts, std::optional<AgentPoint> pointer,
                                     bool fullPage);
};

}  // namespace brenlo
