#pragma once

// The agent recorder: a silent MP4 of one agent tab at a time, at most ten frames a second with
// the agent pointer drawn in, into $XDG_DATA_HOME/brenlo/Captures.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairomm/surface.h>
#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Movie;
class Tab;

class Recorder {
public:
    static constexpr const char* inProgressMessage = "A recording is already in progress.";
    static constexpr const char* showTabMessage = "Show the tab first.";
    static constexpr const char* noFrameMessage = "Stopped before the first frame.";
    static constexpr const char* noRecordingMessage = "There is no recording.";
    static constexpr const char* capturesFolder = "Captures";
    static constexpr const char* filePrefix = "Brenlo-";
    static constexpr const char* fileExtension = ".mp4";
    // One frame at most per tick.
    static constexpr unsigned tickMs = 100;

    // A bitmap of the visible area of a web view, at most `width` pixels wide.
    using Frame = Cairo::RefPtr<Cairo::ImageSurface>;
    using FrameSource = std::function<Task<Frame>(WebKitWebView* view, int width)>;

    // Frames come from Capture::frame unless another source is given.
    explicit Recorder(FrameSource frames = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Where the frames come from.
    FrameSource frames;

    // The movie of the last recording that completed; kept until the next recording starts.
    Observable<std::optional<std::filesystem::path>> lastFile;
    // Why the last recording failed; kept until the next recording starts.
    Observable<std::optional<std::string>> errorText;

    // Frames are being taken.
    bool active() const { return active_.get(); }
    // A recording is being finished and written.
    bool finishing() const { return finishing_.get(); }
    // Calls `fn` whenever `active()` or `finishing()` changes.
    sigc::connection observe(std::function<void()> fn) const;
    // Frames appended in the current or last recording.
    int frameCount() const { return frames_; }
    // The id of the tab being (or last) recorded; empty until the first recording.
    const std::string& tabID() const { return tabID_; }
    // Whether `tab` is the tab being recorded.
    bool isRecording(const Tab& tab) const;
    // "recording", "finishing", "frames", and "tab", "path" and "failure" when known.
    nlohmann::json status() const;

    // Begins recording `view` of `tab` for `seconds`; returns at once. Throws BrenloError.
    void start(WebKitWebView* view, Tab& tab, int seconds);
    // Stops the running recording, waits until its file is written and gives the status.
    // Throws the recording's failure as a BrenloError.
    Task<nlohmann::json> stop();
    // Ends a running recording without waiting for it.
    void endIfNeeded();

    // The movie being written, for tests that hold its pipeline back.
    const Movie* movie() const { return movie_.get(); }

private:
    Task<void> run(GObjectPtr<WebKitWebView> view, std::weak_ptr<Tab> tab, int seconds, std::filesystem::path file);
    void fail(const std::string& text);
    // The recording has ended, written or failed: the stops waiting for it go on.
    void ended();

    mutable sigc::signal<void()> changed_;
    Observable<bool> active_{false};
    Observable<bool> finishing_{false};
    bool ending_ = false;
    int frames_ = 0;
    std::string tabID_;
    std::shared_ptr<Movie> movie_;
    // The recording; it ends with the recorder.
    TaskSlot task_;
    // The stops waiting for the recording to end; they end with TaskCancelled when the recorder goes.
    std::vector<Completion<void>> stops_;
};

}  // namespace brenlo
