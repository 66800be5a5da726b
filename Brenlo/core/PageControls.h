#pragma once

// The one endpoint for the browser's own scripts that operate a page (the agents' page tools,
// Live's browser tools). A client brings its script and the isolated world it runs in; this runs
// one pass of it at a time in the main frame of a tab's web view, in that world, so the page's
// own scripts never see the script or its globals. A pass's request is one JSON object, given to
// the script as the text of its one parameter, because call arguments carry neither booleans nor
// maps; it always holds a nonce. A pass ends by its deadline at the latest, since a page that
// keeps its main thread busy never answers; its answer says what came back, and each client
// words the failures for its own callers. What a script means is its client's business: this
// reads nothing of an answer beyond its kind.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class PageControls {
public:
    // The script's one parameter: the request as JSON text, which the script parses first.
    static constexpr const char* requestParameter = "request";
    // The request's key for the pass's nonce.
    static constexpr const char* nonceKey = "nonce";
    // The answer's key for a refusal: one whole sentence.
    static constexpr const char* failureKey = "failure";

    struct Answer {
        enum class Kind {
            // The script answered a plain object: `object`.
            object,
            // Anything else or nothing: a value that is not an object, an empty script, a tab
            // without a page, or a page whose tab does not offer the world.
            notObject,
            // The call itself failed, a throw or rejected promise in the script included: `error`.
            failed,
            // The deadline passed before the page answered.
            late,
        };
        Kind kind = Kind::notObject;
        nlohmann::json object = nlohmann::json::object();
        std::string error;

        bool answered() const { return kind == Kind::object; }
        // The object's refusal, when it holds one as text.
        std::optional<std::string> failure() const;
    };

    // Offers `world` to passes on `tab`'s pages: called from a tab feature's attach, before the
    // tab makes its web view. Worlds a tab was not given refuse every pass (Kind::notObject).
    static void enable(Tab& tab, std::string world);

    // One pass of `body` (the body of an async function whose one parameter is named
    // requestParameter) on `tab`'s current page, in `world`. `request` must be an object; it gains
    // a fresh nonce unless it holds one already (a client that ties several passes together gives
    // its own). The tab is read only when the pass starts. `deadline` is how long the page may
    // take (at least a millisecond). Cancelling the task ends the pass at once with
    // TaskCancelled; the page's late answer finds nobody.
    static Task<Answer> call(Tab& tab, const std::string& world, std::string body, nlohmann::json request,
                             std::chrono::milliseconds deadline);

    // A fresh nonce: the first `length` characters of the text of a new random UUID, in upper
    // case; all 36 by default.
    static std::string nonce(std::size_t length = 36);
};

}  // namespace brenlo
