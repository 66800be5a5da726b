#pragma once

// The Live settings, shown as the whole content of the Settings window's Live tab: where the
// provider key comes from (a key the paired password manager keeps, or one typed here and kept
// in the login keyring), the reply volume with a speaker test, Fast mode and reply timing, and
// Browser Control. Every control edits the Live preferences directly; calls read them when they
// start. What the pane shows besides the options lives in a state its tasks share, so the pane
// may go while a task still runs. When the pane stops showing (Settings hidden, another tab),
// the typed key is forgotten and the speaker test stops.

#include <memory>
#include <vector>

#include <adwaita.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSettingsState.h"
#include "Brenlo/live/LiveVoicePreview.h"
#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class LiveSettings : public Gtk::Box {
public:
    static constexpr const char* keyTitle = "OpenAI API key";
    static constexpr const char* sourceTitle = "Key source";
    // In the order of LiveSource.
    static constexpr const char* sourceNames[] = {"Lockwyn · On this computer", "Lockwyn · My credentials",
                                                  "login keyring"};
    static constexpr const char* newKeyPlaceholder = "OpenAI project API key";
    static constexpr const char* replaceKeyPlaceholder = "New project API key";
    static constexpr const char* saveLabel = "Save";
    static constexpr const char* replaceLabel = "Replace";
    static constexpr const char* removeLabel = "Remove…";
    static constexpr const char* removeTitle = "Remove the Live key from this computer?";
    static constexpr const char* removeAction = "Remove Key";
    static constexpr const char* cancelLabel = "Cancel";
    static constexpr const char* removeResponse = "remove";
    static constexpr const char* cancelResponse = "cancel";
    static constexpr const char* savedNote = "Saved in login keyring";
    static constexpr const char* savedSymbol = "checkmark.circle.fill";
    static constexpr const char* unsavedNote = "Save a project key here before starting a voice call.";
    static constexpr const char* savedKeyTitle = "Saved key";
    static constexpr const char* chooseLabel = "Choose in Lockwyn…";
    static constexpr const char* lockwynNote = "Lockwyn keeps the key and authorizes the connection.";

    static constexpr const char* voiceTitle = "Voice";
    static constexpr const char* voiceFooter =
        "Replies use your computer’s current sound output. Test Speaker uses a local voice. Fast gives quicker "
        "acknowledgments and shorter replies.";
    static constexpr const char* volumeTitle = "Reply volume";
    static constexpr const char* testLabel = "Test Speaker";
    static constexpr const char* fastTitle = "ROR-Odad Fast";
    static constexpr const char* timingTitle = "Reply timing";
    static constexpr const char* timingNames[] = {"Patient", "Balanced", "Quick"};
    static constexpr const char* timingValues[] = {"low", "medium", "high"};

    static constexpr const char* controlTitle = "Browser Control";
    static constexpr const char* controlFooter =
        "Browser Control stays on for future calls until you turn it off. Sensitive actions still require review. "
        "Priority processing can cost more.";
    static constexpr const char* priorityTitle = "Use priority processing for browser tools in Fast mode";

    // Edits `prefs`, lists the password manager's keys with `lister` (none: nothing to list),
    // and tests the speaker with `preview` (none: the system output).
    LiveSettings(LivePreferences& prefs, LiveSettingsState::Lister lister,
                 std::unique_ptr<LiveVoicePreview> preview = nullptr);
    ~LiveSettings() override;

    LivePreferences& prefs() const { return prefs_; }
    // Shared with the tasks the pane starts.
    const std::shared_ptr<LiveSettingsState>& state() const { return state_; }
    LiveVoicePreview& preview() const { return *preview_; }

    // Stores the typed key (the field's Return and its Save / Replace button).
    void save();
    // Whether the password manager's note and the reply timing show now.
    bool lockwynNoteShown() const { return lockwynNote_.get_visible(); }
    bool timingShown() const { return timingRow_ && gtk_widget_get_visible(timingRow_); }
    // The removal confirmation, while it shows.
    GtkWidget* removal() const { return removal_; }

    // The controls, for tests and the keyboard.
    Gtk::DropDown source;
    Gtk::PasswordEntry keyField;
    Gtk::Button saveButton;
    Gtk::Button removeButton;
    Gtk::Label keyNote;
    Gtk::Image savedMark;
    Gtk::DropDown savedKey;
    Gtk::Spinner listing;
    Gtk::Button chooseButton;
    Gtk::Label message;
    Gtk::Scale volume;
    Gtk::Label percent;
    Gtk::Button testButton;
    Gtk::Switch fast;
    std::vector<Gtk::ToggleButton*> timing;
    Gtk::Switch browserControl;
    Gtk::Switch priority;

private:
    GtkWidget* group(const char* title);
    void footer(GtkWidget* group, Gtk::Label& label, const char* text);
    GtkWidget* actionRow(GtkWidget* group, const char* title);
    void switchRow(GtkWidget* group, const char* title, Gtk::Switch& control);
    void buildKey();
    void buildVoice();
    void buildControl();
    void choose();
    void confirmRemoval();
    void dismissRemoval();
    // Brings the widgets in line with the options and the state.
    void follow();
    void followKeys();
    void gone();

    LivePreferences& prefs_;
    LiveSettingsState::Lister lister_;
    std::shared_ptr<LiveSettingsState> state_ = std::make_shared<LiveSettingsState>();
    std::unique_ptr<LiveVoicePreview> preview_;
    GtkWidget* page_ = nullptr;
    GtkWidget* manualRow_ = nullptr;
    GtkWidget* manualNote_ = nullptr;
    GtkWidget* lockwynRow_ = nullptr;
    Gtk::Label lockwynNote_;
    Gtk::Label voiceFooter_;
    Gtk::Label controlFooter_;
    GtkWidget* timingRow_ = nullptr;
    GtkWidget* removal_ = nullptr;
    std::vector<LiveSettingsState::KeyRow> keyRows_;
    // Set while the widgets are being brought in line, so that doing so writes nothing back.
    bool applying_ = false;
    Subscriptions watching_;
};

}  // namespace brenlo
