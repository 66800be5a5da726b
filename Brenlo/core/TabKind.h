#pragma once

namespace brenlo {

// What a tab is: the user's own, or one an agent drives in its own storage. Agent tabs never
// reach the history.
enum class TabKind { personal, agent };

}  // namespace brenlo
