#pragma once

// The agent recorder: a silent MP4 of one agent tab at a time.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The movie of the last recording that completed; kept until the next recording starts.
    Observable<std::optional<std::filesystem::path>> lastFile;
    // Why the last recording failed; kept until the next recording starts.
    Observable<std::optional<std::string>> errorText;

    // Frames are being taken.
    bool active() const { return !tab_.expired(); }
    // The id of the tab being (or last) recorded; empty until the first recording.
    const std::string& tabID() const { return tabID_; }
    // Whether `tab` is the tab being recorded.
    bool isRecording(const Tab& tab) const;
    // A recording is being finished and written.
    bool finishing() const { return finishing_; }
    // Stops the running recording and waits until its file is written.
    Task<void> stop();
    // Ends a running recording without waiting for it.
    void endIfNeeded();

private:
    std::weak_ptr<Tab> tab_;
    std::string tabID_;
    bool finishing_ = false;
};

}  // namespace brenlo
