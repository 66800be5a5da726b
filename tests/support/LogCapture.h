#pragma once

// Collects the warnings and criticals GLib logs while it lives, instead of printing them, so a
// test can check what the code under test logged (and that it logged nothing else).

#include <mutex>
#include <string>
#include <vector>

#include <glib.h>

namespace brenlo::testing {

class LogCapture {
public:
    // The log domains to listen to; nullptr is the browser's own (no domain).
    explicit LogCapture(std::vector<const char*> domains = {nullptr});
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, oldest first.
    std::vector<std::string> messages() const;
    // How many messages so far contain `text`.
    int count(const std::string& text) const;

private:
    static void received(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self);

    std::vector<std::pair<const char*, guint>> handlers_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace brenlo::testing
