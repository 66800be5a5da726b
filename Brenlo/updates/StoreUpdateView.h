#pragma once

// The update sheet, opened from a browser window and from the Settings window: checks the
// service at once, shows the newer release and its notes, downloads and verifies it into the
// download folder, and then installs it in place (the browser quits and the worker takes over)
// or, in a copy that may not update itself, opens the archive with the desktop's handler. One
// `run()` decides the step from the sheet's state; the buttons only change that state and start
// a new attempt.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "Brenlo/widgets/BrenloMark.h"

namespace brenlo {

class StoreMonitor;

class StoreUpdateView : public Gtk::Box {
public:
    static constexpr const char* titleText = "Brenlo Updates";
    static constexpr const char* checkingText = "Checking the Kestova App Store…";
    static constexpr const char* upToDateText = "You’re up to date.";
    static constexpr const char* signedPairText =
        "A public build is available. Update the signed pair together to keep Lockwyn support.";
    static constexpr const char* preparingText = "Verifying the publisher and preparing to restart…";
    static constexpr const char* checkingSavedText = "Checking the saved ZIP…";
    static constexpr const char* extractText =
        "After extraction, quit Brenlo and move the new app into the same folder as your current copy.";
    static constexpr const char* automaticText = "Check for updates automatically";
    static constexpr const char* automaticHelpText =
        "Check when Brenlo opens or becomes active, up to once a day. Downloads are manual.";
    static constexpr const char* tryAgainText = "Try Again";
    static constexpr const char* installText = "Install & Restart…";
    static constexpr const char* showText = "Show in Folder";
    static constexpr const char* openText = "Open ZIP";
    static constexpr const char* downloadText = "Download ";
    static constexpr const char* cancelText = "Cancel";
    static constexpr const char* doneText = "Done";
    static constexpr const char* confirmTitle = "Install the update and restart Brenlo?";
    static constexpr const char* confirmBody =
        "All windows and tabs will close. Save your work first. Open pages and agent sessions won’t be restored.";
    static constexpr const char* confirmInstall = "Install & Restart";

    // Pixels.
    static constexpr int width = 450;
    static constexpr int margin = 24;
    static constexpr int spacing = 16;
    static constexpr int notesHeight = 112;
    static constexpr int markSize = 40;
    // The notes shown, in characters.
    static constexpr std::size_t notesLength = 4000;

    // What kind of copy runs: one that may update itself in place, and a development pair.
    struct Copy {
        bool standalone = false;
        bool developmentPair = false;
        // The running copy's, read from its app directory.
        static Copy running();
    };

    explicit StoreUpdateView(StoreMonitor& monitor, Copy copy = Copy::running());
    ~StoreUpdateView() override;
    StoreUpdateView(const StoreUpdateView&) = delete;
    StoreUpdateView& operator=(const StoreUpdateView&) = delete;

private:
    // Takes the step the sheet's state calls for: one of the four below. It runs in `task_`, which
    // ends it with the sheet: after every wait each step looks whether it was cancelled before it
    // touches the sheet.
    Task<void> run();
    // Hands the saved archive to the installer and quits when it is staged.
    Task<void> installSaved();
    // Opens the saved archive with the desktop's handler, once it still matches the release.
    Task<void> openSaved();
    // Downloads the release into the download folder and verifies what was saved.
    Task<void> downloadRelease();
    // Asks the service for a newer release.
    Task<void> checkForRelease();
    // Starts `run()` again (a new attempt cancels the one under way).
    void retry();
    // The failure step: `error` unless the attempt was cancelled.
    void fail(const std::string& text, bool cancelled);
    // The failure step for what an awaited step threw.
    void failWith(std::exception_ptr error);
    void render();
    void dismiss();
    void confirm();

    StoreMonitor& monitor_;
    const Copy copy_;
    // The version the header shows and a check asks about: a build tree has no installed
    // version, and checks as the build it is.
    const std::string version_;
    std::optional<StoreUpdate> release_;
    std::optional<std::filesystem::path> saved_;
    std::string status_ = checkingText;
    bool busy_ = true;
    bool failed_ = false;
    std::uint64_t received_ = 0;
    bool opening_ = false;
    bool install_ = false;
    // The system refused to install the saved release; cleared by the next check.
    bool blocked_ = false;

    BrenloMark mark_{false};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box titles_{Gtk::Orientation::VERTICAL, 3};
    Gtk::Label title_, installed_;
    Gtk::Spinner spinner_;
    Gtk::Label status_label_;
    Gtk::Box progress_{Gtk::Orientation::VERTICAL, 6};
    Gtk::ProgressBar bar_;
    Gtk::Label sizes_;
    Gtk::ScrolledWindow notesArea_;
    Gtk::Label notes_;
    Gtk::Separator divider_;
    Gtk::Box automaticRow_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box automaticTexts_{Gtk::Orientation::VERTICAL, 3};
    Gtk::Label automaticLabel_, automaticHelp_;
    Gtk::Switch automatic_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button tryAgain_, installButton_, show_, open_, download_, close_;
    GtkWidget* alert_ = nullptr;

    Subscriptions subscriptions_;
    TaskSlot task_;
};

}  // namespace brenlo
