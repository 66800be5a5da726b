#include "Brenlo/core/PageControls.h"

#include <algorithm>
#include <utility>

#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

using nlohmann::json;

// Types what the page came back with. A cancelled call comes back empty-handed at once; that is
// the caller's cancellation, not the page's answer.
Task<PageControls::Answer> answerOf(std::optional<Task<PageScripts::Answer>> calling) {
    using Kind = PageControls::Answer::Kind;
    PageControls::Answer answer;
    if (!calling) co_return answer;
    PageScripts::Answer reply = co_await *calling;
    co_await checkCancellation();
    if (reply.timedOut) {
        answer.kind = Kind::late;
    } else if (reply.error) {
        answer.kind = Kind::failed;
        answer.error = std::move(*reply.error);
    } else if (reply.json) {
        // The page's text is outside input like any other.
        json parsed = BoundedJSON::parseOrDiscard(*reply.json);
        if (parsed.is_object()) {
            answer.kind = Kind::object;
            answer.object = std::move(parsed);
        }
    }
    co_return answer;
}

}  // namespace

std::optional<std::string> PageControls::Answer::failure() const {
    auto found = object.find(failureKey);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void PageControls::enable(Tab& tab, std::string world) {
    if (PageScripts* scripts = tab.scripts()) scripts->addWorld(world);
    // The tab owns its signals, so this ends with it.
    tab.installingScripts.connect([world = std::move(world)](PageScripts& scripts) { scripts.addWorld(world); });
}

Task<PageControls::Answer> PageControls::call(Tab& tab, const std::string& world, std::string body, json request,
                                              std::chrono::milliseconds deadline) {
    if (!request.contains(nonceKey)) request[nonceKey] = nonce();
    std::optional<Task<PageScripts::Answer>> calling;
    PageScripts* scripts = tab.scripts();
    auto view = tab.web.get();
    // The pass takes nothing of the tab or its scripts: the page may go while it runs.
    if (scripts && view)
        calling = scripts->callJSON(std::move(view), std::move(body), requestParameter, request.dump(), world,
                                    std::max(deadline, std::chrono::milliseconds(1)));
    return answerOf(std::move(calling));
}

std::string PageControls::nonce(std::size_t length) { return newUUID().substr(0, length); }

}  // namespace brenlo
