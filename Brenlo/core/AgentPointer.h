#pragma once

// The agent pointer of one tab: the spot an agent's last call marked on the page, shown until
// `pointerSeconds` after that call (on the session's clock). A page that commits in its place,
// or its teardown, hides it at once. Owned by the tab it follows.

#include <optional>

#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/core/TabFeature.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class AgentPointer : public TabFeature {
public:
    // How long an agent pointer shows after the last call that set one.
    static constexpr double pointerSeconds = 2.5;

    // The pointer of `tab`; none when the pointer is not composed into its session.
    static AgentPointer* find(const Tab& tab);
    // The same, for a tab known to have one.
    static AgentPointer& of(const Tab& tab);
    // Hides the pointer of `tab`, if it has one.
    static void hide(const Tab& tab);

    explicit AgentPointer(Tab& tab);

    // The agent pointer shown over the page.
    Observable<std::optional<AgentPoint>> cursor;

    // Shows `point` until `pointerSeconds` after the last call that gave one; none hides the
    // pointer at once.
    void show(std::optional<AgentPoint> point);

private:
    Task<void> expire();

    TaskSlot expiry_;
};

}  // namespace brenlo
