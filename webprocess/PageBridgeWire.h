#pragma once

// What the page bridge in the web process and the browser's views say to each other. A bridge
// call reaches the view as one message named `messageName` with the parameters (handler, world,
// body as JSON, frame address, frame origin, whether the caller waits for an answer); the world is
// empty for the page's own. A call that waits is answered with (true, value as JSON) or (false,
// error text).

namespace brenlo::pagebridge {

inline constexpr const char* messageName = "brenlo.page-bridge";
inline constexpr const char* messageType = "(sssssb)";
inline constexpr const char* replyType = "(bs)";
// The global each bridged world finds the bridge under; our page scripts take it and delete it.
inline constexpr const char* globalName = "__brenloBridge";
// The file name of the module, in the directory the browser gives its web processes.
inline constexpr const char* moduleName = "libbrenlo-page-bridge.so";

}  // namespace brenlo::pagebridge
