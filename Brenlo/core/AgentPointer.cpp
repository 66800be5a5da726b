/*
 * Keeps one tab's pointer in an observable value and clears it by timer, on a new page or on
 * teardown. Each route goes through show, except the timer, which clears the value itself.
 */
#include "Brenlo/core/AgentPointer.h"

#include <stdexcept>
#include <utility>

#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/SleepUntil.h"

namespace brenlo {

AgentPointer* AgentPointer::find(const Tab& tab) { return tab.feature<AgentPointer>(); }

AgentPointer& AgentPointer::of(const Tab& tab) {
    auto* pointer = find(tab);
    if (!pointer) throw std::logic_error("The tab's session has no agent pointer.");
    return *pointer;
}

void AgentPointer::hide(const Tab& tab) {
    if (auto* pointer = find(tab)) pointer->show(std::nullopt);
}

AgentPointer::AgentPointer(Tab& tab) {
    // The tab destroys this object before its signals, which no handler here outlives.
    tab.pageCommitted.connect([this] {
        if (cursor.get()) show(std::nullopt);
    });
    tab.pageGone.connect([this] { show(std::nullopt); });
}

void AgentPointer::show(std::optional<AgentPoint> point) {
    // The earlier timer must go first, or it would hide the new point early: points at 0 s and 2 s
    // stay until 4.5 s.
    expiry_.cancel();
    bool shown = point.has_value();
    cursor = std::move(point);
    if (shown) expiry_ = expire();
}

Task<void> AgentPointer::expire() {
    try {
        auto wait = sleepOn(pointerSeconds);
        co_await wait;
    } catch (const TaskCancelled&) {
        // A cancelled wait leaves the cursor alone, as show sets it.
        co_return;
    }
    cursor = std::nullopt;
}

}  // namespace brenlo
