#pragma once

// What a tab lets its page do: which navigations happen, which become new tabs, which responses
// may show, which load errors are no failure of the page, and when a page may ask for files. The
// rules are the same for both kinds of tab except where the kind is passed in.
//
// WebKitGTK does not say which frame a navigation action is for. The rules that hold in every
// frame are applied to each action; the ones for the main frame only are applied where WebKit
// names the main frame: its provisional start and redirects (load-changed is about the main frame
// alone), its main resource's response, and new windows (always top-level).

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace brenlo {

struct NavigationPolicy {
    enum class Verdict { allow, cancel, openInNewTab };

    // One navigation action as a page or the user asks for it.
    struct Action {
        // The request's address; none when the request has none.
        std::optional<std::string> url;
        // The page asks for a new window (target "_blank", window.open).
        bool newWindow = false;
        // The user activated a link (not a form submission, reload or script navigation).
        bool linkActivated = false;
        bool control = false;
        bool shift = false;
    };

    struct Decision {
        Verdict verdict = Verdict::allow;
        // For openInNewTab: the new tab becomes the current one.
        bool select = false;
        bool operator==(const Decision&) const = default;
    };

    // The decision for an action in any frame; `backgroundLinks` is the user's option to open
    // Ctrl-clicked links behind the current tab.
    static Decision navigation(const Action& action, bool backgroundLinks);
    // The main frame may show `url`: a web address that Address::webURL accepts, or "about:blank".
    static bool mainFrameAccepts(std::string_view url);
    // A response may be shown. A refused one is neither shown nor downloaded.
    static bool response(bool mainFrame, std::string_view url, bool attachment, bool supportedType);
    // A load error that is no failure of the page: a load replaced by a newer one, or one that a
    // refused response interrupted. Compared by domain and code.
    static bool ignoredFailure(const GError* error);
    // A page's file input may show a file chooser.
    static bool filePicker(bool agent, bool inWindow);
};

}  // namespace brenlo
