#pragma once

// The review of one website request before the user decides it: the text the page or the
// workspace gives to read, in an alert over the tab's window, with "Cancel" and "Approve Once"
// or "Deny". Only its second button decides. Every failure becomes the window's message.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class BrowserSession;
class Tab;
class WebsiteDecision;

class ReviewAlert {
public:
    static constexpr const char* approveHeading = "Approve this request once?";
    static constexpr const char* denyHeading = "Deny this request?";
    static constexpr const char* cancelTitle = "Cancel";
    static constexpr const char* approveTitle = "Approve Once";
    static constexpr const char* denyTitle = "Deny";
    static constexpr int textWidth = 450;
    static constexpr int textHeight = 190;
    static constexpr int inset = 8;

    // Lets the session's notifications open this alert.
    static void install(BrowserSession& session);

    // The review text as shown: every bidirectional control, and every control or format
    // character other than tab and line feed, written as "<U+XXXX>".
    static std::string escaped(std::string_view text);

    // Reviews, asks and, when the user confirms, decides; `done` runs whenever it ends.
    static Task<void> run(std::shared_ptr<Tab> tab, std::shared_ptr<WebsiteDecision> decision, bool approve,
                          std::function<void()> done);
};

}  // namespace brenlo
