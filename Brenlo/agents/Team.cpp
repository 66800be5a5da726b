/*
 * Keeps the claims, sightings, notes and recording owner in observables whose changes all feed one
 * signal. Time limits are applied when the data is read: owner ignores an expired claim and recent
 * skips an old sighting, while the entries themselves stay in the maps. checkAccess and handoff
 * build on these reads and write through claim and post. Sightings and notes are capped on
 * insertion.
 */
#include "Brenlo/agents/Team.h"

#include <algorithm>
#include <chrono>

#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr auto claimLength = std::chrono::seconds(120);
constexpr auto recentWindow = std::chrono::seconds(300);
constexpr std::size_t peersKept = 64;
constexpr std::size_t notesKept = 25;

constexpr const char* claimedBefore = "Tab claimed by ";
constexpr const char* claimedAfter = ". Ask for a handoff or use another tab.";
constexpr const char* claimBeforeHandoff = "Claim this tab before handing it off.";
constexpr const char* chooseAnotherAgent = "Choose another active agent from browser_team.";

}  // namespace

// The observers capture this, which is one reason a Team must not be copied.
Team::Team(Clock& clock) : clock_(clock) {
    auto notify = [this] { changed_.emit(); };
    leases_.observe(notify);
    peers_.observe(notify);
    notes_.observe(notify);
    recordingOwner_.observe(notify);
}

std::optional<Peer> Team::owner(const std::string& tab) const {
    auto lease = leases_->find(tab);
    if (lease == leases_->end()) return std::nullopt;
    // The end is exclusive: a claim made at second 1000 counts at 1119 and is gone at 1120.
    if (lease->second.expires > clock_.monotonic()) return lease->second.owner;
    return std::nullopt;
}

// Ownership is not checked here; checkAccess and handoff do that before they call it. Claiming
// again restarts the full 120 seconds.
void Team::claim(const std::string& tab, const Peer& peer) {
    Lease lease{peer, clock_.monotonic() + claimLength};
    leases_.modify([&](auto& leases) { leases[tab] = lease; });
}

void Team::checkAccess(const std::string& tab, const Peer& peer) {
    auto current = owner(tab);
    // An unclaimed tab, or one whose claim has expired, passes without being claimed for the
    // caller.
    if (!current) return;
    if (current->id != peer.id) throw BrenloError(claimedBefore + current->name + claimedAfter);
    claim(tab, peer);
}

void Team::handoff(const std::string& tab, const Peer& from, const std::string& to, const std::string& text) {
    auto current = owner(tab);
    if (!current || current->id != from.id) throw BrenloError(claimBeforeHandoff);
    // Only a recently seen agent other than the caller can receive the tab. If none matches, the
    // loop ends in the throw and the caller's claim stays as it was.
    for (const Peer& peer : recent()) {
        if (peer.id != to || peer.id == from.id) continue;
        claim(tab, peer);
        post(text, from, tab, peer);
        return;
    }
    throw BrenloError(chooseAnotherAgent);
}

void Team::release(const std::string& tab) {
    leases_.modify([&](auto& leases) { leases.erase(tab); });
}

void Team::post(std::string text, const Peer& author, std::optional<std::string> tab, std::optional<Peer> target) {
    TeamNote note{newUUID(), clock_.wall(), author, std::move(text), std::move(tab), std::move(target)};
    notes_.modify([&](auto& notes) {
        notes.insert(notes.begin(), std::move(note));
        // One note goes in per call, so dropping one from the back holds the limit: the 26th
        // pushes out the oldest.
        if (notes.size() > notesKept) notes.pop_back();
    });
}

void Team::visit(const Peer& peer) {
    auto now = clock_.monotonic();
    peers_.modify([&](auto& peers) {
        // Replaces the whole entry, so a changed name takes effect along with the new time.
        peers[peer.id] = Sighting{peer, now};
        if (peers.size() <= peersKept) return;
        // The peer just stored is never the one evicted, even when others were seen at the
        // same instant; among equal oldest times the first met goes.
        auto oldest = peers.end();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->first == peer.id) continue;
            if (oldest == peers.end() || it->second.seen < oldest->second.seen) oldest = it;
        }
        // More than 64 entries means at least one besides the caller's, so an oldest one has been
        // found.
        peers.erase(oldest);
    });
}

std::vector<Peer> Team::recent() const {
    auto now = clock_.monotonic();
    std::vector<const Sighting*> seen;
    for (const auto& [id, sighting] : *peers_) {
        // An agent seen at second 1000 is listed at 1299 but not at 1300.
        if (now - sighting.seen < recentWindow) seen.push_back(&sighting);
    }
    // The pointers lead into the map, which does not change during this call. Agents seen at the
    // same instant stay in id order, the order of the map.
    std::stable_sort(seen.begin(), seen.end(), [](const Sighting* a, const Sighting* b) { return a->seen > b->seen; });
    std::vector<Peer> result;
    result.reserve(seen.size());
    for (const Sighting* sighting : seen) result.push_back(sighting->peer);
    return result;
}

void Team::reset() {
    peers_.set({});
    leases_.set({});
    notes_.set({});
    recordingOwner_.set(std::nullopt);
}

}  // namespace brenlo
