#pragma once

// What the feature folders and the window provide to the core through its session: the upward
// interface of the core, one function each, set while the session is composed. Each is unset
// (or a plain default) in a session without that feature, and callers check before they call.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

struct SessionServices {
    // Where agent tabs keep their website data; an ephemeral store when nobody provides one.
    // Provided by agent access (its agent data store).
    std::function<GObjectPtr<WebKitNetworkSession>()> agentStore;
    // Whether `tab` is being recorded; nothing is when no recorder is composed in. Provided by
    // agent access (its recorder).
    std::function<bool(const Tab&)> recording;
    // The browser's own files (page scripts, pages) by name: the executable's resources, unless
    // a test gives a root of its own.
    std::function<std::string(const std::string& name)> resource = Resources::text;
    // Answers a page's file input (a window's file picker); refused when nobody answers.
    // Provided by the window interface.
    std::function<void(Tab&, WebKitFileChooserRequest*)> chooseFiles;
    // Opens a Live voice session through the paired password manager, which holds the key: the
    // provider's answer, none when the manager's answer carries none; a failure throws its
    // sentence. Provided by the password-manager pairing.
    std::function<Task<std::optional<std::string>>(LiveKeyRequest)> openLiveSession;
    // Lists the provider keys the paired password manager offers for the provider origin
    // `site`, those on this computer (`deviceKeys`) or its credential keys: every key of its
    // answer, in its order; a failure throws its sentence. Provided by the password-manager
    // pairing.
    std::function<Task<std::vector<LiveKeyChoice>>(std::string site, bool deviceKeys)> listLiveKeys;
};

}  // namespace brenlo
