// Recordings of real agent tabs under Xvfb, through the session's recorder and the recording
// tools, checked in the MP4 files they leave.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/Movie.h"
#include "Brenlo/agents/RecordTools.h"
#include "Brenlo/agents/Recorder.h"
#include "Brenlo/agents/TeamTools.h"
#include "Brenlo/app/Delegate.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/HoldBack.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Mp4Reader.h"
#include "tests/support/TestFiles.h"

namespace brenlo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readMp4;
using testing::runTask;
using testing::runUntil;

// The script moves the box 7 pixels every 50 ms and wraps at 400, so margins run 0, 7, 14 up to
// 399 and then 6. The picture keeps changing while it is recorded.
constexpr const char* page = R"page(<html><head><title>Recorded</title></head>
<body style="margin:0;background:#2a6">
<h1 style="font-size:64px">Being recorded</h1>
<div id="box" style="width:120px;height:120px;background:#c22"></div>
<script>let n = 0; setInterval(() => { box.style.marginLeft = (n++ * 7 % 400) + 'px'; }, 50);</script>
</body></html>)page";

// Each test drives the session's own recorder over a real window and a local page. `size` carries
// the expected movie dimensions from the start of a recording to expectMovie(), so every path that
// records and then checks a file has to go through remember() first.
class Recordings : public testing::AgentCallsTest {
protected:
    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/", page);
        browser = window();
    }

    // Ends a recording that a test left running and gives its movie time to finish before the base
    // class takes the session down. The frame source is put back because one test replaces it, and
    // only after finishing, so an ending recording keeps the source it began with.
    void TearDown() override {
        recorder().endIfNeeded();
        runUntil([&] { return !recorder().finishing(); }, 8000);
        recorder().frames = [](WebKitWebView* view, int width) { return Capture::frame(view, width); };
        AgentCallsTest::TearDown();
    }

    Recorder& recorder() { return session.agents->recorder; }

    // An agent tab on the page, selected in the window, with the agent pointer over it.
    std::string shownTab() {
        std::string id = open(server.url("/"));
        call("browser_focus", {{"tab", id}});
        AgentPointer::of(*tab(id)).show(AgentPoint{0.5, 0.5, "click", agent.name});
        return id;
    }

    // Takes the size before recording begins, while the tab is still the one on show. `shown`
    // keeps the tab alive across the call, since the recorder is handed both its web view and the
    // tab itself.
    void start(const std::string& id, int seconds) {
        auto shown = tab(id);
        remember(id);
        recorder().start(shown->web.get().get(), *shown, seconds);
    }

    // Turns the outcome of stop() into a string, so a test can compare a failure message or
    // `succeeded` in a single expectation. Only BrenloError is caught; another exception would
    // leave the helper and fail the test.
    std::string stopError() {
        try {
            runTask(recorder().stop(), 20000);
        } catch (const BrenloError& e) {
            return e.message;
        }
        return succeeded;
    }

    // The movie size for the tab's view as it is now, before a switch hides it.
    void remember(const std::string& id) {
        auto web = GTK_WIDGET(tab(id)->web.get().get());
        size = Movie::fit(gtk_widget_get_width(web), gtk_widget_get_height(web));
    }

    // Compares the file with the remembered size and the recorder's own count. The ASSERT leaves
    // only this helper when the file can't be read, so the calling test goes on after it.
    void expectMovie(const fs::path& file) {
        auto track = readMp4(file);
        ASSERT_TRUE(track) << file;
        EXPECT_EQ(track->width, size.width);
        EXPECT_EQ(track->height, size.height);
        EXPECT_EQ(track->timescale, std::uint32_t(Movie::timescale));
        EXPECT_GE(track->samples, 1u);
        // Each frame the recorder counted must be a sample in the file; a frame lost while the
        // movie was being closed would show up here.
        EXPECT_EQ(track->samples, std::uint32_t(recorder().frameCount()));
    }

    std::shared_ptr<Browser> browser;
    Movie::Size size;
};

TEST_F(Recordings, AOneSecondRecordingEndsByItselfWithAtMostTenFrames) {
    std::string id = shownTab();
    start(id, 1);
    EXPECT_TRUE(recorder().active());
    EXPECT_TRUE(recorder().isRecording(*tab(id)));
    // Both flags have to clear: a recording stops being active first and is still finishing while
    // its file is completed, so waiting on active() alone could read `lastFile` too early.
    ASSERT_TRUE(runUntil([&] { return !recorder().active() && !recorder().finishing(); }, 10000));
    ASSERT_TRUE(recorder().lastFile.get()) << recorder().errorText.get().value_or("");
    const fs::path file = *recorder().lastFile.get();
    EXPECT_EQ(file.parent_path().filename(), Recorder::capturesFolder);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with the prefix.
    EXPECT_EQ(file.filename().string().rfind(Recorder::filePrefix, 0), 0u);
    EXPECT_EQ(file.extension(), Recorder::fileExtension);
    // The mask keeps the permission bits for owner, group and others and the set-id and sticky
    // bits out of the comparison only where they lie beyond `all`. What remains must be full
    // access for the owner and nothing for anyone else.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    expectMovie(file);
    auto track = readMp4(file);
    ASSERT_TRUE(track);
    EXPECT_LE(track->samples, 10u);
    // Frames are captured from a live page, so the length may be off by a quarter of a second
    // either way: 0.75 to 1.25 passes.
    EXPECT_NEAR(track->seconds(), 1.0, 0.25);
    json status = recorder().status();
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["path"], file.string());
    EXPECT_EQ(status["tab"], id);
}

TEST_F(Recordings, SwitchingTabsEndsTheRecordingAndKeepsItsMovie) {
    std::string id = shownTab();
    start(id, 60);
    ASSERT_TRUE(runUntil([&] { return recorder().frameCount() >= 3; }, 10000));
    auto other = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    // Selecting the new tab ends the recording before newTab() returns, but the movie isn't ready
    // yet. The file appears only once the main loop has run, which is why `lastFile` is first
    // expected empty and then waited for.
    EXPECT_FALSE(recorder().active());
    EXPECT_FALSE(recorder().lastFile.get());
    ASSERT_TRUE(runUntil([&] { return recorder().lastFile.get().has_value(); }, 10000))
        << recorder().errorText.get().value_or("");
    EXPECT_FALSE(recorder().finishing());
    expectMovie(*recorder().lastFile.get());
}

TEST_F(Recordings, StoppingBeforeTheFirstFrameLeavesNoMovie) {
    std::string id = shownTab();
    // A capture that takes longer than the stop.
    recorder().frames = [](WebKitWebView* view, int width) -> Task<Recorder::Frame> {
        co_await sleepFor(400);
        auto capture = Capture::frame(view, width);
        co_return co_await capture;
    };
    // The replaced source sleeps for 400 ms before it captures, and the stop follows straight
    // away, so no frame has arrived by then. The recorder must report that as a failure and not
    // leave an empty movie behind.
    start(id, 60);
    EXPECT_EQ(stopError(), Recorder::noFrameMessage);
    EXPECT_FALSE(recorder().lastFile.get());
    EXPECT_EQ(recorder().status()["failure"], Recorder::noFrameMessage);
    EXPECT_EQ(recorder().frameCount(), 0);
}

TEST_F(Recordings, AStartWhileTheLastOneEndsIsRefused) {
    std::string id = shownTab();
    start(id, 60);
    ASSERT_TRUE(runUntil([&] { return recorder().frameCount() >= 1; }, 10000));
    // Begins the ending without waiting for it. The main loop doesn't run between here and the
    // second start, so that start is sure to meet a recorder that is still finishing.
    recorder().endIfNeeded();
    EXPECT_TRUE(recorder().finishing());
    EXPECT_EQ(testing::errorMessage([&] { start(id, 60); }), Recorder::inProgressMessage);
    // This stop joins the ending already under way and succeeds, which also shows that the refused
    // start did the first recording no harm.
    EXPECT_EQ(stopError(), succeeded);
    ASSERT_TRUE(recorder().lastFile.get());
}

TEST_F(Recordings, AHeldBackPipelineStopsWithinTheGuard) {
    std::string id = shownTab();
    start(id, 60);
    ASSERT_TRUE(runUntil([&] { return recorder().frameCount() >= 2; }, 10000));
    ASSERT_TRUE(recorder().movie());
    // Holding back the parser keeps the pipeline from completing, so the stop can end only through
    // the movie's own time guard. Two frames are awaited first so that the failure can't be the
    // one for a recording without frames.
    ASSERT_TRUE(testing::holdBack(recorder().movie()->pipeline(), "h264parse"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(stopError(), Movie::finishFailedMessage);
    // The extra 2000 ms leaves room for the work around the guard; without the guard the stop
    // would run into the longer limit in stopError().
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(Movie::finishGuardMs + 2000));
    EXPECT_FALSE(recorder().lastFile.get());
    EXPECT_FALSE(recorder().active() || recorder().finishing());
}

TEST_F(Recordings, TheRecordingToolsStartReportAndStopARecordingOfTheFocusedTab) {
    std::string id = open(server.url("/"));
    std::string front = open(server.url("/"));
    call("browser_focus", {{"tab", front}});
    // `front` is the selected tab at this point, so recording `id` is refused until the next call
    // brings it forward.
    EXPECT_EQ(error("browser_record_start", {{"tab", id}}), RecordTools::focusFirstMessage);
    call("browser_focus", {{"tab", id}});
    json started = call("browser_record_start", {{"tab", id}, {"seconds", 30}});
    // The tool starts the recording here instead of start(), so the size has to be noted by hand
    // while the tab is still shown.
    remember(id);
    EXPECT_EQ(started["recording"], true);
    EXPECT_EQ(started["tab"], id);
    EXPECT_EQ(call("browser_record_status")["recording"], true);
    // A second agent, to show that a recording can be stopped only by the one who started it. The
    // calls that follow come from the owner and are refused for another reason: the tab is being
    // recorded.
    const Peer other("agent-2", "Helper");
    EXPECT_EQ(error("browser_record_stop", json::object(), other), Dispatcher::recordingMessage);
    EXPECT_EQ(error("browser_release", {{"tab", id}}), TeamTools::recordedTabMessage);
    EXPECT_EQ(error("browser_handoff", {{"tab", id}, {"to", other.id}, {"text", "Yours."}}),
              TeamTools::recordedTabMessage);
    // A capture would open a tab of its own beside the recorded one; it waits until the movie ends.
    const auto tabsBefore = session.agentTabs().size();
    EXPECT_EQ(error("browser_capture", {{"url", server.url("/")}}), Dispatcher::stopRecordingMessage);
    // An unchanged count shows that the refusal came before a tab was opened, not after one was
    // opened and closed again.
    EXPECT_EQ(session.agentTabs().size(), tabsBefore);
    ASSERT_TRUE(runUntil([&] { return recorder().frameCount() >= 5; }, 30000));
    json stopped = call("browser_record_stop");
    EXPECT_EQ(stopped["recording"], false);
    EXPECT_GE(stopped["frames"].get<int>(), 5);
    ASSERT_TRUE(stopped.contains("path"));
    expectMovie(stopped["path"].get<std::string>());
    EXPECT_EQ(call("browser_record_status")["path"], stopped["path"]);
}

TEST_F(Recordings, QuittingWhileRecordingFinishesTheMovieAndRemovesTheStore) {
    std::string id = shownTab();
    std::vector<std::string> markers;
    // The marker's name is read now because quitting is expected to delete the marker, and the
    // name is needed afterwards to find the store's folders.
    for (const auto& entry : fs::directory_iterator(session.agents->storage.markers()))
        markers.push_back(entry.path().filename().string());
    ASSERT_EQ(markers.size(), 1u);
    start(id, 60);
    ASSERT_TRUE(runUntil([&] { return recorder().frameCount() >= 3; }, 10000));
    int terminations = 0;
    Delegate delegate(session, [&] { ++terminations; });
    // The first answer cancels the quit so that the movie can be finished. The callback given to
    // the delegate reports later, from the main loop, that the application may end.
    EXPECT_EQ(delegate.applicationShouldTerminate(), Delegate::TerminateReply::terminateCancel);
    ASSERT_TRUE(runUntil([&] { return terminations > 0; }, 20000));
    ASSERT_TRUE(recorder().lastFile.get()) << recorder().errorText.get().value_or("");
    expectMovie(*recorder().lastFile.get());
    EXPECT_FALSE(session.agents->storage.pending());
    EXPECT_FALSE(fs::exists(session.agents->storage.markers() / markers[0]));
    // The store's folders are found from the marker's name, so this checks that the data on disk
    // went along with the marker.
    for (const auto& folder : AgentStorage::storeFolders(markers[0])) EXPECT_FALSE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace brenlo
