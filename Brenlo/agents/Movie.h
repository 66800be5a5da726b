#pragma once

// One silent H.264 MP4 being written: frames go in as 32-bit BGRx bitmaps (cairo's RGB24) at the
// movie's size with their presentation time, through appsrc, videoconvert, x264enc, h264parse and
// mp4mux into the file. Main thread only; the pipeline reports on the main context.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <cairomm/surface.h>

#include "Brenlo/platform/Task.h"

typedef struct _GstElement GstElement;

namespace brenlo {

class Movie {
public:
    static constexpr const char* formatUnavailableMessage = "Video format unavailable.";
    static constexpr const char* startFailedMessage = "Could not start recording.";
    static constexpr const char* bufferUnavailableMessage = "Video buffer unavailable.";
    static constexpr const char* drawFailedMessage = "Could not draw video frame.";
    static constexpr const char* writeFailedMessage = "Unable to write frame.";
    static constexpr const char* encoderFailedMessage = "Video encoder failed.";
    static constexpr const char* finishFailedMessage = "Could not finish recording.";

    // Output is fitted into this box, enlarged at most `maxScale` times.
    static constexpr double maxWidth = 1280;
    static constexpr double maxHeight = 960;
    static constexpr double maxScale = 2;
    // The movie track's time scale, in units a second.
    static constexpr int timescale = 600;
    // How long the end of the file may take before the movie is given up.
    static constexpr unsigned finishGuardMs = 5000;

    struct Size {
        int width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    // The movie size for a view of `width` × `height` points: fitted, even, at least 2 × 2.
    static Size fit(double width, double height);

    // Starts writing `file` for a view of `width` × `height` points. Throws BrenloError.
    Movie(const std::filesystem::path& file, double width, double height);
    ~Movie();
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    const Size& size() const { return size_; }
    // The encoder takes another frame now; when it does not, a tick passes without one.
    bool ready() const;
    // Why the pipeline failed, once it has.
    std::optional<std::string> failure() const;

    // Composes `frame` centred on black, with `pointer` (if any) drawn into `pointerRect` given in
    // the frame's top-left pixels, and queues it at `time` nanoseconds from the start. Throws
    // BrenloError.
    struct Pointer {
        Cairo::RefPtr<Cairo::ImageSurface> image;
        double x = 0, y = 0, width = 0, height = 0;
    };
    void append(const Cairo::RefPtr<Cairo::ImageSurface>& frame, const std::optional<Pointer>& pointer,
                std::int64_t time);
    // Ends the movie at `end` nanoseconds and waits until the file is complete, at most
    // `finishGuardMs`. Throws BrenloError; the pipeline is torn down either way.
    Task<void> finish(std::int64_t end);
    // Gives the movie up at once; what was written stays on disk.
    void cancel();

    // The pipeline, for tests that hold it back.
    GstElement* pipeline() const;

private:
    struct State;
    Size size_;
    std::shared_ptr<State> state_;
};

}  // namespace brenlo
