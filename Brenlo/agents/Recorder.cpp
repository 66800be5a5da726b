/*
 * Films a web view from one coroutine, begun by start and held in task_, which takes a bitmap per
 * tick and appends it to a movie. Ending early doesn't interrupt it: ending_ is set, the loop
 * notices at its next check and the movie is then finished. Success and failure both store their
 * result, clear the state flags and complete the waiting stops last. After cancellation the
 * coroutine returns without touching a member, since the recorder may be gone.
 */
#include "Brenlo/agents/Recorder.h"

#include <algorithm>
#include <chrono>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/CursorImage.h"
#include "Brenlo/agents/Movie.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Paths.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

std::int64_t nanoseconds(Clock::Monotonic span) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

std::string describe(const std::exception& e) {
    if (const auto* brenlo = dynamic_cast<const BrenloError*>(&e)) return brenlo->message;
    return e.what();
}

}  // namespace

Recorder::Recorder(FrameSource source) : frames(std::move(source)) {
    if (!frames) frames = [](WebKitWebView* view, int width) { return Capture::frame(view, width); };
    active_.observe([this] { changed_.emit(); });
    finishing_.observe([this] { changed_.emit(); });
}

Recorder::~Recorder() {
    // run holds its own reference to the movie, so dropping movie_ alone would not end it.
    if (movie_) movie_->cancel();
    // A cancelled recording ends without touching the recorder.
    task_.cancel();
}

sigc::connection Recorder::observe(std::function<void()> fn) const { return changed_.connect(std::move(fn)); }

// tabID_ outlives its recording, so the id alone proves nothing.
bool Recorder::isRecording(const Tab& tab) const { return active_.get() && tabID_ == tab.id; }

nlohmann::json Recorder::status() const {
    nlohmann::json reply = {{"recording", active_.get()}, {"finishing", finishing_.get()}, {"frames", frames_}};
    if (!tabID_.empty()) reply["tab"] = tabID_;
    if (const auto& file = lastFile.get()) reply["path"] = file->string();
    if (const auto& text = errorText.get()) reply["failure"] = *text;
    return reply;
}

void Recorder::start(WebKitWebView* view, Tab& tab, int seconds) {
    // A movie still being finished blocks a new one too, because both would share movie_, frames_
    // and stops_.
    if (active_.get() || finishing_.get()) throw BrenloError(inProgressMessage);
    GtkWidget* widget = GTK_WIDGET(view);
    const int width = view ? gtk_widget_get_width(widget) : 0;
    const int height = view ? gtk_widget_get_height(widget) : 0;
    if (!view || !gtk_widget_get_root(widget) || width <= 0 || height <= 0) throw BrenloError(showTabMessage);
    const auto folder = paths::data() / capturesFolder;
    if (!paths::ensureDirectory(folder)) throw PlatformError::last("Could not create " + folder.string());
    auto file = folder / (std::string(filePrefix) + newUUID() + fileExtension);
    movie_ = std::make_shared<Movie>(file, width, height);

    // The refusals above come first, so a refused start keeps the last recording's result. run
    // reads ending_ and frames_, so they are reset before it is created.
    active_ = true;
    lastFile = std::nullopt;
    errorText = std::nullopt;
    frames_ = 0;
    tabID_ = tab.id;
    ending_ = false;
    task_ = run(GObjectPtr<WebKitWebView>::retain(view), tab.weak_from_this(), seconds, std::move(file));
}

// The view is held strongly but the tab weakly: if the tab goes, frames continue without a
// pointer.
Task<void> Recorder::run(GObjectPtr<WebKitWebView> view, std::weak_ptr<Tab> tab, int seconds,
                         std::filesystem::path file) {
    auto movie = movie_;
    Clock& clock = Clock::shared();
    const auto begin = clock.monotonic();
    const auto length = std::chrono::duration_cast<Clock::Monotonic>(std::chrono::seconds(seconds));
    const auto tickLength = std::chrono::duration_cast<Clock::Monotonic>(std::chrono::milliseconds(tickMs));
    while (!ending_ && clock.monotonic() - begin < length) {
        const auto tick = clock.monotonic();
        // When the movie can't take a frame the tick is skipped, not queued; later frames keep
        // their timing because stamps come from the clock.
        if (movie->ready()) {
            Frame image;
            std::optional<std::string> failure;
            try {
                auto capture = frames(view.get(), movie->size().width);
                image = co_await capture;
            } catch (const TaskCancelled&) {
                co_return;
            } catch (const std::exception& e) {
                // Kept for later because C++ allows no co_await in a handler, and cancellation
                // must be checked before fail touches the recorder.
                failure = describe(e);
            }
            // A capture may end normally, or fail, after the recorder went.
            if (co_await isCancelled()) co_return;
            if (failure) {
                fail(*failure);
                co_return;
            }
            // A recording ended meanwhile keeps the frames it had.
            if (ending_) break;
            std::optional<Movie::Pointer> pointer;
            auto shown = tab.lock();
            auto* shownPointer = shown ? AgentPointer::find(*shown) : nullptr;
            if (shownPointer && shownPointer->cursor.get() && image) {
                // Frames are narrower than wide views and wider than scale-2 ones: a fraction.
                const double scale = static_cast<double>(image->get_width()) /
                                     std::max(1, gtk_widget_get_width(GTK_WIDGET(view.get())));
                // A view 1000 points wide captured at 800 pixels gives a scale of 0.8.
                if (auto layer = CursorImage::layer(*shownPointer->cursor.get(), image->get_width(),
                                                    image->get_height(), scale)) {
                    auto rect = CursorImage::fromTop(layer->rect, image->get_height());
                    pointer = Movie::Pointer{layer->image, rect.x, rect.y, rect.width, rect.height};
                }
            }
            try {
                if (!image) throw BrenloError(Movie::drawFailedMessage);
                // The first frame is stamped 0 however late it came. Later ones carry their tick's
                // start, not the capture's end: a tick begun 250 ms in gives 250,000,000 ns.
                movie->append(image, pointer, frames_ == 0 ? 0 : nanoseconds(tick - begin));
            } catch (const BrenloError& e) {
                fail(e.message);
                co_return;
            }
            ++frames_;
        } else if (auto failure = movie->failure()) {
            // Without this a failed movie that never becomes ready would keep the loop idling
            // until its seconds ran out.
            fail(*failure);
            co_return;
        }
        // Ticks count from their own start. A capture of 40 ms leaves a pause of 60 ms; one of 130
        // ms leaves none, and the next tick begins at once.
        if (clock.monotonic() < tick + tickLength) {
            auto pause = sleepUntil(tick + tickLength, clock);
            try {
                co_await pause;
            } catch (const TaskCancelled&) {
                co_return;
            }
        }
    }

    // endIfNeeded has already set these flags on an early end; when the time simply runs out, they
    // change here.
    active_ = false;
    finishing_ = true;
    if (frames_ == 0) {
        fail(noFrameMessage);
        co_return;
    }
    auto ending = movie->finish(nanoseconds(clock.monotonic() - begin));
    std::optional<std::string> failure;
    try {
        co_await ending;
    } catch (const TaskCancelled&) {
        co_return;
    } catch (const BrenloError& e) {
        failure = e.message;
    }
    if (co_await isCancelled()) co_return;
    if (failure) {
        fail(*failure);
        co_return;
    }
    // Set once finish has succeeded, so the status doesn't give a path for a movie still being
    // written.
    lastFile = file;
    movie_.reset();
    active_ = false;
    finishing_ = false;
    ended();
}

void Recorder::fail(const std::string& text) {
    if (movie_) movie_->cancel();
    movie_.reset();
    errorText = text;
    active_ = false;
    finishing_ = false;
    ended();
}

// The list is emptied before the loop, so a resumed caller that adds a new stop doesn't disturb
// the iteration.
void Recorder::ended() {
    // The stops go on inside this call, so everything they read is in place before it.
    for (auto& stop : std::exchange(stops_, {})) stop.complete();
}

// The flags change at once, though the coroutine may still be in a capture or a pause of up to one
// tick.
void Recorder::endIfNeeded() {
    if (!active_.get()) return;
    ending_ = true;
    active_ = false;
    finishing_ = true;
}

Task<nlohmann::json> Recorder::stop() {
    endIfNeeded();
    // Told by the recording rather than awaiting its task: a stop that is given up must not give
    // the movie up with it.
    if (task_.running()) {
        stops_.emplace_back();
        co_await stops_.back();
    }
    // With nothing running, the stored result answers, so a stop that comes after the time ran out
    // still gets the file or the failure.
    if (const auto& text = errorText.get()) throw BrenloError(*text);
    if (!lastFile.get()) throw BrenloError(noRecordingMessage);
    co_return status();
}

}  // namespace brenlo
