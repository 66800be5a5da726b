/*
 * Moves an update through check, download, verification and install or open, one step per attempt.
 * The state fields choose the step: a button handler sets what it must and calls `retry()`, which
 * puts a fresh `run()` into the task slot. Steps record their result in those fields and call
 * `render()`, which works out texts, visibility and sensitivity from them. Slow file work runs on
 * a worker with its own copies of the release and path. After waiting for outside work a step
 * first asks whether it was cancelled, because the view may be gone by then.
 */
#include "Brenlo/updates/StoreUpdateView.h"

#include <algorithm>

#include <adwaita.h>
#include <gio/gio.h>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/Paths.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/platform/Reveal.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

using Failure = StoreUpdate::Failure;

constexpr const char* separator = "  ·  ";
constexpr const char* quitAction = "quit";
constexpr const char* cancelResponse = "cancel";
constexpr const char* installResponse = "install";

// GLib allocates the text, so it is freed with `g_free` after the copy. Units are decimal:
// 1,500,000 bytes reads as about 1.5 MB.
std::string sizeText(std::uint64_t bytes) {
    std::unique_ptr<char, decltype(&g_free)> text(g_format_size(bytes), g_free);
    return text.get();
}

// The variadic GTK call takes pairs of property and value and needs -1 as its end mark. Use this
// only for properties whose value is a string.
void setAccessible(Gtk::Widget& widget, GtkAccessibleProperty property, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), property, text.c_str(), -1);
}

// The id is the widget's internal name; the accessible text is what assistive technology reads.
void name(Gtk::Widget& widget, const char* id, const std::string& accessible) {
    widget.set_name(id);
    setAccessible(widget, GTK_ACCESSIBLE_PROPERTY_LABEL, accessible);
}

// Asks the application to quit through its one quit path (its "quit" action).
void requestQuit() {
    GApplication* app = g_application_get_default();
    // Does nothing, and doesn't tell the caller, when there is no default application, it isn't
    // registered or it has no such action.
    if (app && g_application_get_is_registered(app) && g_action_group_has_action(G_ACTION_GROUP(app), quitAction))
        g_action_group_activate_action(G_ACTION_GROUP(app), quitAction, nullptr);
}

// Opens `file` with the desktop's default handler; throws a BrenloError with GIO's text.
Task<void> openWithDefault(std::filesystem::path file) {
    auto location = GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
    // The launcher takes a URI, not a path; the conversion also escapes, so a space in the file
    // name becomes %20.
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(location.get()), g_free);
    std::string address = uri.get();
    AsyncResult r = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, c, cb, d);
    });
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(r.result, &error)) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string message = error->message;
        g_error_free(error);
        throw BrenloError(message);
    }
}

// Prefers the `message` field of a BrenloError and falls back to `what()` for other exceptions.
std::string describe(const std::exception& error) {
    if (auto* brenlo = dynamic_cast<const BrenloError*>(&error)) return brenlo->message;
    return error.what();
}

}  // namespace

// `own` may be empty; then the copy doesn't count as a development pair, and the installer judges
// `standalone` from the empty value.
StoreUpdateView::Copy StoreUpdateView::Copy::running() {
    auto own = AppDirectory::running();
    Copy copy;
    copy.standalone = StoreInstaller::standalone(own);
    copy.developmentPair = own && own->info.isDevelopmentPair(build::appID);
    return copy;
}

// Keeps a reference to the monitor, which must outlive the view. The attempt starts last, since
// `run()` uses the widgets and state set up before it.
StoreUpdateView::StoreUpdateView(StoreMonitor& monitor, Copy copy)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing),
      monitor_(monitor),
      copy_(copy),
      version_(StoreMonitor::shownVersion(monitor.installed)) {
    set_name("update-view");
    set_margin(margin);
    set_size_request(width, -1);
    set_hexpand(false);

    mark_.set_size_request(markSize, markSize);
    mark_.set_valign(Gtk::Align::CENTER);
    title_.set_text(titleText);
    title_.add_css_class("title-2");
    title_.set_xalign(0);
    installed_.set_text("Installed v" + version_ + separator + build::targetLabel);
    installed_.add_css_class("dim-label");
    installed_.set_xalign(0);
    installed_.set_name("update-installed");
    titles_.append(title_);
    titles_.append(installed_);
    titles_.set_valign(Gtk::Align::CENTER);
    titles_.set_hexpand(true);
    spinner_.set_name("update-spinner");
    spinner_.set_valign(Gtk::Align::CENTER);
    header_.append(mark_);
    header_.append(titles_);
    header_.append(spinner_);
    append(header_);

    status_label_.set_name("update-status");
    status_label_.set_wrap(true);
    status_label_.set_xalign(0);
    // A natural width of one character, together with expansion, makes the label wrap at the
    // sheet's width; otherwise a long status would ask for a wider sheet.
    status_label_.set_max_width_chars(1);
    status_label_.set_hexpand(true);
    append(status_label_);

    bar_.set_name("update-progress");
    setAccessible(bar_, GTK_ACCESSIBLE_PROPERTY_LABEL, "Download progress");
    sizes_.set_name("update-sizes");
    sizes_.add_css_class("caption");
    sizes_.add_css_class("numeric");
    sizes_.set_xalign(0);
    progress_.append(bar_);
    progress_.append(sizes_);
    append(progress_);

    notes_.set_name("update-notes");
    notes_.set_selectable(true);
    notes_.set_wrap(true);
    // Breaks inside a word where it must, so a long unbroken address in the notes still fits the
    // width.
    notes_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    notes_.set_xalign(0);
    notes_.set_yalign(0);
    notes_.set_max_width_chars(1);
    notes_.set_hexpand(true);
    setAccessible(notes_, GTK_ACCESSIBLE_PROPERTY_LABEL, "Release notes");
    notesArea_.set_child(notes_);
    notesArea_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::ALWAYS);
    notesArea_.set_size_request(-1, notesHeight);
    notesArea_.set_overlay_scrolling(false);
    append(notesArea_);

    append(divider_);

    automaticLabel_.set_text(automaticText);
    automaticLabel_.set_xalign(0);
    automaticHelp_.set_text(automaticHelpText);
    automaticHelp_.add_css_class("dim-label");
    automaticHelp_.add_css_class("caption");
    automaticHelp_.set_wrap(true);
    automaticHelp_.set_max_width_chars(1);
    automaticHelp_.set_xalign(0);
    automaticTexts_.append(automaticLabel_);
    automaticTexts_.append(automaticHelp_);
    automaticTexts_.set_hexpand(true);
    name(automatic_, "update-automatic", automaticText);
    setAccessible(automatic_, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, automaticHelpText);
    automatic_.set_valign(Gtk::Align::CENTER);
    // Set before the handler is connected, so that loading the stored value isn't taken for a
    // change by the user.
    automatic_.set_active(monitor_.automatic().get());
    automatic_.property_active().signal_changed().connect([this] {
        guarded("update switch", [&] {
            // The switch and the monitor's setting mirror each other. Both directions compare
            // before they write, which ends the round trip after one change.
            if (automatic_.get_active() != monitor_.automatic().get()) monitor_.setAutomatic(automatic_.get_active());
        });
    });
    automaticRow_.append(automaticTexts_);
    automaticRow_.append(automatic_);
    append(automaticRow_);

    name(tryAgain_, "update-try-again", tryAgainText);
    tryAgain_.set_label(tryAgainText);
    // What is repeated depends on how far the sheet got: without a release it checks again, with
    // one it downloads again.
    tryAgain_.signal_clicked().connect([this] { guarded("try again", [&] { retry(); }); });
    name(installButton_, "update-install", installText);
    installButton_.set_label(installText);
    installButton_.add_css_class("suggested-action");
    // Starts no attempt by itself; that happens only when the dialog's install answer arrives.
    installButton_.signal_clicked().connect([this] { guarded("install", [&] { confirm(); }); });
    name(show_, "update-show", showText);
    show_.set_label(showText);
    show_.signal_clicked().connect([this] {
        guarded("show saved", [&] {
            if (saved_) reveal(*saved_);
        });
    });
    name(open_, "update-open", openText);
    open_.set_label(openText);
    open_.signal_clicked().connect([this] {
        guarded("open saved", [&] {
            // Must precede `retry()`: with a saved file but neither `opening_` nor `install_` set,
            // `run()` would download the release again.
            opening_ = true;
            retry();
        });
    });
    download_.set_name("update-download");
    download_.signal_clicked().connect([this] { guarded("download", [&] { retry(); }); });
    close_.set_name("update-close");
    close_.signal_clicked().connect([this] { guarded("close update sheet", [&] { dismiss(); }); });
    // The expanding empty box takes the spare width and pushes the close button to the far end,
    // whichever action buttons are visible.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    for (Gtk::Widget* button :
         {static_cast<Gtk::Widget*>(&tryAgain_), static_cast<Gtk::Widget*>(&installButton_),
          static_cast<Gtk::Widget*>(&open_), static_cast<Gtk::Widget*>(&show_), static_cast<Gtk::Widget*>(&download_),
          static_cast<Gtk::Widget*>(spacer), static_cast<Gtk::Widget*>(&close_)})
        buttons_.append(*button);
    append(buttons_);

    subscriptions_ += monitor_.installing.observe([this] { render(); });
    subscriptions_ += monitor_.automatic().observe([this] {
        if (automatic_.get_active() != monitor_.automatic().get()) automatic_.set_active(monitor_.automatic().get());
    });
    render();
    task_ = run();
}

// Cancels the attempt before the members go. The dialog's response handler holds a plain pointer
// to this view, so the dialog must not outlive it either.
StoreUpdateView::~StoreUpdateView() {
    task_.cancel();
    if (alert_) gtk_window_destroy(GTK_WINDOW(std::exchange(alert_, nullptr)));
}

void StoreUpdateView::retry() { task_ = run(); }

// A cancelled attempt only stops being busy: `status_` and `failed_` keep their values, so no
// error text or Try Again button appears because of it.
void StoreUpdateView::fail(const std::string& text, bool cancelled) {
    if (!cancelled) {
        failed_ = true;
        status_ = text;
    }
    busy_ = false;
    render();
}

// Rethrows to sort the exception by type, with cancellation tested first. Something not derived
// from `std::exception` would pass through to the caller.
void StoreUpdateView::failWith(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        fail("", true);
    } catch (const std::exception& other) {
        fail(describe(other), false);
    }
}

// Takes exactly one step, and the order of the tests matters. A confirmed install wins over a
// pending open, and both need a saved file. A release without a file is downloaded; no release
// means a check. Clearing `failed_` first hides Try Again while the new attempt runs.
Task<void> StoreUpdateView::run() {
    busy_ = true;
    failed_ = false;
    render();
    if (release_ && saved_ && install_)
        co_await installSaved();
    else if (release_ && saved_ && opening_)
        co_await openSaved();
    else if (release_)
        co_await downloadRelease();
    else
        co_await checkForRelease();
}

Task<void> StoreUpdateView::installSaved() {
    // An install is already under way on the same monitor, so this attempt ends without starting a
    // second one.
    if (monitor_.installing.get()) {
        busy_ = false;
        render();
        co_return;
    }
    monitor_.installing = true;
    status_ = preparingText;
    render();
    // The outcome is noted here and handled after the try block, because C++ doesn't allow
    // `co_await` inside a catch handler and the cancellation test below needs it.
    std::optional<std::string> failure;
    bool forget = false;
    bool refused = false;
    // The worker's answer can take a while; it is awaited off the main thread, and it is not
    // abandoned with this attempt.
    auto preparing = onWorker([release = *release_, file = *saved_] { StoreInstaller::prepare(release, file); });
    try {
        co_await preparing;
    } catch (const Failure& error) {
        failure = error.message;
        // These two kinds speak against the archive itself, so it is forgotten. After other
        // failures, a refusal by the system included, `saved_` stays.
        forget = error.kind == Failure::changed || error.kind == Failure::authenticity;
        refused = error.kind == Failure::blocked;
    } catch (const TaskCancelled&) {
        co_return;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (co_await isCancelled()) co_return;
    if (!failure) {
        // `installing` stays true on success, which keeps the close button insensitive and makes
        // `dismiss()` refuse while the application quits.
        requestQuit();
        busy_ = false;
        render();
        co_return;
    }
    monitor_.installing = false;
    // Consent covers one attempt. Left set, it would send the next `run()` into another install
    // without asking.
    install_ = false;
    // With no saved file and `failed_` set, `render()` offers Try Again, which then downloads
    // afresh.
    if (forget) saved_.reset();
    // The system said no to this release: asking again would only hear the same answer.
    blocked_ = refused;
    fail(*failure, false);
}

Task<void> StoreUpdateView::openSaved() {
    status_ = checkingSavedText;
    render();
    // Compared again just before opening, since the file may have changed in the folder since it
    // was verified. The worker gets copies and touches no members.
    auto comparing = onWorker([release = *release_, file = *saved_] { return release.matchesSavedFile(file); });
    bool matches = false;
    std::exception_ptr failure;
    try {
        matches = co_await comparing;
    } catch (...) {
        // Kept for after the block, as a handler can't await the cancellation test.
        failure = std::current_exception();
    }
    if (co_await isCancelled()) co_return;
    if (failure) {
        failWith(failure);
        co_return;
    }
    if (!matches) {
        // Both are cleared so that Try Again leads to a new download and not back to this file.
        saved_.reset();
        opening_ = false;
        fail(Failure(Failure::changed).message, false);
        co_return;
    }
    auto opened = openWithDefault(*saved_);
    failure = nullptr;
    try {
        co_await opened;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await isCancelled()) co_return;
    // A handler that fails to start leaves `saved_` in place, so the sheet keeps offering Open
    // instead of Try Again.
    if (failure) {
        failWith(failure);
        co_return;
    }
    status_ = extractText;
    busy_ = false;
    render();
    co_return;
}

Task<void> StoreUpdateView::downloadRelease() {
    status_ = "Downloading and verifying v" + release_->version + "…";
    // Starts the bar at zero again when an earlier attempt had already received part of the
    // release.
    received_ = 0;
    render();
    const auto folder = paths::downloads();
    // A fresh home may have no download folder yet.
    paths::ensureDirectory(folder);
    std::filesystem::path file;
    std::exception_ptr failure;
    // Progress is told by the download, which ends with this task; the cancellable says whether
    // the task, and with it perhaps the sheet, is over.
    auto cancellable = GObjectPtr<GCancellable>::retain(co_await currentCancellable());
    auto downloading = release_->download(
        folder,
        [this, cancellable](std::uint64_t received) {
            // Must come before any use of `this`: a late report may arrive when the view is gone.
            // The callback holds its own reference to the cancellable, so the test itself doesn't
            // depend on the view.
            if (cancellable && g_cancellable_is_cancelled(cancellable.get())) return;
            received_ = received;
            render();
        },
        monitor_.service());
    try {
        file = co_await downloading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await isCancelled()) co_return;
    if (failure) {
        failWith(failure);
        co_return;
    }
    // Checks what was really written to disk. The signature test gets the very bytes that
    // `snapshot` returned for the expected hash and size, not a second reading of the file; an
    // empty snapshot counts as not verified.
    auto verifying = onWorker([release = *release_, file] {
        auto bytes = StoreUpdate::snapshot(file, release.sha256, release.size);
        return bytes && StoreUpdate::authentic(*bytes);
    });
    bool verified = false;
    failure = nullptr;
    try {
        verified = co_await verifying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await isCancelled()) co_return;
    if (failure) {
        failWith(failure);
        co_return;
    }
    if (!verified) {
        // Nobody should open by hand what failed its checks, nor find it beside good releases.
        std::error_code ignored;
        // The overload with an error code doesn't throw, so a file that can't be removed doesn't
        // hide the authenticity failure reported next.
        std::filesystem::remove(file, ignored);
        fail(Failure(Failure::authenticity).message, false);
        co_return;
    }
    // Set only after verification, so a path in `saved_` has passed it once. This also moves the
    // sheet from downloading to installing or opening.
    saved_ = file;
    status_ = copy_.standalone ? "Verified v" + release_->version + ". Save your work before restarting Brenlo."
                               : "Verified v" + release_->version +
                                     " in Downloads. This development copy uses a separate profile. Install the "
                                     "TROM app manually.";
    busy_ = false;
    render();
    co_return;
}

Task<void> StoreUpdateView::checkForRelease() {
    // Stops the monitor's own check, so that this one takes its place.
    monitor_.cancelBackgroundCheck();
    blocked_ = false;
    status_ = checkingText;
    render();
    std::optional<StoreUpdate> found;
    std::exception_ptr failure;
    auto checking = StoreUpdate::check(version_, monitor_.service());
    try {
        found = co_await checking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await isCancelled()) co_return;
    if (failure) {
        failWith(failure);
        co_return;
    }
    // Reached only by a check that finished, with or without a release; failed and cancelled
    // checks are not recorded.
    monitor_.record(found, monitor_.clock().wall());
    // From here `run()` downloads instead of checking. An empty result leaves the next attempt a
    // check.
    release_ = found;
    if (!found)
        status_ = upToDateText;
    else if (copy_.developmentPair)
        status_ = signedPairText;
    else
        status_ = "Brenlo " + found->version + " is available.";
    busy_ = false;
    render();
}

// Derives the widgets afresh from the current state and changes none of it, so it can be called at
// any time, as the steps, the progress reports and the `installing` observer do.
void StoreUpdateView::render() {
    const bool installing = monitor_.installing.get();
    spinner_.set_visible(busy_ && !release_);
    spinner_.set_spinning(busy_ && !release_);
    status_label_.set_text(status_);

    // A release is known but not saved yet: progress shows while the download runs, the notes
    // while it waits for the user.
    const bool middle = release_ && !saved_;
    progress_.set_visible(middle && busy_);
    notesArea_.set_visible(middle && !busy_);
    if (release_) {
        const auto size = std::uint64_t(std::max<std::int64_t>(release_->size, 0));
        // Dividing as doubles keeps the fraction: 30 MB of 120 MB gives 0.25, where integers would
        // give 0. A size of zero or less shows an empty bar, and receiving more than announced
        // stops at 1.0.
        bar_.set_fraction(size ? std::min(1.0, double(received_) / double(size)) : 0.0);
        sizes_.set_text(sizeText(received_) + " of " + sizeText(size));
        auto notes = characters::prefix(release_->releaseNotes, notesLength);
        // This runs on each progress report, so unchanged notes are left alone.
        if (notes_.get_text().raw() != notes) notes_.set_text(notes);
        std::string download = downloadText + sizeText(size);
        download_.set_label(download);
        setAccessible(download_, GTK_ACCESSIBLE_PROPERTY_LABEL, download);
    }

    // At most one group of action buttons: the first whose condition holds.
    const bool retrying = failed_ && !saved_;
    // After a failed download `saved_` is empty and only Try Again shows. After a failed install
    // that kept its file, `retrying` is false and Install shows again, greyed out if the system
    // refused.
    const bool installable = !retrying && saved_ && copy_.standalone;
    const bool openable = !retrying && saved_ && !copy_.standalone;
    // A development pair is told about the release but gets no download button.
    const bool downloadable = !retrying && !saved_ && release_ && !busy_ && !copy_.developmentPair;
    tryAgain_.set_visible(retrying);
    installButton_.set_visible(installable);
    installButton_.set_sensitive(!busy_ && !installing && !blocked_);
    open_.set_visible(openable);
    open_.set_sensitive(!busy_);
    show_.set_visible(installable || openable);
    download_.set_visible(downloadable);

    // Both labels lead to `dismiss()`; the word only tells whether closing interrupts an attempt.
    const char* closing = busy_ ? cancelText : doneText;
    close_.set_label(closing);
    setAccessible(close_, GTK_ACCESSIBLE_PROPERTY_LABEL, closing);
    close_.set_sensitive(!installing);
}

void StoreUpdateView::dismiss() {
    if (monitor_.installing.get()) return;
    // Null while the view isn't inside a window; then there is nothing to close.
    auto* root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(gobj())));
    if (!root) return;
    // Closed from the main loop, not from inside the button that asked: its owner destroys the
    // sheet, and this view with it.
    auto* window = new GWeakRef;
    // The window may be destroyed before the idle callback runs, so it is held weakly. The
    // reference is allocated on the heap because it must outlast this call; the callback clears
    // and deletes it.
    g_weak_ref_init(window, root);
    g_idle_add(
        [](gpointer data) {
            auto* ref = static_cast<GWeakRef*>(data);
            // Yields a strong reference or null, hence the unref after closing.
            if (auto* shown = static_cast<GtkWindow*>(g_weak_ref_get(ref))) {
                gtk_window_close(shown);
                g_object_unref(shown);
            }
            g_weak_ref_clear(ref);
            delete ref;
            return G_SOURCE_REMOVE;
        },
        window);
}

void StoreUpdateView::confirm() {
    // A second press while the question is open must not stack another dialog.
    if (alert_) return;
    auto* root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(gobj())));
    alert_ = adw_message_dialog_new(root, confirmTitle, confirmBody);
    gtk_widget_set_name(alert_, "update-confirm");
    adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(alert_), cancelResponse, cancelText, installResponse,
                                     confirmInstall, nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(alert_), installResponse, ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(alert_), installResponse);
    // Dismissing the dialog without choosing a button counts as Cancel, so it can't start an
    // install.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(alert_), cancelResponse);
    g_signal_connect(alert_, "response",
                     G_CALLBACK(+[](AdwMessageDialog*, const char* response, StoreUpdateView* self) {
                         guarded("restart confirmation", [&] {
                             // Cleared on either answer, so the button can ask again and the
                             // destructor doesn't destroy a dialog that has already been answered.
                             self->alert_ = nullptr;
                             if (std::string_view(response) != installResponse) return;
                             // Set before `retry()`, because `run()` reads it to choose the
                             // install step.
                             self->install_ = true;
                             self->retry();
                         });
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(alert_));
}

}  // namespace brenlo
