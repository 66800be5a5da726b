#pragma once

// The binary-patch tool that rebuilds a release archive from the previous one: the system's
// bspatch (bsdiff's format), started with three paths as its arguments, its standard streams on
// the null device and no other descriptor, and ended by a watchdog once its time is up.

#include <chrono>
#include <filesystem>

#include <gio/gio.h>

namespace brenlo {

class PatchTool {
public:
    static constexpr const char* systemPath = "/usr/bin/bspatch";
    static constexpr std::chrono::milliseconds timeLimit = std::chrono::seconds(20);

    // The system's tool with its time limit; tests give a tool and a limit of their own.
    explicit PatchTool(std::filesystem::path path = systemPath, std::chrono::milliseconds limit = timeLimit);

    const std::filesystem::path& path() const { return path_; }
    std::chrono::milliseconds limit() const { return limit_; }

    // Writes `out` from `base` and `patch` and returns whether the tool exited with status 0
    // before the limit. A tool still running at the limit, or when `stop` is cancelled, is sent
    // SIGTERM; either way it is reaped before this returns. Blocks; safe on any thread. Throws
    // PlatformError when the tool cannot be started or waited for.
    bool apply(const std::filesystem::path& base, const std::filesystem::path& out, const std::filesystem::path& patch,
               GCancellable* stop = nullptr) const;

private:
    std::filesystem::path path_;
    std::chrono::milliseconds limit_;
};

}  // namespace brenlo
