/*
 * Answers every lookup from one fixed table built at compile time, by a linear scan that the icon
 * lookup and the membership test share. The scan does not rely on the table's order. A symbol
 * without an entry still gets a drawable icon name, so callers of the icon lookup never have to
 * handle null. The names handed out are string literals, which callers neither copy nor free.
 */
#include "Brenlo/widgets/Symbols.h"

#include <glib.h>

#include <array>

namespace brenlo::symbols {

namespace {

// Keep the entries sorted by symbol name; add yours where it belongs.
constexpr std::array table = std::to_array<std::pair<std::string_view, const char*>>({
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"arrow.down.circle.fill", "software-update-available-symbolic"},
    {"arrow.right", "go-next-symbolic"},
    {"arrow.up.circle.fill", "mail-send-symbolic"},
    {"bell.badge.fill", "preferences-system-notifications-symbolic"},
    {"book", "user-bookmarks-symbolic"},
    {"bubble.left", "chat-message-new-symbolic"},
    {"checkmark.circle", "emblem-ok-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"chevron.down", "go-down-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"chevron.up", "go-up-symbolic"},
    {"clock", "alarm-symbolic"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"cursorarrow.rays", "input-mouse-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"ellipsis", "view-more-horizontal-symbolic"},
    {"exclamationmark.circle", "dialog-warning-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"globe", "web-browser-symbolic"},
    {"hand.raised.fill", "dialog-warning-symbolic"},
    {"key", "dialog-password-symbolic"},
    {"key.fill", "dialog-password-symbolic"},
    {"lock", "channel-secure-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"mic.fill", "audio-input-microphone-symbolic"},
    {"mic.slash", "microphone-disabled-symbolic"},
    {"mic.slash.fill", "microphone-disabled-symbolic"},
    {"network.slash", "network-offline-symbolic"},
    {"pause.circle", "media-playback-pause-symbolic"},
    {"person.badge.key", "auth-fingerprint-symbolic"},
    {"person.badge.key.fill", "auth-fingerprint-symbolic"},
    {"person.circle.fill", "avatar-default-symbolic"},
    {"phone.down.fill", "call-stop-symbolic"},
    {"phone.fill", "call-start-symbolic"},
    {"play.circle", "media-playback-start-symbolic"},
    {"plus", "list-add-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic"},
    {"rectangle.inset.filled", "screen-shared-symbolic"},
    {"rectangle.on.rectangle", "video-display-symbolic"},
    {"return", "mail-reply-sender-symbolic"},
    {"speaker.slash.fill", "audio-volume-muted-symbolic"},
    {"speaker.wave.1", "audio-volume-low-symbolic"},
    {"speaker.wave.3.fill", "audio-volume-high-symbolic"},
    {"square.on.square", "view-paged-symbolic"},
    {"star", "non-starred-symbolic"},
    {"star.fill", "starred-symbolic"},
    {"stop.circle.fill", "media-playback-stop-symbolic"},
    {"terminal.fill", "utilities-terminal-symbolic"},
    {"waveform", "audio-volume-high-symbolic"},
    {"xmark", "process-stop-symbolic"},
});

// Returns the icon of the first entry whose whole name equals `symbol`; of two entries with the
// same name, the later would never be reached. Case and suffixes count, so "star" does not match
// "star.fill". Null means there is no entry, which `known` reports as false and `iconName` turns
// into its fallback.
const char* find(std::string_view symbol) {
    for (const auto& [name, icon] : table)
        if (name == symbol) return icon;
    return nullptr;
}

}  // namespace

const char* iconName(std::string_view symbol) {
    if (const char* icon = find(symbol)) return icon;
    // A string view need not end in a zero byte, so its length is passed as the precision. The
    // `.*` in the format takes an int, hence the cast.
    g_warning("No icon for the symbol %.*s", static_cast<int>(symbol.size()), symbol.data());
    return "image-missing";
}

bool known(std::string_view symbol) { return find(symbol) != nullptr; }

// The span looks into the table itself, not a copy. The table lasts as long as the program, so the
// span may be kept.
std::span<const std::pair<std::string_view, const char*>> all() { return table; }

}  // namespace brenlo::symbols
