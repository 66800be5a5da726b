#pragma once

// The app-wide record through which agents working at the same time coordinate: who has claimed
// which agent tab, who has been seen lately, the notes they share and who runs the recording.
// Claims and the recently-seen window run on the monotonic clock; notes carry the wall-clock
// time at which they were posted. Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Brenlo/agents/TeamNote.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Observable.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Team {
public:
    // A claim of one tab; it counts while `expires` is later than now.
    struct Lease {
        Peer owner;
        Clock::Monotonic expires{};
        bool operator==(const Lease&) const = default;
    };

    // An agent with the time of its latest request.
    struct Sighting {
        Peer peer;
        Clock::Monotonic seen{};
        bool operator==(const Sighting&) const = default;
    };

    explicit Team(Clock& clock = Clock::shared());
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // The owner of the tab's live claim, if any.
    std::optional<Peer> owner(const std::string& tab) const;
    // Claims the tab for `peer` for the next 120 seconds, whoever held it before.
    void claim(const std::string& tab, const Peer& peer);
    // Lets `peer` use the tab: passes an unclaimed tab, renews the caller's own claim and throws
    // BrenloError while another agent holds a live claim.
    void checkAccess(const std::string& tab, const Peer& peer);
    // Moves the caller's claim to the recently seen agent `to` (a peer id) and posts `text` to it.
    void handoff(const std::string& tab, const Peer& from, const std::string& to, const std::string& text);
    void release(const std::string& tab);
    void post(std::string text, const Peer& author, std::optional<std::string> tab = std::nullopt,
              std::optional<Peer> target = std::nullopt);
    // Marks the agent as seen now, under the name it gives this time.
    void visit(const Peer& peer);
    // The agents seen within the last 300 seconds, most recently seen first.
    std::vector<Peer> recent() const;
    void reset();

    const std::map<std::string, Lease>& leases() const { return leases_.get(); }
    const std::map<std::string, Sighting>& peers() const { return peers_.get(); }
    // Newest first.
    const std::vector<TeamNote>& notes() const { return notes_.get(); }
    const std::optional<Peer>& recordingOwner() const { return recordingOwner_.get(); }
    void setRecordingOwner(std::optional<Peer> peer) { recordingOwner_.set(std::move(peer)); }

    // Called after every change of a member. Claims expiring and agents dropping out of `recent`
    // are not changes: views that show them redraw on a schedule of their own.
    sigc::connection observe(std::function<void()> callback) { return changed_.connect(std::move(callback)); }

private:
    Clock& clock_;
    Observable<std::map<std::string, Lease>> leases_;
    Observable<std::map<std::string, Sighting>> peers_;
    Observable<std::vector<TeamNote>> notes_;
    Observable<std::optional<Peer>> recordingOwner_;
    sigc::signal<void()> changed_;
};

}  // namespace brenlo
