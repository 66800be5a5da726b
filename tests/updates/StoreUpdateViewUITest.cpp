// The update sheet as a user sees it: the real sheet window over a browser window under Xvfb,
// checking, downloading and verifying against the stand-in update service, with releases packed
// and signed by brenlo-sign with the keys this build made for itself. The copy under test is a
// build tree, which never updates itself; the rows that depend on the kind of copy give the
// sheet that kind.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Paths.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/SheetWindow.h"
#include "BuildConfig.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"
#include "tests/support/UpdateServiceStandIn.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::readFile;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using brenlo::testing::UpdateServiceStandIn;
using Failure = StoreUpdate::Failure;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The feed, the monitor and the expected texts share these two versions. The offered one must stay
// the higher one, or the sheet would find no update.
const std::string installed = "1.1.0";
const std::string offered = "1.2.0";
constexpr int releaseID = 7;
// The desktop file of the handler for ZIP files that records what it opens.
constexpr const char* recorderFile = "brenlo-test-zip-recorder.desktop";

int run(const std::vector<std::string>& command) { return brenlo::testing::runCommand(command); }

// The release archive of version `offered`, packed and signed as the maker does, once per run.
const std::string& releaseArchive() {
    // A function-local static is filled on first use, so the tests in one process share the same
    // bytes and the packing tool runs once.
    static const std::string bytes = [] {
        auto folder = brenlo::testing::TestHome::current().root() / "release";
        auto app = folder / "Brenlo";
        fs::create_directories(app / "bin");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the packing tool reads it.
        std::ofstream(app / "app.json") << json{
            {"CFBundleIdentifier", build::appID},
            {"CFBundleShortVersionString", offered},
            {"CFBundleExecutable", "brenlo"}}.dump();
        // Enough bytes that the download takes a few steps.
        std::string filler;
        // The numbers jump about so that compression cannot shrink the file to almost nothing: i =
        // 1 gives 7919, and i = 13 gives 102947 % 100003 = 2944. The loop ends once at least
        // 300,000 characters are there.
        for (int i = 0; filler.size() < 300000; ++i) filler += std::to_string(i * 7919 % 100003);
        // The filler follows "# " and holds no line break, so the file remains a valid shell
        // script whose second line is a comment.
        std::ofstream(app / "bin" / "brenlo") << "#!/bin/sh\n# " << filler << "\n";
        auto zip = folder / "release.zip";
        // The app directory itself is not signed: only the archive's signature matters here.
        EXPECT_EQ(run({BRENLO_SIGN, "pack", app.string(), zip.string(), "--unchecked", "--key",
                       (fs::path(BRENLO_BINARY_DIR) / "signing" / "update.key").string()}),
                  0);
        // A failed packing above is recorded without stopping the function, so the archive is read
        // in either case and the test goes on to fail.
        return readFile(zip);
    }();
    return bytes;
}

// Holds a session, a browser window and at most one sheet. A test usually calls offer() to load
// the service, show() to open the sheet, then press() and statusBecomes() to walk through its
// states. Some tests open the sheet through browser->showUpdates instead; that sheet belongs to
// the window, so `sheet` stays empty and the helpers that search it find nothing.
class StoreUpdateViewTest : public brenlo::testing::GtkTest {
protected:
    UpdateServiceStandIn service;
    ManualClock clock;
    brenlo::testing::ComposedSession fresh;
    BrowserSession& session = fresh.session;
    StoreMonitor* monitor = nullptr;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;
    std::unique_ptr<SheetWindow> sheet;
    int dismissals = 0;

    void SetUp() override {
        // The skip comes before anything is built. TearDown still runs after it and meets empty
        // pointers, which reset() accepts.
        if (!fs::exists(fs::path(BRENLO_BINARY_DIR) / "signing" / "update.key"))
            GTEST_SKIP() << "this build holds no secret key to sign with";
        std::error_code ignored;
        // An archive left by an earlier test would falsify the checks on whether a file was saved.
        // The error is ignored because the folder may not exist yet.
        fs::remove_all(paths::downloads(), ignored);
        session.openWindow = nullptr;
        // The version comes from a virtual call made here and not in a constructor, so a derived
        // fixture's answer is used. The monitor must be in the session before the window is built
        // over it.
        monitor = &session.updates.emplace(session.defaults(), installedHere(), service.service(), clock);
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        window->set_hide_on_close(true);
        window->present();
        browser = window->browser();
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr; }));
    }
    // The installed version the monitor reads from the copy's app directory.
    virtual std::string installedHere() const { return installed; }

    void TearDown() override {
        // The sheet goes first because it was built over the window and its view refers to the
        // monitor.
        sheet.reset();
        browser.reset();
        window.reset();
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    // Offers `offered` with the archive `archive`, its digest `sha256` (the archive's own unless
    // given) and notes `notes`; the archive goes out `chunk` bytes every `intervalMs`.
    void offer(const std::string& archive, std::optional<std::string> sha256 = std::nullopt,
               const std::string& notes = "Faster tabs.", std::size_t chunk = 0, unsigned intervalMs = 0) {
        // A digest passed in goes both into the feed and into the digest file. The two then agree
        // with each other, and only the downloaded bytes contradict them. The stated size stays
        // the archive's true size.
        const std::string digest = sha256.value_or(StoreUpdate::digest(archive));
        auto release = service.release(offered, releaseID, std::int64_t(archive.size()), digest);
        release["release_notes"] = notes;
        service.serveFeed(UpdateServiceStandIn::feed(installed, release));
        UpdateServiceStandIn::Body body;
        body.bytes = archive;
        body.chunk = chunk;
        body.intervalMs = intervalMs;
        service.serve(UpdateServiceStandIn::downloadPath, body);
        service.serve(UpdateServiceStandIn::digestPath, digest + "\n");
    }

    // The sheet of a copy of the kind `copy` over the browser window; its owner closes it on
    // every dismissal unless an install is being prepared.
    void show(StoreUpdateView::Copy copy = {}) {
        sheet = std::make_unique<SheetWindow>(*window, std::make_unique<StoreUpdateView>(*monitor, copy), [this] {
            ++dismissals;
            // The callback is called from the sheet, so destroying the sheet right here would
            // delete an object whose code is still running. The idle handler does it after that
            // call has returned. While an install is prepared the dismissal is counted but the
            // sheet stays.
            if (!monitor->installing.get()) Glib::signal_idle().connect_once([this] { sheet.reset(); });
        });
        sheet->present();
    }

    // Gives null once the sheet is gone, so the helpers built on it answer false or an empty
    // string and a wait can keep polling while the sheet closes.
    GtkWidget* named(const char* name) const { return sheet ? findNamed(GTK_WIDGET(sheet->gobj()), name) : nullptr; }
    bool shown(const char* name) const {
        auto* widget = named(name);
        return widget && gtk_widget_is_visible(widget);
    }
    // An empty string stands for a missing widget, one that is no label, and a label without text.
    // A test that needs to tell these apart must check the widget itself.
    std::string text(const char* name) const {
        auto* widget = named(name);
        return widget && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "";
    }
    std::string status() const { return text("update-status"); }
    std::string label(const char* name) const {
        auto* widget = named(name);
        return widget && GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : "";
    }
    // The labels of the visible buttons, left to right.
    std::vector<std::string> buttons() const {
        // The names are asked in a fixed order and hidden buttons are left out, so a test can
        // compare the result with a plain list of labels. The main button has several names, one
        // for each action it can stand for.
        std::vector<std::string> out;
        for (const char* name :
             {"update-try-again", "update-install", "update-open", "update-show", "update-download", "update-close"})
            if (shown(name)) out.push_back(label(name));
        return out;
    }
    void press(const char* name) {
        auto* widget = named(name);
        // A fatal assertion in a helper leaves only the helper. The test is marked as failed, but
        // the caller's next line still runs.
        ASSERT_TRUE(widget) << name;
        gtk_widget_activate(widget);
    }
    bool statusBecomes(const std::string& expected, unsigned timeoutMs = 15000) {
        // Polls while the main loop runs, because the checks and downloads finish there. A status
        // that is passed through quickly could be missed, which is why some tests slow the
        // download down.
        return runUntil([&] { return status() == expected; }, timeoutMs);
    }
    // A screenshot of the sheet once it is laid out.
    std::string picture(const std::string& name) {
        std::string path;
        // A window has no size before its first layout, so the attempt is repeated until a file
        // was written. After a timeout the path is still empty, and the tests check for that.
        runUntil([&] {
            if (sheet->get_width() > 0 && sheet->get_height() > 0) path = saveScreenshot(*sheet, name);
            return !path.empty();
        });
        return path;
    }
    // Formats with GLib so that expected labels follow the same units and locale as the running
    // process. The returned C string belongs to the caller and is released with g_free.
    static std::string sized(std::uint64_t bytes) {
        std::unique_ptr<char, decltype(&g_free)> text(g_format_size(bytes), g_free);
        return text.get();
    }
};

TEST_F(StoreUpdateViewTest, TheCheckSaysWhatTheServiceAnswered) {
    struct Case {
        const char* name;
        std::function<void(UpdateServiceStandIn&)> serve;
        std::string status;
        std::vector<std::string> buttons;
    } cases[] = {
        {"no newer release",
         [](UpdateServiceStandIn& s) { s.serveFeed(UpdateServiceStandIn::feed(installed)); },
         StoreUpdateView::upToDateText,
         {StoreUpdateView::doneText}},
        {"service offline",
         [](UpdateServiceStandIn& s) { s.serve(UpdateServiceStandIn::feedPath, "down", 503); },
         StoreUpdate::offlineText,
         {StoreUpdateView::tryAgainText, StoreUpdateView::doneText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service must be set up before show(), since the sheet begins its check by itself
        // when it opens.
        c.serve(service);
        show();
        EXPECT_TRUE(statusBecomes(c.status)) << status();
        EXPECT_EQ(buttons(), c.buttons);
        EXPECT_FALSE(shown("update-notes"));
        EXPECT_EQ(text("update-installed"), "Installed v1.1.0  ·  " + std::string(build::targetLabel));
        sheet.reset();
    }
    // "Try Again" asks once more.
    service.serve(UpdateServiceStandIn::feedPath, "down", 503);
    show();
    ASSERT_TRUE(statusBecomes(StoreUpdate::offlineText));
    // The answer changes while the old failure is still on display. The sheet can reach the new
    // status only by sending a second request.
    service.serveFeed(UpdateServiceStandIn::feed(installed));
    press("update-try-again");
    EXPECT_TRUE(statusBecomes(StoreUpdateView::upToDateText)) << status();
}

TEST_F(StoreUpdateViewTest, AFoundReleaseDownloadsWithProgressAndIsVerifiedInTheDownloadFolder) {
    const auto& archive = releaseArchive();
    std::string notes;
    // "é" takes two bytes in UTF-8. The limit is 4000 characters, so 8000 of the 10,000 bytes must
    // be shown; a cut after 4000 bytes would leave just 2000 characters.
    for (int i = 0; i < 5000; ++i) notes += "é";
    // Sending 16,384 bytes every 40 ms stretches the download, so the states in between last long
    // enough to be observed and photographed.
    offer(archive, std::nullopt, notes, 16384, 40);
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    const std::string download = "Download " + sized(archive.size());
    EXPECT_EQ(buttons(), (std::vector<std::string>{download, StoreUpdateView::doneText}));
    EXPECT_TRUE(shown("update-notes"));
    std::string cut;
    for (int i = 0; i < 4000; ++i) cut += "é";
    const std::string shownNotes = text("update-notes");
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints a character count and not
    // thousands of letters.
    EXPECT_TRUE(shownNotes == cut) << "notes of " << g_utf8_strlen(shownNotes.c_str(), -1) << " characters";
    EXPECT_FALSE(picture("update-sheet-found").empty());

    press("update-download");
    ASSERT_TRUE(statusBecomes("Downloading and verifying v1.2.0…"));
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::cancelText}));
    EXPECT_FALSE(shown("update-notes"));
    EXPECT_TRUE(shown("update-progress"));
    const std::string total = " of " + sized(archive.size());
    // The line has the form "done of total". Waiting for one that does not start from zero ensures
    // that bytes have arrived, and the next wait then needs a further change, so a line that jumps
    // once and stops would fail.
    ASSERT_TRUE(runUntil([&] {
        auto line = text("update-sizes");
        return line.ends_with(total) && line != sized(0) + total;
    }));
    auto first = text("update-sizes");
    EXPECT_TRUE(runUntil([&] { return text("update-sizes") != first; })) << "the progress line does not advance";
    EXPECT_FALSE(picture("update-sheet-downloading").empty());

    ASSERT_TRUE(statusBecomes(
        "Verified v1.2.0 in Downloads. This development copy uses a separate profile. Install the TROM app manually."));
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::openText, StoreUpdateView::showText,
                                                   StoreUpdateView::doneText}));
    EXPECT_FALSE(shown("update-notes"));
    EXPECT_FALSE(shown("update-progress"));
    // Compares the saved file byte for byte with what was served, under the name that StoreUpdate
    // derives from the version.
    EXPECT_EQ(readFile(paths::downloads() / StoreUpdate::archiveName(offered)), archive);
    EXPECT_FALSE(picture("update-sheet-verified").empty());
}

// Before the handler below is registered: in a run of the whole program, GIO has then seen no
// handler for ZIP files yet (each test of ctest's runs in a process of its own).
TEST_F(StoreUpdateViewTest, OpeningTheArchiveWithNoHandlerForZipFilesShowsWhatTheDesktopSaid) {
    // The recorder's desktop file exists once zipRecorder() has run with this test home, and then
    // the "no handler" premise no longer holds.
    if (fs::exists(fs::path(g_get_user_data_dir()) / "applications" / recorderFile))
        GTEST_SKIP() << "a handler for ZIP files is registered in this process";
    offer(releaseArchive());
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    press("update-download");
    ASSERT_TRUE(runUntil([&] { return shown("update-open"); }));
    const auto saved = paths::downloads() / StoreUpdate::archiveName(offered);
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(saved.c_str()));
    GError* error = nullptr;
    // The query must return null, and GIO then fills the error, which is released below. The
    // handler's id is evaluated only when the assertion fails, so it is never asked of a null
    // handler.
    GAppInfo* handler = g_file_query_default_handler(file.get(), nullptr, &error);
    ASSERT_FALSE(handler) << g_app_info_get_id(handler);
    g_error_free(error);
    // What GIO answers a launch of the file with its default handler now.
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
    // The callback writes into this local through a raw pointer, so the function has to stay here
    // until the text is set. Non-empty also serves as the sign that the call has finished.
    std::string said;
    g_app_info_launch_default_for_uri_async(
        uri.get(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            GError* failure = nullptr;
            auto& text = *static_cast<std::string*>(data);
            if (g_app_info_launch_default_for_uri_finish(result, &failure)) {
                text = "launched";
            } else {
                text = failure->message;
                g_error_free(failure);
            }
        },
        &said);
    // GIO is asked directly first, and its own words become the expected status. The sentence can
    // depend on the library and the language, so it is not written into the test.
    ASSERT_TRUE(runUntil([&] { return !said.empty(); }));
    ASSERT_NE(said, "launched");
    press("update-open");
    ASSERT_TRUE(statusBecomes(said)) << status();
    // The verified archive stays offered.
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::openText, StoreUpdateView::showText,
                                                   StoreUpdateView::doneText}));
    EXPECT_TRUE(fs::exists(saved));
}

// A desktop application registered for ZIP archives in the test home that writes down every
// file it is asked to open. Made before anything in the process asks GIO for applications.
fs::path zipRecorder() {
    // The static makes the registration happen once per process. Later calls return the path of
    // the same log.
    static const fs::path log = [] {
        auto home = brenlo::testing::TestHome::current().root();
        auto data = fs::path(g_get_user_data_dir()), config = fs::path(g_get_user_config_dir());
        auto opened = home / "opened.log";
        auto script = home / "zip-recorder";
        // The script appends its first argument as one line. The desktop entry passes a single
        // local path through %f, so each opened file adds one line with its path.
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
        // The desktop entry starts the script directly, so it needs its execute bits.
        fs::permissions(script, fs::perms(0755));
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / recorderFile)
            << "[Desktop Entry]\nType=Application\nName=ZIP Recorder\nExec=" << script.string()
            << " %f\nMimeType=application/zip;\nNoDisplay=true\n";
        fs::create_directories(config);
        // The MimeType line above only declares that the application can open ZIP files. This
        // entry makes it the default one.
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\napplication/zip=" << recorderFile << "\n";
        return opened;
    }();
    return log;
}

TEST_F(StoreUpdateViewTest, ACopyThatMayNotUpdateItselfOpensTheVerifiedArchiveWithTheDesktopsHandler) {
    // Registers the handler before the sheet is opened or the archive handed over, in keeping with
    // the rule stated above zipRecorder().
    const auto opened = zipRecorder();
    offer(releaseArchive());
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    press("update-download");
    ASSERT_TRUE(runUntil([&] { return shown("update-open"); }));
    press("update-open");
    ASSERT_TRUE(statusBecomes(StoreUpdateView::extractText)) << status();
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::openText, StoreUpdateView::showText,
                                                   StoreUpdateView::doneText}));
    const auto saved = paths::downloads() / StoreUpdate::archiveName(offered);
    // The handler is a separate process, so its line arrives some time after the status has
    // changed. The whole log must equal one path, which also rules out entries from other files.
    EXPECT_TRUE(runUntil([&] { return readFile(opened) == saved.string() + "\n"; })) << readFile(opened);
}

TEST_F(StoreUpdateViewTest, ADevelopmentPairIsToldToUpdateThePairAndOfferedNoDownload) {
    offer(releaseArchive());
    // The flags differ from the standalone case below, which passes {true, false}. A newer release
    // is on offer, yet the sheet must show neither a download button nor an install button.
    show({false, true});
    ASSERT_TRUE(statusBecomes(StoreUpdateView::signedPairText));
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::doneText}));
}

TEST_F(StoreUpdateViewTest, AnArchiveThatIsNotTheOneTheFeedStatesIsNotSaved) {
    // Sixty-four times "a" is a well-formed digest, so the feed is accepted and the release is
    // offered. The mismatch shows only after the download, when the bytes are hashed.
    offer(releaseArchive(), std::string(64, 'a'));
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    press("update-download");
    ASSERT_TRUE(statusBecomes(StoreUpdate::damagedText));
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::tryAgainText, StoreUpdateView::doneText}));
    EXPECT_FALSE(fs::exists(paths::downloads() / StoreUpdate::archiveName(offered)));
}

TEST_F(StoreUpdateViewTest, AStandaloneCopyOffersTheInstallAndKeepsTheArchiveWhenTheInstallerRefuses) {
    offer(releaseArchive());
    // The first flag makes the verified state offer an install where other copies offer to open
    // the archive.
    show({true, false});
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    press("update-download");
    ASSERT_TRUE(statusBecomes("Verified v1.2.0. Save your work before restarting Brenlo."));
    EXPECT_EQ(buttons(), (std::vector<std::string>{StoreUpdateView::installText, StoreUpdateView::showText,
                                                   StoreUpdateView::doneText}));
    press("update-install");
    GtkWidget* confirm = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The confirmation is a top-level window of its own, so it is looked up by name among all
        // windows of the process and not inside the sheet.
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_name() == "update-confirm" && w->get_visible()) confirm = GTK_WIDGET(w->gobj());
        return confirm != nullptr;
    }));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(confirm)), StoreUpdateView::confirmTitle);
    // Sends the dialog the answer that its "install" button would give, without a click.
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(confirm), "install");
    // This build tree may not replace itself: the installer refuses with the location text.
    ASSERT_TRUE(statusBecomes(StoreUpdate::locationText));
    // The refusal must clear this flag and make the button usable again. A flag left set would
    // keep the sheet from being closed.
    EXPECT_FALSE(monitor->installing.get());
    EXPECT_TRUE(gtk_widget_get_sensitive(named("update-install")));
    EXPECT_TRUE(shown("update-install"));
    // The refused install must not consume the verified archive, so the user can still reach it in
    // the folder.
    EXPECT_TRUE(fs::exists(paths::downloads() / StoreUpdate::archiveName(offered)));
}

TEST_F(StoreUpdateViewTest, OpeningTheSheetCancelsTheWaitingAutomaticCheckAndAsksOnce) {
    service.serveFeed(UpdateServiceStandIn::feed(installed));
    monitor->setAutomatic(true);
    monitor->activated();
    // Confirms that an automatic check really is waiting. Without it, the later check that nothing
    // is pending would prove nothing.
    ASSERT_TRUE(monitor->pending());
    // Through the window's own slot.
    browser->showUpdates = true;
    ASSERT_TRUE(runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_name() == "update-sheet") return true;
        return false;
    }));
    // The opened sheet has taken over, so the waiting check must be gone before the clock moves.
    EXPECT_FALSE(monitor->pending());
    // The sheet's own check answers; the automatic one, past its delay now, never asks.
    GtkWidget* shownSheet = nullptr;
    for (auto* w : Gtk::Window::list_toplevels())
        if (w->get_name() == "update-sheet") shownSheet = GTK_WIDGET(w->gobj());
    ASSERT_TRUE(runUntil([&] {
        auto* status = findNamed(shownSheet, "update-status");
        return status && std::string(gtk_label_get_text(GTK_LABEL(status))) == StoreUpdateView::upToDateText;
    }));
    // Moves one second past the automatic delay. A check that was still scheduled would now raise
    // the request count from 1 to 2.
    clock.advance(StoreMonitor::checkDelay.count() + 1);
    settle();
    EXPECT_EQ(service.hits(UpdateServiceStandIn::feedPath), 1);
    browser->showUpdates = false;
}

TEST_F(StoreUpdateViewTest, ClosingDuringADownloadStopsItAndReopeningChecksFirst) {
    // Sending 4096 bytes every 100 ms keeps the download running long enough to be interrupted.
    offer(releaseArchive(), std::nullopt, "Faster tabs.", 4096, 100);
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    press("update-download");
    // rfind with position 0 tests whether the line starts with the zero size. It also differs from
    // 0 for an empty line, hence the second condition. Together they wait until some bytes have
    // arrived.
    ASSERT_TRUE(
        runUntil([&] { return text("update-sizes").rfind(sized(0), 0) != 0 && !text("update-sizes").empty(); }));
    press("update-close");
    // The dismissal callback from show() clears the sheet in an idle handler, so the loop must run
    // before the pointer is empty.
    ASSERT_TRUE(runUntil([&] { return !sheet; }));
    EXPECT_TRUE(runUntil([&] { return service.abandoned() > 0; })) << "the server never saw the connection close";
    // Remembered before reopening, so that the last check counts just the requests made by the
    // second sheet.
    const int checks = service.hits(UpdateServiceStandIn::feedPath);
    show();
    // Read straight after show(), before the test waits for an answer. The sheet must open in the
    // checking state and not with the release found before.
    EXPECT_EQ(status(), StoreUpdateView::checkingText);
    ASSERT_TRUE(statusBecomes("Brenlo 1.2.0 is available."));
    EXPECT_EQ(service.hits(UpdateServiceStandIn::feedPath), checks + 1);
}

TEST_F(StoreUpdateViewTest, WhileAnInstallIsPreparedTheSheetCannotBeClosed) {
    service.serveFeed(UpdateServiceStandIn::feed(installed));
    // Opens the sheet through the browser's own flag and not through show(), so that the window's
    // handling of a dismissal is under test.
    browser->showUpdates = true;
    GtkWindow* shownSheet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_name() == "update-sheet") shownSheet = w->gobj();
        return shownSheet != nullptr;
    }));
    GtkWidget* root = GTK_WIDGET(shownSheet);
    ASSERT_TRUE(runUntil([&] {
        // The close button reads "Done" only after the check has ended, so this waits for a sheet
        // at rest.
        return std::string(gtk_button_get_label(GTK_BUTTON(findNamed(root, "update-close")))) ==
               StoreUpdateView::doneText;
    }));
    // Observers of the flag must react at once: the button's sensitivity is read on the next lines
    // without running the main loop.
    monitor->installing = true;
    auto* close = findNamed(root, "update-close");
    EXPECT_FALSE(gtk_widget_get_sensitive(close));
    gtk_widget_activate(close);
    // Tries the second way out, the window's own close request, which does not pass through the
    // button.
    gtk_window_close(shownSheet);
    settle();
    EXPECT_TRUE(browser->showUpdates.get());
    monitor->installing = false;
    EXPECT_TRUE(gtk_widget_get_sensitive(close));
    gtk_widget_activate(close);
    // The same button closes the sheet once the flag is cleared, so the earlier attempts failed
    // because of the flag and not because the button does nothing.
    EXPECT_TRUE(runUntil([&] { return !browser->showUpdates.get(); }));
}

// The sheet with key presses that go through an X server of this test's own to the sheet's window.
class StoreUpdateViewKeysTest : public StoreUpdateViewTest {
protected:
    static void SetUpTestSuite() {
        // The display and the backend have to be chosen before the base class starts GTK, because
        // GTK reads them when it connects. The base setup therefore comes last.
        ASSERT_TRUE(brenlo::testing::usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        StoreUpdateViewTest::SetUpTestSuite();
    }
};

TEST_F(StoreUpdateViewKeysTest, TheEscapeKeyDoesNothingWhileAnInstallIsPrepared) {
    ASSERT_TRUE(brenlo::testing::userInputAvailable());
    // GTK keeps the display it opened first. If that is not the private server, key presses sent
    // there would never reach the sheet.
    if (std::string(gdk_display_get_name(gdk_display_get_default())) != std::getenv("DISPLAY"))
        GTEST_SKIP() << "GTK started on another X server before this suite (run it in a process of its own)";
    service.serveFeed(UpdateServiceStandIn::feed(installed));
    // Through the window's own slot, whose owner refuses a dismissal while an install is prepared.
    browser->showUpdates = true;
    Gtk::Window* shownSheet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_name() == "update-sheet") shownSheet = w;
        return shownSheet != nullptr;
    }));
    GtkWidget* root = GTK_WIDGET(shownSheet->gobj());
    ASSERT_TRUE(runUntil([&] {
        return std::string(gtk_button_get_label(GTK_BUTTON(findNamed(root, "update-close")))) ==
               StoreUpdateView::doneText;
    }));
    // The X server delivers keys to the window that has the focus, so pressing earlier could send
    // Escape elsewhere and let the test pass for the wrong reason.
    ASSERT_TRUE(runUntil([&] { return shownSheet->is_active(); }));
    monitor->installing = true;
    ASSERT_TRUE(brenlo::testing::pressKey(GDK_KEY_Escape));
    // Gives the key time to travel through the X server and the main loop before the sheet is
    // expected to be still there.
    settle();
    EXPECT_TRUE(browser->showUpdates.get());
    EXPECT_TRUE(gtk_widget_get_visible(root));
    // The same key closes the sheet once nothing is being prepared.
    monitor->installing = false;
    // This press also proves that keys do arrive at the sheet, so the first one was refused and
    // not lost.
    ASSERT_TRUE(brenlo::testing::pressKey(GDK_KEY_Escape));
    EXPECT_TRUE(runUntil([&] { return !browser->showUpdates.get(); }));
}

// A build tree has no app directory, so no installed version: it shows and checks as the build
// it is, the version About shows.
class StoreUpdateViewBuildTreeTest : public StoreUpdateViewTest {
protected:
    // An empty text stands for a copy without an app directory. The base SetUp passes it to the
    // monitor.
    std::string installedHere() const override { return ""; }
};

TEST_F(StoreUpdateViewBuildTreeTest, ABuildTreeChecksAsTheBuildItIs) {
    const std::string own = build::version;
    // With no installed version the shown one falls back to the version compiled into the build.
    EXPECT_EQ(StoreMonitor::shownVersion(""), own);
    const auto& archive = releaseArchive();
    // The version is set very high so that it stays newer than the build's own version as that
    // grows.
    auto release = service.release("999.0.0", releaseID, std::int64_t(archive.size()), StoreUpdate::digest(archive));
    // The feed has to name the build's own version as the current one, since a reply about another
    // version is refused.
    service.serveFeed(UpdateServiceStandIn::feed(own, release));
    show();
    ASSERT_TRUE(statusBecomes("Brenlo 999.0.0 is available.")) << status();
    EXPECT_EQ(text("update-installed"), "Installed v" + own + "  ·  " + std::string(build::targetLabel));
    // The count is asserted before the first query is read, so an empty list ends the test here.
    ASSERT_EQ(service.queries(UpdateServiceStandIn::feedPath).size(), 1u);
    // The separators on both sides make the match exact: with own version 1.2.0, a query for
    // 1.2.01 would not be accepted.
    EXPECT_NE(service.queries(UpdateServiceStandIn::feedPath)[0].find("&version=" + own + "&"), std::string::npos);
}

}  // namespace
