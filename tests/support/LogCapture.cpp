/*
 * Installs one GLib log handler per domain on construction and removes them on destruction; in
 * between, messages are appended to a list. A mutex guards that list, because GLib calls the
 * handler on whichever thread logs.
 */
#include "tests/support/LogCapture.h"

#include <algorithm>

namespace brenlo::testing {

LogCapture::LogCapture(std::vector<const char*> domains) {
    // GLib passes fatal and recursive messages to a handler only if it is registered with those
    // two flags as well.
    const auto levels =
        GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : domains)
        handlers_.emplace_back(domain, g_log_set_handler(domain, levels, &received, this));
}

LogCapture::~LogCapture() {
    for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

void LogCapture::received(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->mutex_);
    // A null message is kept as an empty string, so it still counts as one.
    capture->messages_.emplace_back(message ? message : "");
}

}  // namespace brenlo::testing
